#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace orvidane {

// Cuts received bytes into device lines (frames) for one consumer. Thread-safe. Text that runs past
// 4096 characters without a line end is dropped up to the next line break or '#', so only whole
// lines are ever framed.
class HashFrameBuffer {
public:
    HashFrameBuffer() = default;
    HashFrameBuffer(const HashFrameBuffer&) = delete;
    HashFrameBuffer& operator=(const HashFrameBuffer&) = delete;

    void feed(const QByteArray& data);
    std::optional<QString> try_pop_frame();
    int pending_count();
    // A queued frame is returned before the stop test or the deadline is looked at. The stop test
    // runs with the buffer locked and must not call back into it. No timeout waits until a frame
    // comes or the stop test says so.
    std::optional<QString> wait_frame(std::function<bool()> should_stop = {},
                                      std::optional<std::chrono::nanoseconds> timeout = {});
    void clear();
    // Wakes every waiter so that it looks at its stop test now.
    void wake_waiters();

    // The pending text, for checks of the buffer's invariants.
    QString pending_text();

private:
    std::optional<QString> pop_locked();

    std::mutex lock_;
    std::condition_variable cond_;
    QString text_;
    // The start of a UTF-8 character whose other bytes have not arrived yet.
    QByteArray undecoded_;
    std::deque<QString> frames_;
    // Set when pending text ran past its cap and was dropped: the characters dropped so far, while
    // the rest of that line is dropped too.
    std::optional<qint64> dropped_;
};

}  // namespace orvidane
