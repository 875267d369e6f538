#pragma once

#include "device/device_line.h"
#include "settings/config.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace orvidane {

class SerialReaderThread;

// Keeps the serial link alive: starts the reader thread (after the adapter's connect delay), watches
// the line for silence, ends a failed reader and starts another a second later. A reader that does
// not end within the stop's wait is kept until it does. Lives on the GUI thread.
class LinkSupervisor : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ReaderFactory = std::function<SerialReaderThread*()>;
    using PortResolver = std::function<std::pair<QString, std::optional<QString>>(const QString&)>;

    // `cfg` is read at each start and watchdog tick; it must outlive the supervisor.
    LinkSupervisor(const AppConfig& cfg, Clock clock, ReaderFactory make_reader, PortResolver resolve_port,
                   QObject* parent = nullptr);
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
    // The link failed (silence, a port error, the reader's end) and is started again shortly.
    void link_lost();

private:
    friend struct LinkSupervisorProbe;

    void begin();
    void stop_reader();
    void release_reader(SerialReaderThread* reader, bool ended);
    void disconnect_reader(SerialReaderThread* reader);
    void on_port_opened();
    void on_io_error(const QString& text);
    void on_thread_finished();
    void on_watchdog();
    void fail();

    const AppConfig& cfg_;
    Clock clock_;
    ReaderFactory make_reader_;
    PortResolver resolve_port_;
    QTimer watchdog_timer_;
    QTimer reconnect_timer_;
    QTimer connect_delay_timer_;
    SerialReaderThread* reader_ = nullptr;
    bool expect_thread_exit_ = false;
    bool connect_delay_done_ = false;
    bool connected_ = false;
    bool shut_down_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_rx_;
    QString active_port_;
    std::function<void(const QString&)> console_echo_;
    // Readers that did not end within the stop's wait; each is deleted once it has finished.
    QList<SerialReaderThread*> graveyard_;
};

}  // namespace orvidane
