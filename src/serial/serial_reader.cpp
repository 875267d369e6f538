/*
 * Keeps one serial link alive on a worker thread: open the port, let a handshake session poll over
 * it, pass each frame on as signals, then close and start again after a loss. The loop in run()
 * ends on a stop request, an empty port name or a session that fails to start. Another thread ends
 * it through an atomic flag, a condition variable that cuts pauses short, and the session pointer
 * published under its own lock. The port settings have no lock, so set them before the thread
 * starts.
 */
#include "serial/serial_reader.h"

#include "base/poll_interval.h"
#include "device/device_line.h"
#include "serial/poll_session.h"
#include "serial/port_opening.h"

#include <QLoggingCategory>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "serial_reader")

// Between two attempts to open the port and before reopening; a stop ends the wait at once.
constexpr std::chrono::milliseconds RECONNECT_WAIT{1000};

}  // namespace

SerialReaderThread::SerialReaderThread(QObject* parent) : QThread(parent) {
    // Queued connections look the argument type up at run time, so it must be registered before
    // line_received crosses threads.
    qRegisterMetaType<DeviceLine>("orvidane::DeviceLine");
}

SerialReaderThread::~SerialReaderThread() = default;

void SerialReaderThread::configure(const QString& port, int baud, const QByteArray& handshake_payload,
                                   double ok_interval_sec) {
    port_ = port;
    baud_ = baud;
    handshake_payload_ = handshake_payload;
    ok_interval_sec_ = clamp_poll_interval(ok_interval_sec);
}

void SerialReaderThread::set_port_factory(SerialPortFactory factory) { port_factory_ = std::move(factory); }

void SerialReaderThread::request_stop() {
    {
        // Under the pause's lock, so a pause that is about to begin cannot miss the flag.
        std::lock_guard guard(pause_lock_);
        stop_ = true;
    }
    pause_cond_.notify_all();
    std::shared_ptr<SerialHandshakeSession> session;
    {
        // Held just long enough to copy the pointer; stopping under this lock would block the
        // reader in set_session() for as long as the stop takes.
        std::lock_guard guard(session_lock_);
        session = session_;
    }
    // The shared pointer keeps the session alive while it is stopped here, even if the reader
    // thread forgets it meanwhile. Stopping it cancels a poll write that a board which stopped
    // reading holds up.
    if (session) {
        session->stop();
    }
}

bool SerialReaderThread::pause_unless_stopped(std::chrono::milliseconds time) {
    std::unique_lock guard(pause_lock_);
    // The predicate is checked before waiting and after each wake-up, so an earlier stop returns
    // true at once and a spurious wake-up does not shorten the pause.
    return pause_cond_.wait_for(guard, time, [this] { return bool(stop_); });
}

void SerialReaderThread::set_session(std::shared_ptr<SerialHandshakeSession> session) {
    std::lock_guard guard(session_lock_);
    session_ = std::move(session);
}

void SerialReaderThread::emit_log(const QString& text) {
    emit handshake_log(text);
    emit serial_activity();
}

void SerialReaderThread::on_frame(const QString& frame) {
    if (!is_acceptable_serial_frame(frame)) {
        return;
    }
    const DeviceLine line = classify_device_line(frame);
    emit_log(QStringLiteral("RECV: ") + line.text);
    // A frame with a sample logs two lines, the raw text and the formatted pressure, and so emits
    // serial_activity twice.
    if (line.sample) {
        emit_log(format_pressure_terminal(line.sample->pressure));
    }
    // The board's network and clock notices are shown, never passed on.
    if (line.kind == DeviceLineKind::noise) {
        return;
    }
    emit line_received(line);
}

// Null means a stop was requested; a failed open is reported and tried again.
std::shared_ptr<SerialPortIo> SerialReaderThread::open_port_with_retry() {
    while (!stop_) {
        try {
            return open_port(port_, baud_, port_factory_);
        } catch (const std::exception& error) {
            emit port_status(QStringLiteral("Cannot open %1: %2. Retrying\u2026")
                                 .arg(port_, QString::fromUtf8(error.what())));
        }
        if (pause_unless_stopped(RECONNECT_WAIT)) {
            return nullptr;
        }
    }
    return nullptr;
}

void SerialReaderThread::run() {
    if (port_.isEmpty()) {
        emit io_error(QStringLiteral("Serial port not configured"));
        return;
    }
    while (!stop_) {
        ser_ = open_port_with_retry();
        if (!ser_) {
            return;
        }
        emit port_opened();
        auto session = std::make_shared<SerialHandshakeSession>(ser_);
        // Published before start() so that request_stop() can reach it. A stop that came just
        // earlier found no session, but the flag it set is still seen by the callback below.
        set_session(session);
        bool started = false;
        try {
            session->start();
            started = true;
            session->run_continuous_ok(
                handshake_payload_, [this] { return bool(stop_); },
                [this](const QString& frame) { on_frame(frame); }, ok_interval_sec_);
        } catch (const std::exception& error) {
            // A session that never started ends the thread, while a later failure leads to a
            // reopen. Errors after a stop request go unreported, since cancelling a write can
            // cause them.
            if (!started) {
                qCCritical(lc) << "cannot start the receive pump:" << error.what();
            } else if (!stop_) {
                const QString text = QString::fromUtf8(error.what());
                emit port_status(QStringLiteral("Serial lost: %1. Reconnecting\u2026").arg(text));
                emit port_lost(text);
            }
        }
        // The session shares the port, so it is stopped before the port is closed.
        session->stop();
        set_session(nullptr);
        try {
            if (ser_->is_open()) {
                ser_->close();
            }
        } catch (const std::exception& error) {
            qCDebug(lc) << "closing the port failed:" << error.what();
        }
        ser_.reset();
        if (stop_ || !started || pause_unless_stopped(RECONNECT_WAIT)) {
            return;
        }
    }
}

}  // namespace orvidane
