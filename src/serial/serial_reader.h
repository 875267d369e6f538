#pragma once

#include "device/device_line.h"
#include "serial/serial_port_io.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvidane {

class SerialHandshakeSession;

// The worker thread that owns the board's port for one start of the serial link: opens it (again
// every second while it cannot), paces the board, reports every line, and reopens after a loss.
class SerialReaderThread : public QThread {
    Q_OBJECT

public:
    explicit SerialReaderThread(QObject* parent = nullptr);
    ~SerialReaderThread() override;

    void configure(const QString& port, int baud, const QByteArray& handshake_payload,
                   double ok_interval_sec = 2.0);
    // Safe from another thread while run() is active, and before it has begun. Returns within the
    // session's stop (at most 2 s); the thread then ends promptly whatever the port does, as every
    // wait and poll write is cut short.
    void request_stop();
    // Where ports come from; the system's serial ports unless replaced (tests script failures).
    void set_port_factory(SerialPortFactory factory);

signals:
    // Every accepted frame but the board's noise, classified.
    void line_received(const orvidane::DeviceLine& line);
    void port_opened();
    void port_status(const QString& text);
    void io_error(const QString& text);
    // The open port failed (an I/O error, the device gone); the thread reopens it on its own.
    void port_lost(const QString& text);
    void serial_activity();
    void handshake_log(const QString& text);

protected:
    void run() override;

private:
    void emit_log(const QString& text);
    void on_frame(const QString& frame);
    std::shared_ptr<SerialPortIo> open_port_with_retry();
    void set_session(std::shared_ptr<SerialHandshakeSession> session);
    // Waits for the given time unless a stop request comes first; true when stopped.
    bool pause_unless_stopped(std::chrono::milliseconds time);

    std::atomic<bool> stop_{false};
    std::mutex pause_lock_;
    std::condition_variable pause_cond_;
    QString port_;
    int baud_ = 9600;
    QByteArray handshake_payload_ = QByteArrayLiteral("ok");
    double ok_interval_sec_ = 2.0;
    std::shared_ptr<SerialPortIo> ser_;
    std::mutex session_lock_;  // session_ is read by request_stop on another thread
    std::shared_ptr<SerialHandshakeSession> session_;
    SerialPortFactory port_factory_ = make_serial_port_io;
};

}  // namespace orvidane
