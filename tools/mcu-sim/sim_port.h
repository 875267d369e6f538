#pragma once

#include <QString>

namespace orvidane::mcu_sim {

// The board's end of the serial line. Failures throw std::runtime_error with the reason.
class SimPort {
public:
    virtual ~SimPort() = default;

    // The descriptor to read polls from and write lines to; -1 while unplugged.
    virtual int fd() const = 0;
    // False while nobody has the other end open: what the board prints then is lost.
    virtual bool has_listener() const = 0;
    // True when a read error means "nobody there" rather than a failure.
    virtual bool read_error_means_no_listener() const = 0;
    // Takes the port away from the peer (it sees an error or a hang-up) and offers it again.
    virtual void unplug() = 0;
    virtual void replug() = 0;
};

// A pseudo-terminal, raw, whose slave is published under a symbolic link. The link is
// replaced atomically, so a peer never sees it half made, and removed when the port goes.
class PtyPort final : public SimPort {
public:
    // An empty link path publishes nothing; the slave's own name is then the way in.
    PtyPort(QString link_path, int baud);
    ~PtyPort() override;
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int fd() const override { return master_; }
    bool has_listener() const override;
    bool read_error_means_no_listener() const override { return true; }
    void unplug() override;
    void replug() override;
    QString slave_name() const { return slave_name_; }

private:
    void open_pty();
    void close_pty();

    QString link_path_;
    int baud_;
    int master_ = -1;
    QString slave_name_;
};

// A real serial device, raw 8N1 at the given speed, no flow control.
class DevicePort final : public SimPort {
public:
    DevicePort(QString device, int baud);
    ~DevicePort() override;
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    int fd() const override { return fd_; }
    bool has_listener() const override { return fd_ >= 0; }
    bool read_error_means_no_listener() const override { return false; }
    // A device cannot be pulled out by software: it is closed and opened again instead.
    void unplug() override;
    void replug() override;

private:
    QString device_;
    int baud_;
    int fd_ = -1;
};

}  // namespace orvidane::mcu_sim
