#include "sim_port.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orvidane::mcu_sim {

namespace {

Q_LOGGING_CATEGORY(lc, "sim_port")

struct BaudEntry {
    int baud;
    speed_t code;
};

constexpr BaudEntry BAUDS[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

[[noreturn]] void fail(const QString& what, int error) {
    throw std::runtime_error(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

speed_t baud_code(int baud) {
    for (const BaudEntry& entry : BAUDS) {
        if (entry.baud == baud) {
            return entry.code;
        }
    }
    throw std::runtime_error(QStringLiteral("unsupported baud rate %1").arg(baud).toStdString());
}

// Raw 8N1, no flow control of any kind, reads return at once: the peer sees exactly our bytes.
void configure_raw(int fd, int baud, const QString& name) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        fail(QStringLiteral("cannot read the settings of %1").arg(name), errno);
    }
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t code = baud_code(baud);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        fail(QStringLiteral("cannot configure %1").arg(name), errno);
    }
}

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        fail(QStringLiteral("cannot set up the port descriptor"), errno);
    }
}

// What the link at `path` points to, or an empty text when it is not a symbolic link.
QString link_target(const QString& path) {
    char buf[4096];
    const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
}

}  // namespace

PtyPort::PtyPort(QString link_path, int baud) : link_path_(std::move(link_path)), baud_(baud) {
    baud_code(baud_);  // reject a bad speed before anything is created
    if (!link_path_.isEmpty()) {
        struct stat st {};
        if (lstat(QFile::encodeName(link_path_).constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            throw std::runtime_error(
                QStringLiteral("refusing to replace %1: it exists and is not a symbolic link")
                    .arg(link_path_)
                    .toStdString());
        }
    }
    open_pty();
}

PtyPort::~PtyPort() { close_pty(); }

void PtyPort::open_pty() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        fail(QStringLiteral("cannot create a pseudo-terminal"), errno);
    }
    char name[256];
    const int name_error = ttyname_r(slave, name, sizeof name);
    try {
        if (name_error != 0) {
            fail(QStringLiteral("cannot name the pseudo-terminal"), name_error);
        }
        // The settings live with the terminal, not with this descriptor: they stay when we let go
        // of the slave and the peer opens it.
        configure_raw(slave, baud_, QString::fromLocal8Bit(name));
        set_nonblocking(master);
    } catch (...) {
        ::close(slave);
        ::close(master);
        throw;
    }
    // Keeping no slave open ourselves means the peer's close is a real hang-up, and nothing
    // piles up in the terminal while nobody listens.
    ::close(slave);
    master_ = master;
    slave_name_ = QString::fromLocal8Bit(name);

    if (!link_path_.isEmpty()) {
        const QByteArray link = QFile::encodeName(link_path_);
        const QByteArray temp = link + ".tmp-" + QByteArray::number(static_cast<qint64>(getpid()));
        ::unlink(temp.constData());
        if (::symlink(name, temp.constData()) != 0) {
            const int error = errno;
            close_pty();
            fail(QStringLiteral("cannot create the link %1").arg(QFile::decodeName(temp)), error);
        }
        if (::rename(temp.constData(), link.constData()) != 0) {
            const int error = errno;
            ::unlink(temp.constData());
            close_pty();
            fail(QStringLiteral("cannot publish %1").arg(link_path_), error);
        }
    }
    qCInfo(lc).noquote() << "serving on" << slave_name_
                         << (link_path_.isEmpty() ? QString() : QStringLiteral("as ") + link_path_);
}

void PtyPort::close_pty() {
    // Only our own link goes: another simulator may have taken the path over meanwhile.
    if (!link_path_.isEmpty() && !slave_name_.isEmpty() && link_target(link_path_) == slave_name_) {
        ::unlink(QFile::encodeName(link_path_).constData());
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

bool PtyPort::has_listener() const {
    if (master_ < 0) {
        return false;
    }
    // Linux reports a hang-up on the master for as long as no slave descriptor is open.
    pollfd p{master_, 0, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void PtyPort::unplug() {
    close_pty();
    qCInfo(lc).noquote() << "unplugged" << slave_name_;
}

void PtyPort::replug() { open_pty(); }

DevicePort::DevicePort(QString device, int baud) : device_(std::move(device)), baud_(baud) { replug(); }

DevicePort::~DevicePort() { unplug(); }

void DevicePort::unplug() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void DevicePort::replug() {
    const int fd = ::open(QFile::encodeName(device_).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(QStringLiteral("cannot open %1").arg(device_), errno);
    }
    try {
        configure_raw(fd, baud_, device_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    qCInfo(lc).noquote() << "serving on" << device_ << "at" << baud_ << "baud";
}

}  // namespace orvidane::mcu_sim
