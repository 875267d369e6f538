#pragma once

#include "serial/serial_port_io.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvidane::test {

// An in-memory serial line shared by a test and the ports it hands out, scriptable where real
// hardware cannot be: opens that fail, writes that fail or stall, an unplugged adapter.
class FakeSerialLine : public std::enable_shared_from_this<FakeSerialLine> {
public:
    // A factory whose ports all sit on this line.
    SerialPortFactory factory();

    // The next `count` opens fail with this text.
    void fail_opens(int count, const QString& error);
    // Every later write fails with this text.
    void fail_writes(const QString& error);
    // Writes block, as to a board that stopped reading, until release_writes(), their deadline
    // ("Write timed out"), or the port is cancelled or closed.
    void stall_writes();
    void release_writes();
    // Pulls the adapter: every operation on an open port fails.
    void unplug();
    // Bytes that the board sends.
    void send(const QByteArray& bytes);

    int open_count() const;
    int close_count() const;
    QList<QString> opened_names() const;
    QList<QByteArray> writes() const;
    // What each failed write threw, in order.
    QList<QString> write_failures() const;
    // Waits until a write is held by stall_writes(); false on timeout.
    bool wait_for_stalled_write(int timeout_ms) const;
    // Waits until at least count writes have been made; false on timeout.
    bool wait_for_writes(int count, int timeout_ms) const;

private:
    friend class FakeSerialPort;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int failing_opens_ = 0;
    QString open_error_;
    QString write_error_;
    bool stalled_ = false;
    bool unplugged_ = false;
    int closes_ = 0;
    QList<QString> opened_;
    QByteArray incoming_;
    QList<QByteArray> writes_;
    QList<QString> write_failures_;
    int stalled_writers_ = 0;
};

}  // namespace orvidane::test
