#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <termios.h>
#include <thread>
#include <vector>

namespace orvidane::test {

// A pseudo-terminal whose slave side plays the board's port, with a scripted peer on the master
// side: it counts the polls it receives and writes lines when told to, or one line per poll.
class PtyPair {
public:
    using Clock = std::chrono::steady_clock;

    explicit PtyPair(QByteArray poll = QByteArrayLiteral("ok"));
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The device to open as the serial port.
    QString port_path() const { return port_path_; }
    // The port's line settings, read through the pair's own descriptor of the device (which a port
    // held exclusively does not lock out).
    termios line_settings() const;
    // Whether the port is held exclusively (TIOCEXCL) by whoever opened it.
    bool held_exclusively() const;

    // Writes bytes towards the port now.
    void send(const QByteArray& bytes);
    // Behaves like the board: each poll received releases the next of these lines at once.
    void answer_polls_with(const std::vector<QByteArray>& lines);

    int poll_count() const;
    std::vector<Clock::time_point> poll_times() const;
    // Time each answered line was written, for lines released by answer_polls_with.
    std::vector<Clock::time_point> answer_times() const;
    // Waits until at least count polls have arrived; false on timeout.
    bool wait_for_polls(int count, std::chrono::milliseconds timeout) const;

    // Closes the master side: the port sees the line hang up, as when an adapter is pulled.
    void hang_up();

private:
    void run();

    QByteArray poll_;
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    QString port_path_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    QByteArray received_;
    std::vector<Clock::time_point> polls_;
    std::deque<QByteArray> answers_;
    std::vector<Clock::time_point> answered_;
    std::thread reader_;
};

}  // namespace orvidane::test
