#pragma once

#include "device/device_line.h"
#include "monitor/link_timer.h"
#include "serial/serial_ports.h"
#include "settings/config.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvidane {

class SerialReaderThread;

// Keeps the serial link alive: chooses the port at each start, starts the reader thread (after the
// adapter's connect delay), watches the line for silence, ends a failed reader and starts another a
// second later. A reader that does not end within the stop's wait is kept until it does. Lives on
// the GUI thread.
class LinkSupervisor : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ReaderFactory = std::function<SerialReaderThread*()>;
    using PortLister = std::function<QList<ComPortInfo>()>;

    // `cfg` is read at each start and watchdog tick; it must outlive the supervisor. `origin` says
    // where its com_port comes from; `list_ports` gives the ports the system offers now;
    // `make_timer` makes its three timers, QTimers when empty.
    LinkSupervisor(const AppConfig& cfg, PortOrigin origin, Clock clock, ReaderFactory make_reader,
                   PortLister list_ports, QObject* parent = nullptr, const LinkTimerFactory& make_timer = {});
    ~LinkSupervisor() override;

    LinkSupervisor(const LinkSupervisor&) = delete;
    LinkSupervisor& operator=(const LinkSupervisor&) = delete;

    // The first start waits the configured connect delay; later ones start at once.
    void start();
    // Stops the reader for good; nothing is told from then on.
    void shutdown();
    // Data came from the board: the silence watchdog starts over.
    void touch();
    // Whether the machine counts as connected; the watchdog only watches a connected link.
    void set_connected(bool connected);
    void set_console_echo(std::function<void(const QString&)> echo);

signals:
    void line_received(const orvidane::DeviceLine& line);
    void message(const QString& text);
    void console_line(const QString& text);
    // A new reader is being started: the machine is not connected.
    void connecting();
    void port_opened();
    // The link failed (silence, a port error, the reader's end), as `reason` says, and is started
    // again shortly.
    void link_lost(const QString& reason);
    // The board answered on the settings' port through a USB adapter other than the remembered one
    // (or none was): the settings should remember this one.
    void adapter_answered(const orvidane::UsbIdentity& usb);

private:
    void begin();
    void stop_reader();
    void release_reader(SerialReaderThread* reader, bool ended);
    void disconnect_reader(SerialReaderThread* reader);
    void on_port_opened();
    void on_line(const DeviceLine& line);
    void note_first_answer();
    void on_io_error(const QString& text);
    void on_port_lost(const QString& text);
    void on_thread_finished();
    void on_watchdog();
    void fail(const QString& reason);

    const AppConfig& cfg_;
    const PortOrigin origin_;
    Clock clock_;
    ReaderFactory make_reader_;
    PortLister list_ports_;
    std::unique_ptr<LinkTimer> watchdog_timer_;
    std::unique_ptr<LinkTimer> reconnect_timer_;
    std::unique_ptr<LinkTimer> connect_delay_timer_;
    SerialReaderThread* reader_ = nullptr;
    bool expect_thread_exit_ = false;
    bool connect_delay_done_ = false;
    bool connected_ = false;
    bool shut_down_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_rx_;
    QString active_port_;
    // Its USB adapter, when known.
    std::optional<UsbIdentity> active_usb_;
    // The current reader has delivered a line since it was started.
    bool answered_ = false;
    std::function<void(const QString&)> console_echo_;
    // Readers that did not end within the stop's wait; each is deleted once it has finished.
    QList<SerialReaderThread*> graveyard_;
};

}  // namespace orvidane
