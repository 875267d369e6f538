#include "base/os_error.h"
#include "serial/serial_port_io.h"

#include <QSerialPortInfo>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <shared_mutex>

namespace orvidane {
namespace {

[[noreturn]] void throw_system_error(DWORD error) {
    throw SerialPortError(os_error_text(error).toStdString());
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
DWORD ms_until(SerialPortIo::Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return DWORD(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// An event for one overlapped operation, closed with it.
class Overlapped {
public:
    Overlapped() {
        _ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!_ov.hEvent) {
            throw_system_error(::GetLastError());
        }
    }
    ~Overlapped() { ::CloseHandle(_ov.hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    OVERLAPPED* get() { return &_ov; }
    HANDLE event() const { return _ov.hEvent; }

private:
    OVERLAPPED _ov{};
};

// Every read, write and wait is overlapped: a pending synchronous call on a comm handle holds up
// every other call on it, and a poll must never wait behind the receive side.
class WinSerialPort final : public SerialPortIo {
public:
    WinSerialPort() : _cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    ~WinSerialPort() override {
        close();
        if (_cancel) {
            ::CloseHandle(_cancel);
        }
    }

    void open(const QString& name, int baud) override {
        std::unique_lock guard(_handle_lock);
        if (_handle != INVALID_HANDLE_VALUE) {
            throw SerialPortError("Port is already open");
        }
        if (!_cancel) {
            throw_system_error(::GetLastError());
        }
        if (baud <= 0) {
            throw SerialPortError(QStringLiteral("Unsupported baud rate %1").arg(baud).toStdString());
        }
        ::ResetEvent(_cancel);
        _closing = false;
        // The device namespace form also reaches COM10 and above.
        const std::wstring path = (QStringLiteral("\\\\.\\") + name).toStdWString();
        HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            throw_system_error(::GetLastError());
        }
        try {
            configure(handle, baud);
        } catch (...) {
            ::CloseHandle(handle);
            throw;
        }
        _handle = handle;
        _baud = baud;
    }

    bool is_open() const override {
        std::shared_lock guard(_handle_lock);
        return _handle != INVALID_HANDLE_VALUE;
    }

    qint64 bytes_waiting() override {
        std::shared_lock guard(_handle_lock);
        return queued_input(open_handle());
    }

    QByteArray read(qint64 max) override {
        std::shared_lock guard(_handle_lock);
        HANDLE handle = open_handle();
        QByteArray data(int(qMax<qint64>(max, 0)), Qt::Uninitialized);
        if (data.isEmpty()) {
            return data;
        }
        Overlapped ov;
        DWORD got = 0;
        // With ReadIntervalTimeout = MAXDWORD and no totals the read completes at once.
        if (!::ReadFile(handle, data.data(), DWORD(data.size()), &got, ov.get())) {
            finish_pending(handle, ov, &got, INFINITE);
        }
        data.truncate(int(got));
        return data;
    }

    void write(const QByteArray& bytes, Deadline deadline) override {
        std::shared_lock guard(_handle_lock);
        HANDLE handle = open_handle();
        throw_if_cancelled();
        qint64 done = 0;
        while (done < bytes.size()) {
            Overlapped ov;
            DWORD put = 0;
            if (!::WriteFile(handle, bytes.constData() + done, DWORD(bytes.size() - done), &put, ov.get()) &&
                !finish_pending(handle, ov, &put, ms_until(deadline))) {
                throw SerialPortError("Write timed out");
            }
            done += put;
        }
    }

    void flush(Deadline deadline) override {
        std::shared_lock guard(_handle_lock);
        HANDLE handle = open_handle();
        throw_if_cancelled();
        // FlushFileBuffers cannot be cancelled; the driver's output count can be watched instead,
        // sleeping about as long as the queued bytes take on the line.
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(handle, &errors, &status)) {
                throw_system_error(::GetLastError());
            }
            if (status.cbOutQue == 0) {
                return;
            }
            const DWORD left = ms_until(deadline);
            if (left == 0) {
                throw SerialPortError("Write timed out");
            }
            const qint64 line_ms = qint64(status.cbOutQue) * 10 * 1000 / _baud + 1;  // 10 bits a byte
            const DWORD wait = DWORD(std::min<qint64>(line_ms, left));
            if (::WaitForSingleObject(_cancel, wait) == WAIT_OBJECT_0) {
                throw_if_cancelled();
            }
        }
    }

    void discard_input() override {
        std::shared_lock guard(_handle_lock);
        if (!::PurgeComm(open_handle(), PURGE_RXCLEAR | PURGE_RXABORT)) {
            throw_system_error(::GetLastError());
        }
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        std::shared_lock guard(_handle_lock);
        HANDLE handle = open_handle();
        throw_if_cancelled();
        if (queued_input(handle) > 0) {
            return true;
        }
        Overlapped ov;
        DWORD mask = 0;
        if (!::WaitCommEvent(handle, &mask, ov.get())) {
            DWORD ignored = 0;
            if (!finish_pending(handle, ov, &ignored, DWORD(timeout.count()))) {
                return false;
            }
        }
        return queued_input(handle) > 0;
    }

    void cancel() override {
        if (_cancel) {
            ::SetEvent(_cancel);
        }
        // Pending calls also end on the event; this reaches a call between its start and its wait.
        // Never waits for the lock: open() or close() may hold it, and then there is nothing to cancel.
        std::shared_lock guard(_handle_lock, std::try_to_lock);
        if (guard.owns_lock() && _handle != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(_handle, nullptr);
        }
    }

    void close() override {
        _closing = true;
        cancel();
        std::unique_lock guard(_handle_lock);
        if (_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(_handle);
            _handle = INVALID_HANDLE_VALUE;
        }
    }

private:
    static void configure(HANDLE handle, int baud) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle, &dcb)) {
            throw_system_error(::GetLastError());
        }
        dcb.BaudRate = DWORD(baud);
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
        // Asserted as plain lines, not used for handshaking.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!::SetCommState(handle, &dcb)) {
            throw_system_error(::GetLastError());
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        if (!::SetCommTimeouts(handle, &timeouts) || !::SetCommMask(handle, EV_RXCHAR)) {
            throw_system_error(::GetLastError());
        }
    }

