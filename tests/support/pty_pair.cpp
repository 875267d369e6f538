/*
 * Plays the device at the far end of a serial line through a pseudo-terminal. The constructor
 * opens both ends, makes the line raw and starts a reader thread, which collects what arrives at
 * the master, notes the time of each poll it finds and writes the next queued answer. The test's
 * calls share polls, answers and times with that thread under lock_, and changed_ wakes
 * wait_for_polls(). hang_up() ends the thread through the wake_ pipe before it closes the two
 * ends.
 */
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orvidane::test {

PtyPair::PtyPair(QByteArray poll) : poll_(std::move(poll)) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    // Raw from the start, so nothing the peer writes before the port is opened gets echoed back.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (::pipe(wake_) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    }
    port_path_ = QString::fromLocal8Bit(name);
    reader_ = std::thread([this] { run(); });
}

PtyPair::~PtyPair() {
    hang_up();
    if (wake_[1] >= 0) {
        ::close(wake_[1]);
    }
    if (wake_[0] >= 0) {
        ::close(wake_[0]);
    }
}

termios PtyPair::line_settings() const {
    termios tio{};
    EXPECT_EQ(::tcgetattr(slave_, &tio), 0) << std::strerror(errno);
    return tio;
}

bool PtyPair::held_exclusively() const {
    int exclusive = 0;
    EXPECT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    return exclusive != 0;
}

void PtyPair::send(const QByteArray& bytes) {
    // The lock keeps these bytes from mixing with an answer that the reader thread writes, and
    // keeps hang_up() from closing master_ in between.
    std::lock_guard guard(lock_);
    if (master_ >= 0) {
        EXPECT_EQ(::write(master_, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
}

void PtyPair::answer_polls_with(const std::vector<QByteArray>& lines) {
    std::lock_guard guard(lock_);
    answers_.insert(answers_.end(), lines.begin(), lines.end());
}

int PtyPair::poll_count() const {
    std::lock_guard guard(lock_);
    return int(polls_.size());
}

std::vector<PtyPair::Clock::time_point> PtyPair::poll_times() const {
    std::lock_guard guard(lock_);
    return polls_;
}

std::vector<PtyPair::Clock::time_point> PtyPair::answer_times() const {
    std::lock_guard guard(lock_);
    return answered_;
}

bool PtyPair::wait_for_polls(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    // count is a total since the pair was made, not a number of new polls: after three polls,
    // waiting for one more takes count 4. Polls that have already arrived satisfy the wait at
    // once.
    return changed_.wait_for(guard, timeout, [&] { return int(polls_.size()) >= count; });
}

void PtyPair::hang_up() {
    if (wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
    }
    // The byte written above ends the thread's endless poll(). The join must come before lock_ is
    // taken, since run() needs that lock to store what it has read and the two would wait for each
    // other. A second call, as from the destructor, finds no thread and descriptors of -1.
    if (reader_.joinable()) {
        reader_.join();
    }
    std::lock_guard guard(lock_);
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

void PtyPair::run() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL))) {
            return;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        char bytes[4096];
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        if (got <= 0) {
            return;
        }
        const auto now = Clock::now();
        std::lock_guard guard(lock_);
        received_.append(bytes, int(got));
        int found = 0;
        // A read need not match a poll: with "ok" as the poll, reading "o" and then "kok" finds
        // none the first time and two the second, both stamped with the second read's time. An
        // unfinished rest stays in received_.
        while ((found = received_.indexOf(poll_)) >= 0) {
            received_.remove(0, found + poll_.size());
            polls_.push_back(now);
            if (!answers_.empty()) {
                const QByteArray line = answers_.front();
                answers_.pop_front();
                EXPECT_EQ(::write(master_, line.constData(), size_t(line.size())), line.size());
                answered_.push_back(Clock::now());
            }
        }
        changed_.notify_all();
    }
}

}  // namespace orvidane::test
