#include "monitor/link_supervisor.h"

#include "serial/serial_reader.h"

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "link_supervisor")

constexpr std::chrono::milliseconds WATCHDOG_INTERVAL{500};
constexpr std::chrono::milliseconds RECONNECT_DELAY{1000};
constexpr unsigned long STOP_WAIT_MS = 15000;

std::unique_ptr<LinkTimer> make_timer_with(const LinkTimerFactory& factory, QObject& owner,
                                           LinkTimerSpec spec) {
    return factory ? factory(owner, std::move(spec)) : make_qt_link_timer(owner, std::move(spec));
}

}  // namespace

LinkSupervisor::LinkSupervisor(const AppConfig& cfg, PortOrigin origin, Clock clock,
                               ReaderFactory make_reader, PortLister list_ports, QObject* parent,
                               const LinkTimerFactory& make_timer)
    : QObject(parent),
      cfg_(cfg),
      origin_(origin),
      clock_(std::move(clock)),
      make_reader_(std::move(make_reader)),
      list_ports_(std::move(list_ports)),
      watchdog_timer_(make_timer_with(make_timer, *this,
                                      {QStringLiteral("watchdog_timer"), true, [this] { on_watchdog(); }})),
      reconnect_timer_(make_timer_with(make_timer, *this,
                                       {QStringLiteral("reconnect_timer"), false, [this] { start(); }})),
      connect_delay_timer_(make_timer_with(
          make_timer, *this, {QStringLiteral("connect_delay_timer"), false, [this] { begin(); }})),
      active_port_(cfg.com_port) {}

LinkSupervisor::~LinkSupervisor() {
    shutdown();
    for (SerialReaderThread* reader : qAsConst(graveyard_)) {
        // Destroying a running thread aborts the process; one that is stuck in the driver (reported
        // when its stop timed out) is left to the end of the process instead.
        if (!reader->isRunning()) {
            delete reader;
        }
    }
}

void LinkSupervisor::start() {
    reconnect_timer_->stop();
    if (!connect_delay_done_) {
        connect_delay_done_ = true;
        const double delay = std::max(0.0, cfg_.serial_connect_delay_sec);
        if (delay > 0) {
            emit message(QStringLiteral("Waiting %1s for USB serial adapter…")
                             .arg(QString::number(std::nearbyint(delay), 'f', 0)));
            const double ms = std::min(delay * 1000.0, double(INT_MAX));
            connect_delay_timer_->start(std::chrono::milliseconds(int(ms)));
            return;
        }
    }
    begin();
}

void LinkSupervisor::set_console_echo(std::function<void(const QString&)> echo) {
    console_echo_ = std::move(echo);
}

void LinkSupervisor::set_connected(bool connected) { connected_ = connected; }

void LinkSupervisor::begin() {
    stop_reader();
    emit connecting();
    last_rx_.reset();

    const PortChoice choice =
        choose_port(cfg_.com_port, origin_, parse_usb_identity(cfg_.com_port_usb_id), list_ports_());
    active_port_ = choice.port;
    active_usb_ = choice.usb;
    answered_ = false;
    // The window is told only when the port is not the one named; the log always says which and why.
    if (choice.found && !choice.moved) {
        qCInfo(lc).noquote() << choice.note;
    } else {
        qCWarning(lc).noquote() << choice.note;
        emit message(choice.note);
    }
    SerialReaderThread* reader = make_reader_();
    reader->configure(choice.port, cfg_.baud_rate, cfg_.handshake_payload_bytes(), cfg_.ping_interval_sec);
    connect(reader, &SerialReaderThread::port_opened, this, &LinkSupervisor::on_port_opened,
            Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::line_received, this, &LinkSupervisor::on_line, Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::serial_activity, this, &LinkSupervisor::touch, Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::handshake_log, this, &LinkSupervisor::console_line,
            Qt::QueuedConnection);
    if (console_echo_) {
        connect(reader, &SerialReaderThread::handshake_log, reader, console_echo_, Qt::DirectConnection);
    }
    connect(reader, &SerialReaderThread::port_status, this, &LinkSupervisor::message, Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::io_error, this, &LinkSupervisor::on_io_error, Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::port_lost, this, &LinkSupervisor::on_port_lost,
            Qt::QueuedConnection);
    connect(reader, &QThread::finished, this, &LinkSupervisor::on_thread_finished, Qt::QueuedConnection);
    reader_ = reader;
    reader->start();
    watchdog_timer_->start(WATCHDOG_INTERVAL);
}

void LinkSupervisor::stop_reader() {
    if (reader_ == nullptr) {
        return;
    }
    SerialReaderThread* reader = reader_;
    bool ended = true;
    if (reader->isRunning()) {
        expect_thread_exit_ = true;
        reader->request_stop();
        // The stop cancels every wait and write of the reader, so it ends at once. Never terminated:
        // a thread killed inside the driver would keep the port (opened exclusively on Windows) until
        // the program ends; a reader that is still running is kept until it finishes.
        ended = reader->wait(STOP_WAIT_MS);
        if (!ended) {
            qCCritical(lc).noquote() << QStringLiteral(
                "Serial thread did not finish within 15s; port may be stuck.");
        }
    }
    expect_thread_exit_ = false;
    reader_ = nullptr;
    release_reader(reader, ended);
}

