/*
 * Plays a scenario's steps one after the other over a SimPort, as a board that sends a line and
 * waits for a poll before the next. Waiting goes through pump(), which reads the port meanwhile
 * and hands the bytes to PollMatcher, or through idle() when there is no port to watch. Polls
 * found become credits that send_line() spends, and they show that someone is reading. A stop
 * request sets a flag and leaves a byte in a pipe that both waits watch, so they end at once and
 * run() returns false.
 */
#include "sim_engine.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace orvidane::mcu_sim {

namespace {

Q_LOGGING_CATEGORY(lc, "sim_engine")

// How often a port without a listener is looked at again: a monitor that opens it is heard
// within this time.
constexpr std::chrono::milliseconds IDLE_TICK{20};
// How long a write may wait for a peer that does not read before the rest is dropped, as a
// UART would drop it.
constexpr int WRITE_STALL_MS = 1000;
constexpr int READ_CHUNK = 4096;

// Used on the payload and on the received bytes alike, so a poll matches whatever line ending the
// peer adds, or none.
QByteArray without_line_breaks(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c != '\r' && c != '\n') {
            out.append(c);
        }
    }
    return out;
}

[[noreturn]] void fail(const char* what, int error) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

timespec to_timespec(std::chrono::nanoseconds d) {
    // A deadline may just have passed, and ppoll() rejects a negative time, so it is raised to
    // zero. 1.5 s becomes 1 second and 500000000 nanoseconds.
    const auto ns = std::max<std::chrono::nanoseconds::rep>(0, d.count());
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

PollMatcher::PollMatcher(const QByteArray& payload) : payload_(without_line_breaks(payload)) {
    // An empty payload would match at every position without moving forward, and the loop in
    // feed() would not end. One made of line breaks only is empty by now as well.
    if (payload_.isEmpty()) {
        throw std::runtime_error("the poll payload is empty");
    }
}

// Counts whole polls, also when one is split over two reads: with payload "ok", "o" gives 0 and a
// following "k" gives 1.
int PollMatcher::feed(const QByteArray& bytes) {
    tail_ += without_line_breaks(bytes);
    int count = 0;
    int from = 0;
    for (int at = tail_.indexOf(payload_); at >= 0; at = tail_.indexOf(payload_, from)) {
        ++count;
        from = at + payload_.size();
    }
    // Keeps what may be the start of the next poll, at most one byte less than the payload, and
    // nothing that was already counted. For "ok" and "okxo" the match ends at 2 and the limit is 4
    // - 1 = 3, so "o" stays.
    tail_ = tail_.mid(std::max(from, tail_.size() - (payload_.size() - 1)));
    return count;
}

QString format_summary(qint64 lines_sent, qint64 polls_received, qint64 ack_timeouts) {
    return QStringLiteral("mcu-sim summary: lines_sent=%1 polls_received=%2 ack_timeouts=%3")
        .arg(lines_sent)
        .arg(polls_received)
        .arg(ack_timeouts);
}

// The matcher reads settings_, since the parameter has been moved from by then. Members are
// initialised in declaration order, so settings_ has to be declared before matcher_.
SimEngine::SimEngine(SimPort& port, SimSettings settings)
    : port_(port), settings_(std::move(settings)), matcher_(settings_.poll_payload) {
    if (!settings_.record_path.isEmpty()) {
        record_.setFileName(settings_.record_path);
        if (!record_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw std::runtime_error(QStringLiteral("cannot write the record %1: %2")
                                         .arg(settings_.record_path, record_.errorString())
                                         .toStdString());
        }
    }
    // Non-blocking, because request_stop() writes to it from a signal handler and must not hang on
    // a full pipe.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail("cannot create the stop pipe", errno);
    }
}

