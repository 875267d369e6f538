#pragma once

#include "records/csv_cycle_logger.h"
#include "records/data_root_lock.h"
#include "settings/config.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvidane {

class SerialReaderThread;
struct TelemetrySample;

enum class MachineState { NOT_CONNECTED, CONNECTED, RUNNING };

// The state's name with the underscore turned into a blank ("NOT CONNECTED").
QString machine_state_label(MachineState state);

// What the controller takes from its surroundings. The defaults are the program's own; tests hand in
// a clock they move by hand and readers that need no port.
struct ControllerEnvironment {
    // Seconds on a monotonic clock.
    std::function<double()> monotonic_sec;
    // Local wall-clock time for the cycle files' names and rows; the logger's own when empty.
    std::function<QDateTime()> wall_clock;
    // A new, unconfigured reader thread without parent; the controller owns it from then on.
    std::function<SerialReaderThread*()> make_reader;
    // The port to open for the configured one, and a note when another was chosen.
    std::function<std::pair<QString, std::optional<QString>>(const QString&)> resolve_port;
    // Changes to the loaded settings that hold for this run only (command-line options); the load
    // never writes them. None when empty.
    std::function<void(AppConfig&)> adjust_settings;

    static ControllerEnvironment program_default();
};

// Knows what the sterilizer is doing: takes every device line from the serial reader, keeps the
// machine state, records each cycle in its CSV file and report, and keeps the serial link alive.
// Lives on the GUI thread.
class AppController : public QObject {
    Q_OBJECT

public:
    explicit AppController(QObject* parent = nullptr);
    explicit AppController(ControllerEnvironment env, QObject* parent = nullptr);
    ~AppController() override;

    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    AppConfig& config();
    void apply_config(const AppConfig& cfg);
    QString state_label() const;
    // Whether this monitor records in its data root (no other monitor holds it), and so alone may
    // write that root's ledger.
    bool holds_data_root() const;
    void startup_recovery();
    void start_serial();
    void restart_after_config_change();
    void shutdown();
    // Receives every serial-console text on the reader's own thread, as it is read (the development
    // console echo); empty means none.
    void set_console_echo(std::function<void(const QString&)> echo);

signals:
    void state_changed(const QString& label);
    void message(const QString& text);
    void cycle_summary_ready(const orvidane::CycleSummary& summary);
    void live_plot_sample(double seconds, double pressure, double temperature, double humidity);
    void live_plot_clear();
    void serial_console_line(const QString& line);

public:
    // A device line from the reader (queued from its thread) and the watchdog tick; tests call them
    // directly.
    void _on_line(const QString& line);
    void _on_watchdog();

private:
    // The reader's other notices, queued from its thread.
    void _on_port_opened();
    void _touch_rx();
    void _on_io_error(const QString& text);
    void _on_thread_finished();

    double _now() const;
    void _set_state(MachineState state);
    bool _cycle_active() const;

    // How a cycle end went, for the last words of a state-7 completion.
    enum class CycleEnd { still_open, not_saved, saved_without_report, saved };

    void _on_eto_begins();
    bool _resumes_cycle(const QString& line, const QString& upper) const;
    void _open_cycle(QString resumed_from);
    void _handle_cycle_line(const QString& line, const QString& upper);
    bool _apply_cycle_metadata(const QString& line, const QString& upper);
    void _finish_cycle_on_state7(const QString& line);
    CycleEnd _finish_cycle(const std::optional<QString>& suffix, bool with_report);
    void _emit_cycle_summary(const CycleSummary& summary);
    void _reset_live_plot();
    void _emit_live_plot(double pressure, double temperature, double humidity);

    // Logger calls that touch the file system: a failure is logged and shown, never thrown on.
    void _write_cycle_event(const QString& line);
    void _write_cycle_row(const TelemetrySample& sample);
    bool _start_cycle_file(bool resumed);
    bool _finalize_cycle_file(const std::optional<QString>& suffix, std::optional<QString>* final_path);
    // Enters a finished cycle file or report in the ledger of `cycles_dir`; a failure is shown.
    void _enter_in_ledger(const QString& cycles_dir, const QString& path);
    void _report_cycle_file_error(const QString& what_failed, const std::exception& error);
    void _report_cycle_write_error(const std::exception& error);
    void _note_cycle_write_ok();

    // The data root: one monitor records there at a time, and every folder that may still hold an
    // active file of ours is remembered for the recovery.
    void _claim_data_root();
    QString _refusal_text() const;
    void _remember_cycle_folder();
    QStringList _recover_cycle_folder(const QString& cycles_dir);

    void _begin_serial();
    void _stop_serial();
    void _release_reader(SerialReaderThread* reader, bool ended);
    void _disconnect_reader(SerialReaderThread* reader);
    void _handle_comm_failure();
    std::unique_ptr<CycleCsvLogger> _make_logger() const;

    ControllerEnvironment _env;
    // What loading the settings had to repair; told by the first start of the link, the first
    // moment the window listens.
    QString _config_notice;
    AppConfig _cfg;
    MachineState _state = MachineState::NOT_CONNECTED;
    std::optional<double> _live_t0;
    SerialReaderThread* _serial_thread = nullptr;
    bool _expect_thread_exit = false;
    std::unique_ptr<CycleCsvLogger> _csv;
    QTimer _watchdog_timer;
    QTimer _reconnect_timer;
    QTimer _connect_delay_timer;
    std::optional<double> _last_rx_mono;
    bool _shutdown_done = false;
    bool _serial_connect_delay_done = false;
    QString _active_com_port;
    std::function<void(const QString&)> _console_echo;
    bool _cycle_completed_normally = false;
    bool _finishing_cycle = false;
    // The incomplete file found by the start-up recovery, until the rest of its cycle is recorded
    // (its rows or state lines arrive before a begin marker) or a new cycle begins.
    QString _resume_after;
    // For a cycle recorded after a restart: the file of its earlier part.
    QString _resumed_from;
    std::unique_ptr<DataRootLock> _root_lock;
    bool _root_refused = false;
    QStringList _cycle_folders;

    // Set after a row or event could not be written, so a full disk gives one message, not one a row.
    bool _cycle_write_failing = false;
    // Readers that did not end within the stop's wait; each is deleted once it has finished.
    QList<SerialReaderThread*> _reader_graveyard;
};

}  // namespace orvidane
