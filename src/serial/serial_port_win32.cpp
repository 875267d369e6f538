#include "serial/serial_port_win32.h"

#include "base/os_error_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace orvidane::win32 {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(SerialFault fault, DWORD error) { throw SerialError(fault, error_text(error)); }

// Milliseconds left until the deadline, for a Win32 wait.
DWORD remaining_ms(SerialPort::Deadline deadline) {
    if (deadline == SerialPort::Deadline::max()) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

void configure(HANDLE handle, int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        fail(SerialFault::system, GetLastError());
    }
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Asserted as plain lines (many boards stay silent without them), not used for handshaking.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle, &dcb)) {
        fail(SerialFault::system, GetLastError());
    }
    // No timeouts: a read completes once it has the bytes it asked for. Waiting is a pending
    // one-byte read; every other read asks only for bytes the driver already holds.
    COMMTIMEOUTS timeouts{};
    if (!SetCommTimeouts(handle, &timeouts)) {
        fail(SerialFault::system, GetLastError());
    }
}

// The state of the driver's queues; a device that has gone away fails here.
COMSTAT queue_status(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) {
        fail(SerialFault::lost, GetLastError());
    }
    return status;
}

}  // namespace

struct SerialPort::State {
    State()
        : cancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          io_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        rx.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~State() {
        for (const HANDLE event : {cancelled, io_done, rx.hEvent}) {
            if (event) {
                CloseHandle(event);
            }
        }
    }

    HANDLE open_handle() const {
        if (handle == INVALID_HANDLE_VALUE) {
            throw SerialError(SerialFault::not_open, "Port is not open");
        }
        return handle;
    }

    bool is_cancelled() const { return WaitForSingleObject(cancelled, 0) == WAIT_OBJECT_0; }

    [[noreturn]] void throw_cancelled() const {
        throw SerialError(SerialFault::cancelled, closing ? "Port closed" : "Port I/O cancelled");
    }

    // Waits for an overlapped write that did not complete at once, until the deadline or a cancel.
    // Whatever ends the wait, the call is over before its OVERLAPPED goes away.
    DWORD finish(HANDLE port, OVERLAPPED& ov, Deadline deadline) {
        const HANDLE events[2] = {ov.hEvent, cancelled};
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, remaining_ms(deadline));
        DWORD transferred = 0;
        if (woke == WAIT_OBJECT_0) {
            if (!GetOverlappedResult(port, &ov, &transferred, FALSE)) {
                fail(SerialFault::system, GetLastError());
            }
            return transferred;
        }
        CancelIoEx(port, &ov);
        GetOverlappedResult(port, &ov, &transferred, TRUE);
        if (woke == WAIT_OBJECT_0 + 1) {
            throw_cancelled();
        }
        if (woke == WAIT_TIMEOUT) {
            throw SerialError(SerialFault::timed_out, "Write timed out");
        }
        fail(SerialFault::system, GetLastError());
    }

    // Shared by the operations, exclusive for open and close: the handle is never released while
    // another thread uses it.
    mutable std::shared_mutex handle_lock;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Set by cancel() and close(), reset by open(): ends every wait of this opening.
    HANDLE cancelled;
    std::atomic<bool> closing{false};
    // The event of write operations, one at a time.
    HANDLE io_done;
    std::mutex write_lock;
    // The receive side waits with a one-byte read that stays pending across wait_readable calls
    // and is completed by the driver when a byte arrives: no polling, and no cancel and new request
    // for every short wait. (WaitCommEvent would do on Windows, but Wine implements it by polling,
    // at 6 to 20 % of a core for an idle port.) Guarded by rx_lock, as are reads and discards, so
    // that no other read is ever queued behind the pending one.
    std::mutex rx_lock;
    OVERLAPPED rx{};
    char rx_byte = 0;
    bool rx_pending = false;  // the one-byte read is in the driver
    bool rx_held = false;     // rx_byte holds a received byte not yet handed out

    // Takes the result of a finished one-byte read.
    void collect(HANDLE port) {
        if (!rx_pending || !HasOverlappedIoCompleted(&rx)) {
            return;
        }
        rx_pending = false;
        DWORD got = 0;
        if (GetOverlappedResult(port, &rx, &got, FALSE)) {
            rx_held = got == 1;
            return;
        }
        const DWORD error = GetLastError();
        // An aborted read on a port that still answers is only a wake-up; anything else, or a port
        // that no longer answers, is the device going away.
        queue_status(port);
        if (error != ERROR_OPERATION_ABORTED) {
            fail(SerialFault::lost, error);
        }
    }

    // Puts the one-byte read into the driver (it may complete at once).
    void arm(HANDLE port) {
        ResetEvent(rx.hEvent);
        DWORD got = 0;
        if (ReadFile(port, &rx_byte, 1, &got, &rx)) {
            rx_held = got == 1;
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            fail(SerialFault::lost, error);
        }
        rx_pending = true;
    }
};

SerialPort::SerialPort() : state_(std::make_unique<State>()) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::open(const std::wstring& name, int baud) {
    std::unique_lock guard(state_->handle_lock);
    if (state_->handle != INVALID_HANDLE_VALUE) {
        throw SerialError(SerialFault::system, "Port is already open");
    }
    if (!state_->cancelled || !state_->io_done || !state_->rx.hEvent) {
        throw SerialError(SerialFault::system, "Cannot create the port's events");
    }
    if (baud <= 0) {
        throw SerialError(SerialFault::system, "Unsupported baud rate " + std::to_string(baud));
    }
    // The device namespace form also reaches COM10 and above.
    const std::wstring path = L"\\\\.\\" + name;
    // Share mode 0: the port is held exclusively, and a second program's open is refused.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            throw SerialError(SerialFault::system,
                              "Port in use by another program (" + error_text(error) + ")");
        }
        fail(SerialFault::system, error);
    }
    try {
        configure(handle, baud);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
    state_->closing = false;
    ResetEvent(state_->cancelled);
    state_->handle = handle;
}

