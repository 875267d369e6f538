#include "base/os_error.h"
#include "serial/serial_port_io.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <shared_mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
// The kernel's termios2, which carries the speed as a number (BOTHER). <asm/termbits.h> cannot be
// included together with <termios.h>, so the structure is declared here, as the kernel lays it out
// on the architectures that use the generic layout.
struct termios2 {  // NOLINT(readability-identifier-naming): the kernel's name
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
#endif

namespace orvidane {
namespace {

struct BaudConstant {
    int baud;
    speed_t constant;
};

constexpr BaudConstant STANDARD_BAUDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

#if defined(__linux__)
constexpr tcflag_t TERMIOS_BOTHER = 0010000;
#endif

[[noreturn]] void throw_errno(int error) {
    throw SerialPortError(os_error_text(static_cast<unsigned long>(error)).toStdString());
}

constexpr const char* PORT_IN_USE = "Port in use by another program";

// One program per port: the lock keeps out every copy of this program (root included, whom
// TIOCEXCL does not stop), TIOCEXCL every other program that opens the port after us.
void hold_exclusively(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw SerialPortError(PORT_IN_USE);
        }
        throw_errno(errno);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        throw_errno(errno);
    }
}

// Sets a speed that has no Bxxx constant. Linux takes any number through termios2; elsewhere such a
// speed is refused rather than silently replaced by a neighbouring one.
void set_custom_speed(int fd, int baud) {
#if defined(__linux__)
    termios2 tio2{};
    if (::ioctl(fd, TCGETS2, &tio2) != 0) {
        throw_errno(errno);
    }
    tio2.c_cflag &= ~tcflag_t(CBAUD);
    tio2.c_cflag |= TERMIOS_BOTHER;
    tio2.c_ispeed = speed_t(baud);
    tio2.c_ospeed = speed_t(baud);
    if (::ioctl(fd, TCSETS2, &tio2) != 0) {
        throw_errno(errno);
    }
#else
    (void)fd;
    throw SerialPortError(QStringLiteral("Unsupported baud rate %1").arg(baud).toStdString());
#endif
}

void configure_line(int fd, int baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        throw_errno(errno);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // Reads never wait in the driver: waiting is done with poll(), where a close can end it.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    const BaudConstant* standard = nullptr;
    for (const BaudConstant& entry : STANDARD_BAUDS) {
        if (entry.baud == baud) {
            standard = &entry;
        }
    }
    const speed_t speed = standard ? standard->constant : B9600;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw_errno(errno);
    }
    if (!standard) {
        set_custom_speed(fd, baud);
    }
}

// Milliseconds left until the deadline, rounded up; the poll write has failed when none are left.
int remaining_ms(SerialPortIo::Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        throw SerialPortError("Write timed out");
    }
    return int(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
}

