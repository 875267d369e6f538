#include "serial/serial_port_win32.h"

#include "base/os_error_win32.h"

#include <windows.h>

#include <algorithm>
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
    // Reads return at once with what has arrived; waiting is done with WaitCommEvent.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(handle, &timeouts) || !SetCommMask(handle, EV_RXCHAR)) {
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
        wait.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~State() {
        for (const HANDLE event : {cancelled, io_done, wait.hEvent}) {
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
            throw SerialError(SerialFault::cancelled, "Port closed");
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
    // The event of write operations, one at a time.
    HANDLE io_done;
    std::mutex write_lock;
    // The receive side's WaitCommEvent stays pending across wait_readable calls: re-arming it for
    // every short wait would cost a cancel and a new request each time.
    std::mutex wait_lock;
    OVERLAPPED wait{};
    DWORD wait_mask = 0;
    bool wait_pending = false;
};

SerialPort::SerialPort() : state_(std::make_unique<State>()) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::open(const std::wstring& name, int baud) {
    std::unique_lock guard(state_->handle_lock);
    if (state_->handle != INVALID_HANDLE_VALUE) {
        throw SerialError(SerialFault::system, "Port is already open");
    }
    if (!state_->cancelled || !state_->io_done || !state_->wait.hEvent) {
        throw SerialError(SerialFault::system, "Cannot create the port's events");
    }
    if (baud <= 0) {
        throw SerialError(SerialFault::system, "Unsupported baud rate " + std::to_string(baud));
    }
    // The device namespace form also reaches COM10 and above.
    const std::wstring path = L"\\\\.\\" + name;
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(SerialFault::system, GetLastError());
    }
    try {
        configure(handle, baud);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
    ResetEvent(state_->cancelled);
    state_->handle = handle;
}

bool SerialPort::is_open() const {
    std::shared_lock guard(state_->handle_lock);
    return state_->handle != INVALID_HANDLE_VALUE;
}

std::size_t SerialPort::bytes_waiting() {
    std::shared_lock guard(state_->handle_lock);
    return queue_status(state_->open_handle()).cbInQue;
}

std::size_t SerialPort::read(char* buffer, std::size_t max) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    if (max == 0) {
        return 0;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
        fail(SerialFault::system, GetLastError());
    }
    DWORD got = 0;
    // With ReadIntervalTimeout = MAXDWORD and no totals the read completes at once, also when it is
    // reported as pending.
    const DWORD chunk = max > 0x10000000u ? 0x10000000u : static_cast<DWORD>(max);
    BOOL done = ReadFile(handle, buffer, chunk, &got, &ov);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error == ERROR_IO_PENDING) {
        done = GetOverlappedResult(handle, &ov, &got, TRUE);
    }
    const DWORD result_error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(ov.hEvent);
    if (!done) {
        fail(SerialFault::lost, error == ERROR_IO_PENDING ? result_error : error);
    }
    return got;
}

void SerialPort::write(const char* data, std::size_t size, Deadline deadline) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    std::lock_guard<std::mutex> one_writer(state_->write_lock);
    while (size > 0) {
        if (state_->is_cancelled()) {
            throw SerialError(SerialFault::cancelled, "Port closed");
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
            throw SerialError(SerialFault::timed_out, "Flush timed out");
        }
        if (WaitForSingleObject(state_->cancelled, kPollMs) == WAIT_OBJECT_0) {
            throw SerialError(SerialFault::cancelled, "Port closed");
        }
    }
}

void SerialPort::discard_input() {
    std::shared_lock guard(state_->handle_lock);
    if (!PurgeComm(state_->open_handle(), PURGE_RXCLEAR)) {
        fail(SerialFault::system, GetLastError());
    }
}

bool SerialPort::wait_readable(std::chrono::milliseconds timeout) {
    std::shared_lock guard(state_->handle_lock);
    const HANDLE handle = state_->open_handle();
    std::lock_guard<std::mutex> one_waiter(state_->wait_lock);
    const Deadline deadline = Clock::now() + timeout;
    for (;;) {
        if (state_->is_cancelled()) {
            throw SerialError(SerialFault::cancelled, "Port closed");
        }
        // A device that has gone away fails here (a pulled adapter, a hung-up line): that is the
        // loss, whatever the event wait below reported.
        if (queue_status(handle).cbInQue > 0) {
            return true;
        }
        const auto armed = Clock::now();
        if (!state_->wait_pending) {
            ResetEvent(state_->wait.hEvent);
            state_->wait_mask = 0;
            const bool at_once = WaitCommEvent(handle, &state_->wait_mask, &state_->wait);
            const DWORD error = at_once ? ERROR_SUCCESS : GetLastError();
            if (at_once && state_->wait_mask != 0) {
                continue;
            }
            if (!at_once && error != ERROR_IO_PENDING && error != ERROR_OPERATION_ABORTED) {
                fail(SerialFault::lost, error);
            }
            state_->wait_pending = error == ERROR_IO_PENDING;
        }
        if (state_->wait_pending) {
            const HANDLE events[2] = {state_->wait.hEvent, state_->cancelled};
            const DWORD woke = WaitForMultipleObjects(2, events, FALSE, remaining_ms(deadline));
            if (woke == WAIT_TIMEOUT) {
                return false;
            }
            if (woke == WAIT_OBJECT_0 + 1) {
                throw SerialError(SerialFault::cancelled, "Port closed");
            }
            if (woke != WAIT_OBJECT_0) {
                fail(SerialFault::system, GetLastError());
            }
            state_->wait_pending = false;
            DWORD ignored = 0;
            const bool completed = GetOverlappedResult(handle, &state_->wait, &ignored, FALSE);
            const DWORD error = completed ? ERROR_SUCCESS : GetLastError();
            if (completed && state_->wait_mask != 0) {
                continue;
            }
            if (!completed && error != ERROR_OPERATION_ABORTED) {
                fail(SerialFault::lost, error);
            }
        }
        // The wait ended without an event (Wine ends it that way every few milliseconds on an idle
        // line; Windows when the mask changes). Ask again, but never in a tight loop.
        if (Clock::now() - armed < std::chrono::milliseconds(2)) {
            if (WaitForSingleObject(state_->cancelled, std::min<DWORD>(10, remaining_ms(deadline))) ==
                WAIT_OBJECT_0) {
                throw SerialError(SerialFault::cancelled, "Port closed");
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

void SerialPort::cancel() { SetEvent(state_->cancelled); }

void SerialPort::close() {
    cancel();
    std::unique_lock guard(state_->handle_lock);
    if (state_->handle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (state_->wait_pending) {
        DWORD ignored = 0;
        CancelIoEx(state_->handle, &state_->wait);
        GetOverlappedResult(state_->handle, &state_->wait, &ignored, TRUE);
        state_->wait_pending = false;
    }
    CloseHandle(state_->handle);
    state_->handle = INVALID_HANDLE_VALUE;
}

}  // namespace orvidane::win32