bool SerialPort::is_open() const {
    std::shared_lock guard(state_->handle_lock);
    return state_->handle != INVALID_HANDLE_VALUE;
}

std::size_t SerialPort::bytes_waiting() {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    std::lock_guard<std::mutex> rx_guard(state_->rx_lock);
    state_->collect(handle);
    return (state_->rx_held ? 1 : 0) + (state_->rx_pending ? 0 : queue_status(handle).cbInQue);
}

std::size_t SerialPort::read(char* buffer, std::size_t max) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    std::lock_guard<std::mutex> rx_guard(state_->rx_lock);
    state_->collect(handle);
    std::size_t done = 0;
    if (max > 0 && state_->rx_held) {
        buffer[done++] = state_->rx_byte;
        state_->rx_held = false;
    }
    // While the one-byte read is pending the driver holds nothing more.
    const DWORD queued = state_->rx_pending ? 0 : queue_status(handle).cbInQue;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(max - done, queued));
    if (wanted == 0) {
        return done;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
        fail(SerialFault::system, GetLastError());
    }
    DWORD got = 0;
    // The bytes are queued already, so the read completes at once even where it is reported pending.
    BOOL ok = ReadFile(handle, buffer + done, wanted, &got, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(handle, &ov, &got, TRUE);
    }
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(ov.hEvent);
    if (!ok) {
        fail(SerialFault::lost, error);
    }
    return done + got;
}

void SerialPort::write(const char* data, std::size_t size, Deadline deadline) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    std::lock_guard<std::mutex> one_writer(state_->write_lock);
    while (size > 0) {
        if (state_->is_cancelled()) {
            state_->throw_cancelled();
        }
        OVERLAPPED ov{};
        ov.hEvent = state_->io_done;
        ResetEvent(ov.hEvent);
        const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(handle, data, chunk, &put, &ov)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                fail(SerialFault::system, error);
            }
            put = state_->finish(handle, ov, deadline);
        }
        data += put;
        size -= put;
    }
}

void SerialPort::flush(Deadline deadline) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    // FlushFileBuffers would block, uncancellable, behind a peer that stopped reading. Writes complete
    // once the driver holds the bytes, so watching its output queue drain is the same promise.
    constexpr DWORD kPollMs = 2;
    while (queue_status(handle).cbOutQue > 0) {
        if (Clock::now() >= deadline) {
            throw SerialError(SerialFault::timed_out, "Write timed out");
        }
        if (WaitForSingleObject(state_->cancelled, kPollMs) == WAIT_OBJECT_0) {
            state_->throw_cancelled();
        }
    }
}

void SerialPort::discard_input() {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    std::lock_guard<std::mutex> rx_guard(state_->rx_lock);
    state_->collect(handle);
    state_->rx_held = false;
    // Not PURGE_RXABORT: the pending one-byte read stays and takes the next byte to arrive.
    if (!PurgeComm(handle, PURGE_RXCLEAR)) {
        fail(SerialFault::system, GetLastError());
    }
}

bool SerialPort::wait_readable(std::chrono::milliseconds timeout) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    const Deadline deadline = Clock::now() + timeout;
    for (;;) {
        const auto armed = Clock::now();
        {
            std::lock_guard<std::mutex> rx_guard(state_->rx_lock);
            if (state_->is_cancelled()) {
                state_->throw_cancelled();
            }
            state_->collect(handle);
            if (!state_->rx_held && !state_->rx_pending) {
                // The check also finds a device that has gone away (the status query fails).
                if (queue_status(handle).cbInQue > 0) {
                    return true;
                }
                state_->arm(handle);
            }
            if (state_->rx_held) {
                return true;
            }
        }
        // Waited without the lock, so that the other thread's read() and discard_input() go on.
        const HANDLE events[2] = {state_->rx.hEvent, state_->cancelled};
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, remaining_ms(deadline));
        if (woke == WAIT_TIMEOUT) {
            return false;
        }
        if (woke == WAIT_OBJECT_0 + 1) {
            state_->throw_cancelled();
        }
        if (woke != WAIT_OBJECT_0) {
            fail(SerialFault::system, GetLastError());
        }
        {
            std::lock_guard<std::mutex> rx_guard(state_->rx_lock);
            state_->collect(handle);
            if (state_->rx_held) {
                return true;
            }
        }
        // The read ended without a byte (aborted): it is asked again, but never in a tight loop.
        if (Clock::now() - armed < std::chrono::milliseconds(2) &&
            WaitForSingleObject(state_->cancelled, std::min<DWORD>(10, remaining_ms(deadline))) ==
                WAIT_OBJECT_0) {
            state_->throw_cancelled();
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

void SerialPort::cancel() { SetEvent(state_->cancelled); }

void SerialPort::close() {
    state_->closing = true;
    cancel();
    std::unique_lock guard(state_->handle_lock);
    if (state_->handle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (state_->rx_pending) {
        DWORD ignored = 0;
        CancelIoEx(state_->handle, &state_->rx);
        GetOverlappedResult(state_->handle, &state_->rx, &ignored, TRUE);
        state_->rx_pending = false;
    }
    state_->rx_held = false;
    CloseHandle(state_->handle);
    state_->handle = INVALID_HANDLE_VALUE;
}

}  // namespace orvidane::win32
