#include "serial/serial_reader.h"

#include "base/poll_interval.h"
#include "device/device_line.h"
#include "serial/poll_session.h"
#include "serial/serial_putty.h"

#include <QLoggingCategory>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "serial_reader")

// Between two attempts to open the port and before reopening; a stop ends the wait at once.
constexpr std::chrono::milliseconds RECONNECT_WAIT{1000};

}  // namespace

SerialReaderThread::SerialReaderThread(QObject* parent) : QThread(parent) {
    qRegisterMetaType<DeviceLine>("orvidane::DeviceLine");
}

SerialReaderThread::~SerialReaderThread() = default;

void SerialReaderThread::configure(const QString& port, int baud, const QByteArray& handshake_payload,
                                   double ok_interval_sec) {
    _port = port;
    _baud = baud;
    _handshake_payload = handshake_payload;
    _ok_interval_sec = clamp_poll_interval(ok_interval_sec);
}

void SerialReaderThread::set_port_factory(SerialPortFactory factory) { _port_factory = std::move(factory); }

void SerialReaderThread::request_stop() {
    {
        // Under the pause's lock, so a pause that is about to begin cannot miss the flag.
        std::lock_guard guard(_pause_lock);
        _stop = true;
    }
    _pause_cond.notify_all();
    std::shared_ptr<SerialHandshakeSession> session;
    {
        std::lock_guard guard(_session_lock);
        session = _session;
    }
    // The shared pointer keeps the session alive while it is stopped here, even if the reader
    // thread forgets it meanwhile. Stopping it cancels a poll write that a board which stopped
    // reading holds up.
    if (session) {
        session->stop();
    }
}

bool SerialReaderThread::_pause_unless_stopped(std::chrono::milliseconds time) {
    std::unique_lock guard(_pause_lock);
    return _pause_cond.wait_for(guard, time, [this] { return bool(_stop); });
}

void SerialReaderThread::_set_session(std::shared_ptr<SerialHandshakeSession> session) {
    std::lock_guard guard(_session_lock);
    _session = std::move(session);
}

void SerialReaderThread::_emit_log(const QString& text) {
    emit handshake_log(text);
    emit serial_activity();
}

void SerialReaderThread::_on_frame(const QString& frame) {
    if (!is_acceptable_serial_frame(frame)) {
        return;
    }
    const DeviceLine line = classify_device_line(frame);
    _emit_log(QStringLiteral("RECV: ") + line.text);
    if (line.sample) {
        _emit_log(format_pressure_terminal(line.sample->pressure));
    }
    // The board's network and clock notices are shown, never passed on.
    if (line.kind == DeviceLineKind::noise) {
        return;
    }
    emit line_received(line);
}

std::shared_ptr<SerialPortIo> SerialReaderThread::_open_port_with_retry() {
    while (!_stop) {
        try {
            return open_port(_port, _baud, _port_factory);
        } catch (const std::exception& error) {
            emit port_status(QStringLiteral("Cannot open %1: %2. Retrying\u2026")
                                 .arg(_port, QString::fromUtf8(error.what())));
        }
        if (_pause_unless_stopped(RECONNECT_WAIT)) {
            return nullptr;
        }
    }
    return nullptr;
}

void SerialReaderThread::run() {
    if (_port.isEmpty()) {
        emit io_error(QStringLiteral("Serial port not configured"));
        return;
    }
    while (!_stop) {
        _ser = _open_port_with_retry();
        if (!_ser) {
            return;
        }
        emit port_opened();
        auto session = std::make_shared<SerialHandshakeSession>(_ser);
        _set_session(session);
        bool started = false;
        try {
            session->start();
            started = true;
            session->run_continuous_ok(
                _handshake_payload, [this] { return bool(_stop); },
                [this](const QString& frame) { _on_frame(frame); }, _ok_interval_sec);
        } catch (const std::exception& error) {
            if (!started) {
                qCCritical(lc) << "cannot start the receive pump:" << error.what();
            } else if (!_stop) {
                emit port_status(QStringLiteral("Serial lost: %1. Reconnecting\u2026")
                                     .arg(QString::fromUtf8(error.what())));
            }
        }
        session->stop();
        _set_session(nullptr);
        try {
            if (_ser->is_open()) {
                _ser->close();
            }
        } catch (const std::exception& error) {
            qCDebug(lc) << "closing the port failed:" << error.what();
        }
        _ser.reset();
        if (_stop || !started || _pause_unless_stopped(RECONNECT_WAIT)) {
            return;
        }
    }
}

}  // namespace orvidane
