/*
 * Polls the board and hands each received line to a handler. The receive pump fills a shared
 * buffer on its own thread, while run_continuous_ok on the caller's thread writes a poll, waits
 * for a frame and polls again when none comes. start() has to run first, because the pump it
 * creates fills the buffer, and after stop() the halt flag ends the loop until the next start().
 */
#include "serial/poll_session.h"

#include "base/poll_interval.h"
#include "serial/poll_session_p.h"
#include "serial/receive_pump.h"

#include <QLoggingCategory>

#include <algorithm>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "poll_session")

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds PUMP_JOIN_LIMIT{2};

}  // namespace

std::chrono::nanoseconds detail::silent_board_wait(double poll_interval_sec) {
    // Bounded while still in seconds: an interval beyond the nanosecond range (a settings file may
    // hold 1e300) would not survive the conversion.
    const std::chrono::duration<double> wait = std::min<std::chrono::duration<double>>(
        std::chrono::duration<double>(clamp_poll_interval(poll_interval_sec)), MCU_ACK_TIMEOUT);
    // A configured interval of 10 s gives a wait of 4 s.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
}

SerialHandshakeSession::SerialHandshakeSession(std::shared_ptr<SerialPortIo> ser) : ser_(std::move(ser)) {}

SerialHandshakeSession::~SerialHandshakeSession() {
    *pump_halt_ = true;
    buffer_->wake_waiters();
    // The members' destructors join the pumps.
}

void SerialHandshakeSession::start() {
    std::lock_guard guard(pump_lock_);
    // A running pump is left alone; one that ended on a port error is replaced.
    if (pump_ && pump_->is_alive()) {
        return;
    }
    *pump_halt_ = false;
    buffer_->clear();
    try {
        ser_->discard_input();
    } catch (const SerialPortError& error) {
        qCDebug(lc) << "could not discard pending input:" << error.what();
    }
    pump_ = std::make_shared<ReceivePump>(ser_, buffer_, pump_halt_, io_lock_);
    pump_->start();
}

void SerialHandshakeSession::stop() {
    *pump_halt_ = true;
    // After the halt flag, so the pump takes the cancelled wait for the stop it is.
    ser_->cancel();
    buffer_->wake_waiters();
    std::shared_ptr<ReceivePump> pump;
    {
        // The lock covers just the copy, so the join of up to 2 s does not hold up start() or
        // another stop().
        std::lock_guard guard(pump_lock_);
        pump = pump_;
    }
    if (!pump) {
        return;
    }
    const bool ended = pump->join(PUMP_JOIN_LIMIT);
    if (!ended) {
        qCWarning(lc) << "receive pump did not end in time; it ends when the port is closed";
    }
    std::lock_guard guard(pump_lock_);
    // Another stop() or start() may have changed pump_ during the join. An unfinished pump is kept
    // in forgotten_, since dropping its last reference here would join it without a time limit.
    if (pump_ == pump) {
        if (!ended) {
            forgotten_.push_back(pump);
        }
        pump_.reset();
    }
}

void SerialHandshakeSession::write_ok(const QByteArray& payload) {
    // Taken before the lock, so waiting for the pump's read counts: 0.3 s there leaves 1.7 s to
    // write and drain.
    const SerialPortIo::Deadline deadline = Clock::now() + POLL_WRITE_TIMEOUT;
    std::lock_guard guard(*io_lock_);
    ser_->write(payload, deadline);
    ser_->flush(deadline);
}

std::optional<QString> SerialHandshakeSession::wait_next_frame(
    std::function<bool()> should_stop, std::optional<std::chrono::nanoseconds> timeout) {
    // The halt flag joins the caller's test, so stop() also ends a wait that was given no test.
    return buffer_->wait_frame([this, should_stop = std::move(should_stop)] { return stopped(should_stop); },
                               timeout);
}

void SerialHandshakeSession::run_continuous_ok(const QByteArray& payload,
                                               const std::function<bool()>& should_stop,
                                               const std::function<void(const QString&)>& on_line,
                                               double poll_interval_sec) {
    const std::chrono::nanoseconds ack_retry = detail::silent_board_wait(poll_interval_sec);

    while (!stopped(should_stop)) {
        write_ok(payload);
        const std::optional<QString> frame = wait_next_frame(should_stop, ack_retry);
        if (!frame) {
            continue;
        }
        hand_on(on_line, *frame);
        // Lines that are already here each get a poll of their own, so the board is never left
        // waiting for the acknowledgement of a line that has been received.
        while (!stopped(should_stop) && buffer_->pending_count() > 0) {
            // When three lines follow one poll, this loop writes two more polls, one before each
            // remaining line is taken.
            write_ok(payload);
            const std::optional<QString> next = wait_next_frame(should_stop, BACKLOG_OK_WAIT);
            if (!next) {
                break;
            }
            hand_on(on_line, *next);
        }
    }
}

bool SerialHandshakeSession::stopped(const std::function<bool()>& should_stop) const {
    return *pump_halt_ || (should_stop && should_stop());
}

void SerialHandshakeSession::hand_on(const std::function<void(const QString&)>& on_line,
                                     const QString& frame) {
    try {
        // Exceptions not derived from std::exception pass through and end the poll loop.
        on_line(frame);
    } catch (const std::exception& error) {
        qCWarning(lc) << "line handler failed:" << error.what();
    }
}

}  // namespace orvidane