    static qint64 queued_input(HANDLE handle) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &errors, &status)) {
            throw_system_error(::GetLastError());
        }
        return status.cbInQue;
    }

    // Waits for an overlapped call that did not complete at once. False on timeout (the call is then
    // cancelled); throws when the port is being closed or the call failed.
    bool finish_pending(HANDLE handle, Overlapped& ov, DWORD* transferred, DWORD timeout_ms) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            throw_system_error(error);
        }
        const HANDLE events[2] = {ov.event(), _cancel};
        const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, timeout_ms);
        if (woke != WAIT_OBJECT_0) {
            // The call must be finished before its OVERLAPPED goes away.
            ::CancelIoEx(handle, ov.get());
            ::GetOverlappedResult(handle, ov.get(), transferred, TRUE);
            if (woke == WAIT_OBJECT_0 + 1) {
                throw_if_cancelled();
            }
            if (woke == WAIT_TIMEOUT) {
                return false;
            }
            throw_system_error(::GetLastError());
        }
        if (!::GetOverlappedResult(handle, ov.get(), transferred, FALSE)) {
            const DWORD failure = ::GetLastError();
            throw_if_cancelled();  // aborted by cancel()'s CancelIoEx
            throw_system_error(failure);
        }
        return true;
    }

    void throw_if_cancelled() const {
        if (::WaitForSingleObject(_cancel, 0) == WAIT_OBJECT_0) {
            throw SerialPortError(_closing ? "Port closed" : "Port I/O cancelled");
        }
    }

    HANDLE open_handle() const {
        if (_handle == INVALID_HANDLE_VALUE) {
            throw SerialPortError("Port is not open");
        }
        return _handle;
    }

    // Shared by the operations, exclusive for open and close, as on POSIX.
    mutable std::shared_mutex _handle_lock;
    HANDLE _handle = INVALID_HANDLE_VALUE;
    int _baud = 9600;
    // Set by cancel() and close(), reset by open(): ends the other threads' pending calls.
    HANDLE _cancel;
    std::atomic<bool> _closing{false};
};

}  // namespace

std::unique_ptr<SerialPortIo> make_serial_port_io() { return std::make_unique<WinSerialPort>(); }

QString serial_port_device_name(const QSerialPortInfo& info) { return info.portName(); }

QString default_serial_port_name() { return QStringLiteral("COM4"); }

// Every COM port Windows can open is in the port list, so there is no other name to honour.
bool serial_port_device_exists(const QString&) { return false; }

}  // namespace orvidane
