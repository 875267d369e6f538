#pragma once

#include "sim_port.h"
#include "sim_scenario.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace orvidane::mcu_sim {

struct SimSettings {
    QByteArray poll_payload = QByteArrayLiteral("ok");
    double ack_timeout_sec = 5.0;  // the board's own wait for an acknowledgement
    double speed = 1.0;            // simulated seconds per real second
    QByteArray line_ending = QByteArrayLiteral("\r\n");
    // Print nothing until a poll shows that someone reads: at the start, after an unplug and
    // whenever the port was seen without a listener, so a monitor that opens late misses nothing.
    bool wait_for_poll = false;
    double linger_sec = 0.0;  // keep the port open this long after the last step
    QString record_path;      // every line sent, one per line; empty: no record
};

// Counts poll payloads in the received byte stream. CR and LF are ignored wherever they
// appear, so "ok", "ok\r\n" and "o\nk" are one poll each, and "okok" is two.
class PollMatcher {
public:
    // Throws std::runtime_error when the payload holds nothing but CR and LF.
    explicit PollMatcher(const QByteArray& payload);
    int feed(const QByteArray& bytes);
    void reset() { tail_.clear(); }

private:
    QByteArray payload_;
    QByteArray tail_;  // the start of a payload that may complete with the next bytes
};

// The one-line summary, in a fixed format that scripts parse.
QString format_summary(qint64 lines_sent, qint64 polls_received, qint64 ack_timeouts);

// Plays a scenario on a port the way the board does: one line, then wait for a poll (or the
// acknowledgement timeout), then the next. Runs on the calling thread.
class SimEngine {
public:
    // Throws std::runtime_error when the payload is unusable or the record cannot be written.
    SimEngine(SimPort& port, SimSettings settings);
    ~SimEngine();
    SimEngine(const SimEngine&) = delete;
    SimEngine& operator=(const SimEngine&) = delete;

    // True when the scenario (and the linger) ran to the end, false when stopped. Port
    // failures throw std::runtime_error.
    bool run(const Scenario& scenario);
    // Safe from any thread and from a signal handler; run() returns promptly.
    void request_stop();

    qint64 lines_sent() const { return lines_sent_; }
    qint64 polls_received() const { return polls_received_; }
    qint64 ack_timeouts() const { return ack_timeouts_; }
    QString summary() const { return format_summary(lines_sent_, polls_received_, ack_timeouts_); }

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Done, TimedOut, Stopped };

    // With wait_for_poll: waits until a poll has come since the port was last seen unread.
    Wait wait_for_reader();
    // Reads polls until `done` holds, the deadline passes or a stop is requested.
    Wait pump(std::optional<Clock::time_point> deadline, const std::function<bool()>& done = {});
    // Waits without a port (unplugged, or nobody listening), only for a stop.
    Wait idle(Clock::time_point deadline);
    // Reads what is waiting; false when the port says nobody is there.
    bool read_port();
    void _write(const QByteArray& bytes);
    Wait send_line(const SimStep& step);
    static Clock::time_point after(double seconds);

    SimPort& port_;
    SimSettings settings_;
    PollMatcher matcher_;
    QFile record_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<qint64> lines_sent_{0};
    std::atomic<qint64> polls_received_{0};
    std::atomic<qint64> ack_timeouts_{0};
    qint64 credits_ = 0;          // polls that released no line yet
    bool awaiting_ = false;       // a line waits for its acknowledgement
    bool listener_ = true;        // for telling the user once when output starts to go nowhere
    bool reader_unknown_ = true;  // no poll since the start, an unplug or a port without listener
};

}  // namespace orvidane::mcu_sim
