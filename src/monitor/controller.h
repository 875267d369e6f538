#pragma once

#include "device/device_line.h"
#include "monitor/link_timer.h"
#include "records/cycle_check.h"
#include "records/cycle_file_reader.h"
#include "records/cycle_summary.h"
#include "serial/serial_ports.h"
#include "settings/config.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace orvidane {

class CycleRecorder;
class LedgerWriters;
class LinkSupervisor;
class SerialReaderThread;
struct DeviceLine;

enum class MachineState { NOT_CONNECTED, CONNECTED, RUNNING };

// The state's name with the underscore turned into a blank ("NOT CONNECTED").
QString machine_state_label(MachineState state);

// What the controller takes from its surroundings. The defaults are the program's own; tests hand in
// a clock they move by hand and readers that need no port.
struct ControllerEnvironment {
    // The monotonic clock of the silence watchdog and the live plot.
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    // Local wall-clock time for the cycle files' names and rows; the logger's own when empty.
    std::function<QDateTime()> wall_clock;
    // A new, unconfigured reader thread without parent; the controller owns it from then on.
    std::function<SerialReaderThread*()> make_reader;
    // The serial ports the system offers now, asked at each connection attempt.
    std::function<QList<ComPortInfo>()> list_ports;
    // Changes to the loaded settings that hold for this run only (command-line options); the load
    // never writes them. None when empty.
    std::function<void(AppConfig&)> adjust_settings;
    // COMMAND_LINE when adjust_settings puts a port given for this run: it is used as given, never
    // replaced, and its adapter is not remembered in the settings.
    PortOrigin port_origin = PortOrigin::SETTINGS;
    // The ledger writers of the process, shared with everything else that writes records; the
    // controller makes its own when none is given.
    std::shared_ptr<LedgerWriters> ledgers;
    // The link's timers; QTimers when empty.
    LinkTimerFactory make_link_timer;

    static ControllerEnvironment program_default();
};

// Knows what the sterilizer is doing: keeps the machine state from the device lines that the link
// brings and hands each cycle's lines to the recorder. Lives on the GUI thread.
class AppController : public QObject {
    Q_OBJECT

public:
    explicit AppController(QObject* parent = nullptr);
    explicit AppController(const ControllerEnvironment& env, QObject* parent = nullptr);
    ~AppController() override;

    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    AppConfig& config();
    const AppConfig& config() const;
    void apply_config(const AppConfig& cfg);
    MachineState state() const;
    // Whether a cycle is being recorded, also while its link is lost.
    bool cycle_open() const;
    QString state_label() const;
    // Whether this monitor records in its data root (no other monitor holds it), and so alone may
    // write that root's ledger.
    bool holds_data_root() const;
    const std::shared_ptr<LedgerWriters>& ledgers() const { return ledgers_; }
    void startup_recovery();
    // The cycle files that startup_recovery finalized as incomplete.
    const QStringList& recovered_at_start() const;
    void start_serial();
    void restart_after_config_change();
    void shutdown();
    // Receives every serial-console text on the reader's own thread, as it is read (the development
    // console echo); empty means none.
    void set_console_echo(std::function<void(const QString&)> echo);

signals:
    void state_changed(orvidane::MachineState state);
    void message(const QString& text);
    void cycle_summary_ready(const orvidane::CycleSummary& summary);
    // A finished cycle file's check, entered in the ledger.
    void cycle_checked(const QString& csv_path, orvidane::CheckOutcome outcome, const QStringList& reasons);
    void live_plot_sample(double seconds, double pressure, double temperature, double humidity);
    void live_plot_clear();
    // The live plot breaks its curves here: the cycle's link was lost.
    void live_plot_gap();
    void serial_console_line(const QString& line);
    // A finished file has entered the ledger: the archive can take it now.
    void ledger_grown();
    // A new cycle is being recorded (also one resumed after a restart).
    void cycle_started();
    // The board's state line within a cycle ("STATE2_VACUUM"): the phase it is in.
    void phase_changed(const orvidane::DeviceLine& line);
    // The cycle that was recorded has ended, and how.
    void cycle_ended(orvidane::CycleResult result);
    // The board's line that aborted the cycle or reported its error ("ERROR: Vacuum leak test
    // failed"), told just before cycle_ended.
    void cycle_fault(const QString& line);
    // The link failed; `cycle_open` when a cycle was being recorded at that moment.
    void link_lost(bool cycle_open);
    // The open cycle's link was lost (at once on a port error, after the silence timeout on a
    // silent line): no line of it since `no_data_since`, the PC's wall-clock time. And the cycle's
    // data came again.
    void cycle_link_lost(const QDateTime& no_data_since);
    void cycle_link_back();
    // Records could not be written or entered, with the reason; and written again afterwards.
    void records_failed(const QString& text);
    void records_written();

private:
    friend struct AppControllerProbe;

    void on_line(const DeviceLine& line);
    void on_link_lost(const QString& reason);
    void remember_adapter(const UsbIdentity& usb);
    void report_save_failure(const std::exception& error);
    void set_state(MachineState state);

    // What loading the settings had to repair; told by the first start of the link, the first
    // moment the window listens.
    QString config_notice_;
    AppConfig cfg_;
    std::shared_ptr<LedgerWriters> ledgers_;
    MachineState state_ = MachineState::NOT_CONNECTED;
    bool shut_down_ = false;
    // Children of the controller, deleted before the settings they read.
    std::unique_ptr<CycleRecorder> recorder_;
    std::unique_ptr<LinkSupervisor> link_;
};

}  // namespace orvidane