void LinkSupervisor::release_reader(SerialReaderThread* reader, bool ended) {
    if (ended) {
        // Later: notices it queued before it ended are still to be delivered.
        reader->deleteLater();
        return;
    }
    graveyard_.append(reader);
    connect(
        reader, &QThread::finished, this,
        [this, reader] {
            if (graveyard_.removeOne(reader)) {
                reader->deleteLater();
            }
        },
        Qt::QueuedConnection);
    if (reader->isFinished() && graveyard_.removeOne(reader)) {
        reader->deleteLater();
    }
}

void LinkSupervisor::disconnect_reader(SerialReaderThread* reader) {
    disconnect(reader, &SerialReaderThread::port_opened, this, &LinkSupervisor::on_port_opened);
    disconnect(reader, &SerialReaderThread::line_received, this, &LinkSupervisor::on_line);
    disconnect(reader, &SerialReaderThread::serial_activity, this, &LinkSupervisor::touch);
    disconnect(reader, &SerialReaderThread::handshake_log, this, &LinkSupervisor::console_line);
    disconnect(reader, &SerialReaderThread::port_status, this, &LinkSupervisor::message);
    disconnect(reader, &SerialReaderThread::io_error, this, &LinkSupervisor::on_io_error);
    disconnect(reader, &SerialReaderThread::port_lost, this, &LinkSupervisor::on_port_lost);
    disconnect(reader, &QThread::finished, this, &LinkSupervisor::on_thread_finished);
}

void LinkSupervisor::on_port_opened() {
    if (shut_down_) {
        return;
    }
    emit port_opened();
    touch();
    // The port actually opened; the configured one too when another had to be used.
    qCInfo(lc).noquote()
        << (active_port_ == cfg_.com_port
                ? QStringLiteral("Serial port open on %1").arg(active_port_)
                : QStringLiteral("Serial port open on %1 (configured: %2)").arg(active_port_, cfg_.com_port));
    emit message(QStringLiteral("Connected on %1").arg(active_port_));
}

void LinkSupervisor::on_line(const DeviceLine& line) {
    if (shut_down_) {
        return;
    }
    // A line that a stopped reader queued before it ended says nothing of the current port.
    if (!answered_ && sender() == reader_) {
        answered_ = true;
        note_first_answer();
    }
    emit line_received(line);
}

// The board's first line on a port from the settings ties that port to its USB adapter, so that the
// adapter is found again under another name. A port opened without a board answering proves nothing,
// and a port from the command line is this run's only.
void LinkSupervisor::note_first_answer() {
    if (origin_ != PortOrigin::SETTINGS) {
        return;
    }
    if (!active_usb_) {
        // Listed again only when it was not listed as a USB adapter when chosen: it may have been
        // plugged in since (the list costs the GUI thread tens of milliseconds).
        const QList<ComPortInfo> ports = list_ports_();
        const auto port = std::find_if(ports.cbegin(), ports.cend(), [this](const ComPortInfo& info) {
            return info.device == active_port_;
        });
        if (port == ports.cend() || !port->usb) {
            return;
        }
        active_usb_ = port->usb;
    }
    if (parse_usb_identity(cfg_.com_port_usb_id) != active_usb_) {
        emit adapter_answered(*active_usb_);
    }
}

void LinkSupervisor::touch() {
    if (shut_down_) {
        return;
    }
    last_rx_ = clock_();
}

void LinkSupervisor::on_watchdog() {
    if (!connected_ || !last_rx_) {
        return;
    }
    // The setting is in seconds, fractions allowed.
    if (std::chrono::duration<double>(clock_() - *last_rx_).count() <= cfg_.silence_timeout_sec) {
        return;
    }
    const QString text = QStringLiteral("Communication timeout (no serial data).");
    qCWarning(lc).noquote() << text;
    emit message(text);
    fail(text);
}

void LinkSupervisor::on_io_error(const QString& text) {
    if (shut_down_) {
        return;
    }
    const QString error = QStringLiteral("Serial error: %1").arg(text);
    qCCritical(lc).noquote() << error;
    emit message(error);
    fail(error);
}

// The reader said so itself ("Serial lost: …") and would reopen on its own; failing here tells
// the loss at once instead of after the silence timeout, and gives the reopening a fresh reader.
void LinkSupervisor::on_port_lost(const QString& text) {
    if (shut_down_ || sender() != reader_) {
        return;
    }
    const QString reason = QStringLiteral("Serial lost: %1").arg(text);
    qCWarning(lc).noquote() << reason;
    fail(reason);
}

void LinkSupervisor::on_thread_finished() {
    if (shut_down_) {
        return;
    }
    // The end of a reader stopped here is expected, however late its notice comes: every reader but
    // the current one has been stopped here.
    const QObject* from = sender();
    if (expect_thread_exit_ || (from != nullptr && from != reader_)) {
        return;
    }
    if (!connected_) {
        return;
    }
    const QString text = QStringLiteral("Serial thread ended unexpectedly.");
    qCCritical(lc).noquote() << text;
    emit message(text);
    fail(text);
}

void LinkSupervisor::fail(const QString& reason) {
    emit link_lost(reason);
    last_rx_.reset();
    stop_reader();
    reconnect_timer_->start(RECONNECT_DELAY);
}

void LinkSupervisor::shutdown() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    blockSignals(true);
    watchdog_timer_->stop();
    reconnect_timer_->stop();
    // A reader started after the shutdown would never be stopped.
    connect_delay_timer_->stop();
    if (reader_ != nullptr) {
        disconnect_reader(reader_);
    }
    stop_reader();
}

}  // namespace orvidane