SimEngine::~SimEngine() {
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void SimEngine::request_stop() {
    // Set before the byte is written, so a wait woken by the pipe finds the flag already up.
    stop_ = true;
    // The byte stays in the pipe, so every later wait sees the stop as well.
    const char byte = 's';
    // The result can be ignored: if the pipe is full, it already holds bytes that wake the waits.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

SimEngine::Clock::time_point SimEngine::after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Returns true when the scenario and the linger time were played to the end and false after a
// stop; port and record failures are thrown. Line and pause times are board time and are divided
// by the speed, while silence and unplug last real seconds.
bool SimEngine::run(const Scenario& scenario) {
    for (const SimStep& step : scenario) {
        Wait result = Wait::Done;
        switch (step.kind) {
            case StepKind::Line:
                result = send_line(step);
                break;
            case StepKind::Raw:
                // Raw bytes wait for a reader as lines do, but they are not counted or recorded
                // and expect no poll.
                result = wait_for_reader();
                if (result != Wait::Stopped) {
                    _write(step.bytes);
                }
                break;
            case StepKind::Pause:
                result = pump(after(step.seconds / settings_.speed));
                break;
            case StepKind::Silence:
                qCInfo(lc) << "silent for" << step.seconds << "s";
                result = pump(after(step.seconds));
                break;
            case StepKind::Unplug:
                port_.unplug();
                // Half a poll received before the unplug must not be completed by bytes that come
                // after it.
                matcher_.reset();
                reader_unknown_ = true;
                result = idle(after(step.seconds));
                // After a stop the port is left unplugged, as the run ends here.
                if (result != Wait::Stopped) {
                    port_.replug();
                }
                break;
        }
        // The flag is tested as well, because a step that never had to wait reports Done even if a
        // stop came in meanwhile.
        if (result == Wait::Stopped || stop_) {
            return false;
        }
    }
    if (settings_.linger_sec > 0.0) {
        return pump(after(settings_.linger_sec)) != Wait::Stopped;
    }
    return true;
}

SimEngine::Wait SimEngine::send_line(const SimStep& step) {
    // The step's time passes before its line is sent: 2 s at speed 10 is a wait of 0.2 s.
    if (step.seconds > 0.0 && pump(after(step.seconds / settings_.speed)) == Wait::Stopped) {
        return Wait::Stopped;
    }
    if (wait_for_reader() == Wait::Stopped) {
        return Wait::Stopped;
    }
    _write(step.bytes + settings_.line_ending);
    // Counted even when _write() dropped the bytes for want of a listener.
    ++lines_sent_;
    qCDebug(lc) << "sent" << step.bytes;
    // A record that silently misses lines would make every comparison with it wrong.
    if (record_.isOpen() && (record_.write(step.bytes + '\n') < 0 || !record_.flush())) {
        throw std::runtime_error(QStringLiteral("cannot write the record %1: %2")
                                     .arg(settings_.record_path, record_.errorString())
                                     .toStdString());
    }
    // Polls are credited only while this is set. One that arrives between lines is counted as
    // received but does not release the next line.
    awaiting_ = true;
    const Wait result =
        credits_ > 0 ? Wait::Done : pump(after(settings_.ack_timeout_sec), [this] { return credits_ > 0; });
    awaiting_ = false;
    if (result == Wait::Stopped) {
        return result;
    }
    // One line uses one credit. If two polls come in during the same wait, the second is left over
    // and the next line does not wait at all.
    if (credits_ > 0) {
        --credits_;
    } else {
        ++ack_timeouts_;
        qCDebug(lc) << "no acknowledgement for" << step.bytes;
    }
    return Wait::Done;
}

SimEngine::Wait SimEngine::wait_for_reader() {
    if (!settings_.wait_for_poll || !reader_unknown_) {
        return Wait::Done;
    }
    qCInfo(lc) << "waiting for a poll before the next line";
    // There is no deadline, so only a poll or a stop ends this wait.
    return pump(std::nullopt, [this] { return !reader_unknown_; });
}

// Reads the port until done() holds, the deadline passes or a stop is requested, tested as stop,
// done, deadline. A condition met just as time runs out therefore still counts as Done.
SimEngine::Wait SimEngine::pump(std::optional<Clock::time_point> deadline,
                                const std::function<bool()>& done) {
    for (;;) {
        if (stop_) {
            return Wait::Stopped;
        }
        if (done && done()) {
            return Wait::Done;
        }
        const Clock::time_point now = Clock::now();
        if (deadline && now >= *deadline) {
            return Wait::TimedOut;
        }
        const int fd = port_.fd();
        if (fd < 0) {
            const Clock::time_point until = deadline ? std::min(*deadline, now + IDLE_TICK) : now + IDLE_TICK;
            if (idle(until) == Wait::Stopped) {
                return Wait::Stopped;
            }
            continue;
        }
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        timespec limit{};
        if (deadline) {
            limit = to_timespec(*deadline - now);
        }
        if (::ppoll(fds, 2, deadline ? &limit : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot wait for the port", errno);
        }
        // The byte is not read out, so the pipe stays readable for later waits.
        if (fds[0].revents != 0) {
            return Wait::Stopped;
        }
        bool listener = true;
        // Readable data goes before a hang-up, since a peer may have sent polls just before it
        // closed and both flags can be set together.
        if ((fds[1].revents & POLLIN) != 0) {
            listener = read_port();
        } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if (!port_.read_error_means_no_listener()) {
                throw std::runtime_error("the serial device hung up");
            }
            listener = false;
        }
        if (!listener) {
            reader_unknown_ = true;
            // Nobody has the terminal open: the master reports a hang-up until someone does.
            const Clock::time_point until = deadline ? std::min(*deadline, now + IDLE_TICK) : now + IDLE_TICK;
            if (idle(until) == Wait::Stopped) {
                return Wait::Stopped;
            }
        }
    }
}

// Watches the stop pipe alone, for times when the port has no descriptor or would report a hang-up
// at once. An interrupted wait goes round again with the time that is left.
SimEngine::Wait SimEngine::idle(Clock::time_point deadline) {
    for (;;) {
        if (stop_) {
            return Wait::Stopped;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return Wait::TimedOut;
        }
        pollfd wake{wake_[0], POLLIN, 0};
        const timespec limit = to_timespec(deadline - now);
        if (::ppoll(&wake, 1, &limit, nullptr) > 0) {
            return Wait::Stopped;
        }
    }
}

// Reads until nothing is waiting. Returns false when the peer has closed its end and true
// otherwise; a failing serial device throws.
bool SimEngine::read_port() {
    char buf[READ_CHUNK];
    for (;;) {
        const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
        if (n > 0) {
            const int polls = matcher_.feed(QByteArray(buf, static_cast<int>(n)));
            polls_received_ += polls;
            if (polls > 0) {
                reader_unknown_ = false;
            }
            if (awaiting_) {
                credits_ += polls;
            }
            continue;
        }
        // A raw terminal with no minimum count reads 0 when nothing is waiting.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // EIO: on a pseudo-terminal the peer has closed its end.
        if (port_.read_error_means_no_listener()) {
            return false;
        }
        fail("cannot read from the serial device", errno);
    }
}

// Output without a listener is dropped and the method returns normally, so the scenario goes on.
// reader_unknown_ is set so that, with wait_for_poll, the next line waits for a sign of life.
void SimEngine::_write(const QByteArray& bytes) {
    if (port_.fd() < 0 || !port_.has_listener()) {
        // Logged once for each stretch without a listener, not for every lost line.
        if (listener_) {
            qCInfo(lc) << "nobody has the port open: output is lost until someone does";
            listener_ = false;
        }
        reader_unknown_ = true;
        return;
    }
    listener_ = true;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(port_.fd(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{port_.fd(), POLLOUT, 0};
            // The limit starts afresh each time the peer makes room, so a slow reader loses
            // nothing as long as it keeps taking bytes.
            if (::poll(&out, 1, WRITE_STALL_MS) > 0 && (out.revents & POLLOUT) != 0) {
                continue;
            }
            qCWarning(lc) << "the peer does not read:" << bytes.size() - done << "bytes dropped";
            return;
        }
        if (port_.read_error_means_no_listener()) {
            return;  // the peer closed its end in the middle of the line
        }
        fail("cannot write to the serial device", errno);
    }
}

}  // namespace orvidane::mcu_sim
