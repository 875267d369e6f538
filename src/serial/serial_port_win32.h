#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvidane::win32 {

// Why a serial operation failed.
enum class SerialFault {
    system,     // a Win32 call failed; the text is the system's
    timed_out,  // the deadline passed first
    cancelled,  // cancel() ("Port I/O cancelled") or close() ("Port closed") ended it
    lost,       // the device went away (adapter pulled, line hung up)
    not_open,
};

class SerialError : public std::runtime_error {
public:
    SerialError(SerialFault fault, const std::string& text) : std::runtime_error(text), fault_(fault) {}
    SerialFault fault() const { return fault_; }

private:
    SerialFault fault_;
};

// One COM port, 8N1, no flow control, DTR and RTS asserted. The handle is overlapped and every
// read, write and wait is overlapped: a pending synchronous call on a comm handle holds up every
// other call on it, and a poll must never wait behind the receive side.
//
// Shared between threads: cancel() and close() may run while another thread waits in
// wait_readable(), write() or flush(); those then end at once with SerialFault::cancelled, and so
// does every later one until the port is opened again. read(), bytes_waiting(), discard_input()
// and is_open() go on working after cancel().
class SerialPort {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens "COMn" (any n) at the given speed. Throws SerialError.
    void open(const std::wstring& name, int baud);
    bool is_open() const;
    // Received bytes that a read would return at once.
    std::size_t bytes_waiting();
    // Returns at once with up to max bytes, possibly none.
    std::size_t read(char* buffer, std::size_t max);
    // Returns once the driver has taken every byte; fails at the deadline ("Write timed out", some
    // bytes may have been taken) or on cancel().
    void write(const char* data, std::size_t size, Deadline deadline);
    // Returns once everything written has left the port (the driver's output count, never an
    // uncancellable drain); fails as write() does.
    void flush(Deadline deadline);
    void discard_input();
    // Waits at most timeout for received bytes; true when a read would return some. A device that
    // has gone away fails with SerialFault::lost instead of reporting an endless series of wake-ups.
    bool wait_readable(std::chrono::milliseconds timeout);
    // Ends every pending and later wait, write and flush of this opening with SerialFault::cancelled.
    // Never blocks; safe from any thread at any time, also before open and after close.
    void cancel();
    // Cancels, then releases the handle. Closing a closed port does nothing.
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvidane::win32
