/*
 * Simulates a serial line in memory, so that tests can drive code written against SerialPortIo.
 * The test scripts a shared FakeSerialLine, while the ports from its factory read, write and wait
 * on that same object. One mutex on the line guards its state as well as the open and cancelled
 * flags of its ports, and one condition variable announces changes in both directions. Calls that
 * wait release the mutex meanwhile, which lets the test send bytes, release writes or cancel the
 * port from another thread.
 */
#include "support/fake_serial_port.h"

namespace orvidane::test {

class FakeSerialPort final : public SerialPortIo {
public:
    explicit FakeSerialPort(std::shared_ptr<FakeSerialLine> line) : line_(std::move(line)) {}

    void open(const QString& name, int) override {
        std::lock_guard guard(line_->lock_);
        // A failed open uses up one of the scripted failures and is not recorded in opened_, so
        // open_count counts successes.
        if (line_->failing_opens_ > 0) {
            --line_->failing_opens_;
            throw SerialPortError(line_->open_error_.toStdString());
        }
        line_->opened_.append(name);
        open_ = true;
        // Reopening clears an earlier cancel or close; otherwise the waiting calls would go on
        // failing.
        cancelled_ = false;
        line_->changed_.notify_all();
    }
    bool is_open() const override {
        std::lock_guard guard(line_->lock_);
        return open_;
    }
    qint64 bytes_waiting() override {
        std::lock_guard guard(line_->lock_);
        check();
        return line_->incoming_.size();
    }
    QByteArray read(qint64 max) override {
        std::lock_guard guard(line_->lock_);
        check();
        // Takes what is there, up to max, without waiting; an empty line gives an empty result.
        const QByteArray data = line_->incoming_.left(int(max));
        line_->incoming_.remove(0, data.size());
        return data;
    }
    void write(const QByteArray& bytes, Deadline deadline) override {
        std::unique_lock guard(line_->lock_);
        try {
            check(true);
            // Counted and announced before the wait, so a test in wait_for_stalled_write wakes
            // once this write is held.
            ++line_->stalled_writers_;
            line_->changed_.notify_all();
            // Passes at once unless writes are stalled. A cancel also ends the wait with true, so
            // taken does not yet mean that the write may go ahead.
            const bool taken =
                line_->changed_.wait_until(guard, deadline, [&] { return !line_->stalled_ || cancelled_; });
            --line_->stalled_writers_;
            if (!taken) {
                throw SerialPortError("Write timed out");
            }
            // The lock was released during the wait, so the port may have been cancelled, closed
            // or unplugged since the first check.
            check(true);
            if (!line_->write_error_.isEmpty()) {
                throw SerialPortError(line_->write_error_.toStdString());
            }
        } catch (const SerialPortError& error) {
            // Covers all the failures thrown above, from a closed port to a timeout, before
            // passing the same exception on.
            line_->write_failures_.append(QString::fromUtf8(error.what()));
            throw;
        }
        line_->writes_.append(bytes);
        line_->changed_.notify_all();
    }
    void flush(Deadline) override {
        std::lock_guard guard(line_->lock_);
        check(true);
    }
    void discard_input() override {
        std::lock_guard guard(line_->lock_);
        check();
        line_->incoming_.clear();
    }
    bool wait_readable(std::chrono::milliseconds timeout) override {
        std::unique_lock guard(line_->lock_);
        check(true);
        // Unplugging and cancelling end the wait early, and the check after it turns them into
        // exceptions. A plain timeout returns false.
        line_->changed_.wait_for(
            guard, timeout, [&] { return !line_->incoming_.isEmpty() || line_->unplugged_ || cancelled_; });
        check(true);
        return !line_->incoming_.isEmpty();
    }
    void cancel() override {
        std::lock_guard guard(line_->lock_);
        cancelled_ = true;
        line_->changed_.notify_all();
    }
    void close() override {
        std::lock_guard guard(line_->lock_);
        cancelled_ = true;
        // Closing twice counts once. The cancelled flag set above wakes a stalled write or a
        // waiting reader in either case.
        if (open_) {
            open_ = false;
            ++line_->closes_;
        }
        line_->changed_.notify_all();
    }

private:
    // Called with the line locked. Waiting calls also fail once the port is cancelled.
    void check(bool waits = false) const {
        // Tested first, so a call interrupted by close reports a port that is not open rather than
        // a cancelled one.
        if (!open_) {
            throw SerialPortError("Port is not open");
        }
        if (waits && cancelled_) {
            throw SerialPortError("Port I/O cancelled");
        }
        if (line_->unplugged_) {
            throw SerialPortError("Device disconnected");
        }
    }

    std::shared_ptr<FakeSerialLine> line_;
    bool open_ = false;
    bool cancelled_ = false;
};

SerialPortFactory FakeSerialLine::factory() {
    // The line must already be owned by a shared_ptr, or shared_from_this throws. The factory and
    // its ports hold a share, so the line outlives them.
    std::shared_ptr<FakeSerialLine> self = shared_from_this();
    return [self] { return std::make_unique<FakeSerialPort>(self); };
}

void FakeSerialLine::fail_opens(int count, const QString& error) {
    std::lock_guard guard(lock_);
    // Replaces a count left from an earlier call instead of adding to it.
    failing_opens_ = count;
    open_error_ = error;
}

void FakeSerialLine::fail_writes(const QString& error) {
    std::lock_guard guard(lock_);
    write_error_ = error;
}

void FakeSerialLine::stall_writes() {
    std::lock_guard guard(lock_);
    stalled_ = true;
}

void FakeSerialLine::release_writes() {
    std::lock_guard guard(lock_);
    stalled_ = false;
    // Without this, held writes would sleep on until their deadline.
    changed_.notify_all();
}

void FakeSerialLine::unplug() {
    std::lock_guard guard(lock_);
    unplugged_ = true;
    changed_.notify_all();
}

void FakeSerialLine::send(const QByteArray& bytes) {
    std::lock_guard guard(lock_);
    incoming_.append(bytes);
    changed_.notify_all();
}

int FakeSerialLine::open_count() const {
    std::lock_guard guard(lock_);
    return opened_.size();
}

int FakeSerialLine::close_count() const {
    std::lock_guard guard(lock_);
    return closes_;
}

QList<QString> FakeSerialLine::opened_names() const {
    std::lock_guard guard(lock_);
    return opened_;
}

QList<QByteArray> FakeSerialLine::writes() const {
    std::lock_guard guard(lock_);
    return writes_;
}

QList<QString> FakeSerialLine::write_failures() const {
    std::lock_guard guard(lock_);
    return write_failures_;
}

bool FakeSerialLine::wait_for_stalled_write(int timeout_ms) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return stalled_ && stalled_writers_ > 0; });
}

bool FakeSerialLine::wait_for_writes(int count, int timeout_ms) const {
    std::unique_lock guard(lock_);
    // Counts the successful writes since the line was created, not since this call: with two
    // already made, waiting for two returns at once.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return writes_.size() >= count; });
}

}  // namespace orvidane::test