class PosixSerialPort final : public SerialPortIo {
public:
    PosixSerialPort() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            pipe_error_ = errno;
        }
    }

    ~PosixSerialPort() override {
        close();
        for (int& end : wake_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }

    void open(const QString& name, int baud) override {
        std::unique_lock guard(fd_lock_);
        if (fd_ >= 0) {
            throw SerialPortError("Port is already open");
        }
        if (baud <= 0) {
            throw SerialPortError(QStringLiteral("Unsupported baud rate %1").arg(baud).toStdString());
        }
        if (wake_[0] < 0) {
            throw_errno(pipe_error_);
        }
        char stale[16];
        while (::read(wake_[0], stale, sizeof stale) > 0) {
        }
        cancelled_ = false;
        closing_ = false;
        const QByteArray path = QFile::encodeName(name);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EBUSY) {
                throw SerialPortError(PORT_IN_USE);  // another program holds it with TIOCEXCL
            }
            throw_errno(errno);
        }
        try {
            if (!::isatty(fd)) {
                throw SerialPortError("Not a serial port");
            }
            hold_exclusively(fd);
            configure_line(fd, baud);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // Many boards reset or stay silent without DTR/RTS. A pseudo-terminal has no modem lines and
        // refuses the request; there is nothing to assert, so that refusal is ignored.
        const int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIS, &lines);
        fd_ = fd;
        baud_ = baud;
    }

    bool is_open() const override {
        std::shared_lock guard(fd_lock_);
        return fd_ >= 0;
    }

    qint64 bytes_waiting() override {
        std::shared_lock guard(fd_lock_);
        int count = 0;
        if (::ioctl(open_fd(), FIONREAD, &count) != 0) {
            throw_errno(errno);
        }
        return count;
    }

    QByteArray read(qint64 max) override {
        std::shared_lock guard(fd_lock_);
        const int fd = open_fd();
        QByteArray data(int(qMax<qint64>(max, 0)), Qt::Uninitialized);
        if (data.isEmpty()) {
            return data;
        }
        for (;;) {
            const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
            if (got > 0) {
                data.truncate(int(got));
                return data;
            }
            // With VMIN = VTIME = 0 an idle line reads 0 bytes; a hang-up shows in wait_readable().
            if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                return {};
            }
            if (errno != EINTR) {
                throw_errno(errno);
            }
        }
    }

    void write(const QByteArray& bytes, Deadline deadline) override {
        std::shared_lock guard(fd_lock_);
        const int fd = open_fd();
        throw_if_cancelled();
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (put >= 0) {
                done += put;
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                throw_errno(errno);
            }
            // The driver's buffer is full: a board that stopped reading. Wait for room, bounded.
            wait_for(fd, POLLOUT, remaining_ms(deadline));
        }
    }

    void flush(Deadline deadline) override {
        std::shared_lock guard(fd_lock_);
        const int fd = open_fd();
        throw_if_cancelled();
        // tcdrain() cannot be interrupted by another thread; the driver's output count can be
        // watched instead, sleeping about as long as the queued bytes take on the line.
        for (;;) {
            int queued = 0;
            if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
                throw_errno(errno);
            }
            if (queued <= 0) {
                return;
            }
            const qint64 line_ms = qint64(queued) * 10 * 1000 / baud_ + 1;  // 10 bits a byte
            wait_for(-1, 0, int(std::min<qint64>(line_ms, remaining_ms(deadline))));
        }
    }

    void discard_input() override {
        std::shared_lock guard(fd_lock_);
        if (::tcflush(open_fd(), TCIFLUSH) != 0) {
            throw_errno(errno);
        }
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        std::shared_lock guard(fd_lock_);
        const int fd = open_fd();
        throw_if_cancelled();
        const short events = wait_for(fd, POLLIN, int(timeout.count()));
        if (events & (POLLHUP | POLLERR | POLLNVAL)) {
            // A hung-up line stays readable; what arrived before the hang-up is still handed out,
            // then the loss is reported instead of an endless series of empty reads.
            int count = 0;
            if (::ioctl(fd, FIONREAD, &count) == 0 && count > 0) {
                return true;
            }
            throw SerialPortError("Device disconnected");
        }
        return (events & POLLIN) != 0;
    }

    void cancel() override {
        cancelled_ = true;
        wake();
    }

    void close() override {
        closing_ = true;
        cancel();
        std::unique_lock guard(fd_lock_);
        if (fd_ >= 0) {
            // The exclusive mode belongs to the port, not to this descriptor: hand it back.
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int open_fd() const {
        if (fd_ < 0) {
            throw SerialPortError("Port is not open");
        }
        return fd_;
    }

    void throw_if_cancelled() const {
        if (cancelled_) {
            throw SerialPortError(closing_ ? "Port closed" : "Port I/O cancelled");
        }
    }

    // Ends the waits of other threads; the byte stays in the pipe until the next open.
    void wake() const {
        if (wake_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
        }
    }

    // Waits up to timeout_ms for events on fd (none when fd is negative) and gives what it showed;
    // throws when the port is cancelled or closed meanwhile.
    short wait_for(int fd, short events, int timeout_ms) const {
        pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            throw_errno(errno);
        }
        if (fds[1].revents != 0) {
            throw SerialPortError(closing_ ? "Port closed" : "Port I/O cancelled");
        }
        return fds[0].revents;
    }

    // Shared by the operations, exclusive for open and close: the descriptor is never released
    // while another thread uses it, so its number cannot be reused under that thread.
    mutable std::shared_mutex fd_lock_;
    int fd_ = -1;
    int baud_ = 9600;
    // Made with the object, so cancel() never races with its creation; read end polled by every
    // wait, written by cancel() and close(), emptied by open().
    int wake_[2] = {-1, -1};
    int pipe_error_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> closing_{false};
};

}  // namespace

std::unique_ptr<SerialPortIo> make_serial_port_io() { return std::make_unique<PosixSerialPort>(); }

QString default_serial_port_name() { return QStringLiteral("/dev/ttyUSB0"); }

bool serial_port_device_exists(const QString& name) {
    const QString target = QFileInfo(name).canonicalFilePath();
    if (target.isEmpty()) {
        return false;
    }
    struct stat info {};
    return ::stat(QFile::encodeName(target).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace orvidane
