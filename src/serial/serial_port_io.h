#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace orvidane {

// A failure of the serial port; what() is the operating system's own text.
class SerialPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One serial port, opened 8N1 without any flow control and with DTR and RTS asserted.
//
// The object may be shared between threads: close() or cancel() may run on one thread while another
// waits in wait_readable(), write() or flush(); those calls then fail at once instead of waiting on,
// or touching a handle that has been released. Every operation on a port that is not open fails
// with SerialPortError.
class SerialPortIo {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~SerialPortIo() = default;

    // Opens the port at the given speed. Throws SerialPortError with the system's reason. Opening
    // also lifts an earlier cancel().
    virtual void open(const QString& name, int baud) = 0;
    virtual bool is_open() const = 0;
    // Number of received bytes that a read would return at once.
    virtual qint64 bytes_waiting() = 0;
    // Returns at once with up to max bytes, possibly none.
    virtual QByteArray read(qint64 max) = 0;
    // Hands every byte to the driver, waiting for room in its buffer at most until the deadline.
    // Throws SerialPortError "Write timed out" when the deadline passes first (some of the bytes
    // may have been taken by then), and fails at once when cancel() or close() comes first, also
    // from another thread. A board that stops reading can therefore never hold the caller.
    virtual void write(const QByteArray& bytes, Deadline deadline) = 0;
    // Waits until everything written has left the port, bounded and cancelled as write() is (the
    // same "Write timed out" at the deadline). Never an uninterruptible drain: it watches the
    // driver's output count instead.
    virtual void flush(Deadline deadline) = 0;
    // Drops what the driver has received and not yet handed out.
    virtual void discard_input() = 0;
    // Waits at most timeout for received bytes; true when a read would return some.
    // A port that has gone away (hang-up, removed adapter) fails instead of reporting bytes.
    virtual bool wait_readable(std::chrono::milliseconds timeout) = 0;
    // Makes every wait_readable(), write() and flush() in progress on any thread fail at once with
    // SerialPortError, and every later one too, until the port is opened again; read(),
    // bytes_waiting(), discard_input(), is_open() and close() go on working. Never blocks; safe
    // from any thread at any time, also before open and after close. It does not close the port.
    virtual void cancel() = 0;
    // Cancels as cancel() does, then releases the port. Closing a closed port does nothing.
    virtual void close() = 0;
};

// Makes a port object that is not yet open. Tests inject their own to script failures.
using SerialPortFactory = std::function<std::unique_ptr<SerialPortIo>()>;

// The operating system's serial port.
std::unique_ptr<SerialPortIo> make_serial_port_io();

// Platform part of port discovery: the port used when none is configured.
QString default_serial_port_name();

// Platform part of port discovery: true when the name reaches an existing serial device by itself,
// for example a stable link such as /dev/serial/by-id/... that the port list does not show.
bool serial_port_device_exists(const QString& name);

}  // namespace orvidane
