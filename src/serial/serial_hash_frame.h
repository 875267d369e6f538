#pragma once

#include "serial/serial_port_io.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvidane {

// Most bytes asked for in one read.
constexpr qint64 MAX_READ_CHUNK = 16384;
// Idle poll interval when the caller gives none.
constexpr double DEFAULT_OK_WAIT_SEC = 2.0;
// Longest wait for a line before the poll is sent again: below the board's own 5 s.
constexpr double MCU_ACK_TIMEOUT_SEC = 4.0;
// Wait for each further line of a backlog.
constexpr double BACKLOG_OK_WAIT_SEC = 0.25;
// Longest time a poll may take to leave the port: a board that stops reading (a hung adapter, a
// peer that never drains) fails the poll instead of holding the link. A 100-byte poll takes 0.83 s
// at 1200 baud.
constexpr double POLL_WRITE_TIMEOUT_SEC = 2.0;
// Longest single sleep of a frame waiter: the stop test and the deadline are looked at again after
// it even when nobody wakes the waiter.
constexpr double WAIT_SLICE_SEC = 0.05;

// Cuts received bytes into device lines (frames) for one consumer. Thread-safe. Text that runs past
// 4096 characters without a line end is dropped up to the next line break or '#', so only whole
// lines are ever framed.
class HashFrameBuffer {
public:
    HashFrameBuffer() = default;
    HashFrameBuffer(const HashFrameBuffer&) = delete;
    HashFrameBuffer& operator=(const HashFrameBuffer&) = delete;

    void feed(const QByteArray& data);
    std::optional<QString> pop_frame_nowait();
    int pending_count();
    // A queued frame is returned before the stop test or the deadline is looked at. The stop test
    // runs with the buffer locked and must not call back into it.
    std::optional<QString> wait_frame(std::function<bool()> should_stop = {},
                                      std::optional<double> timeout_sec = {});
    void clear();
    // Wakes every waiter so that it looks at its stop test now.
    void wake_waiters();

    // The pending text, for checks of the buffer's invariants.
    QString pending_text();

private:
    std::mutex _lock;
    std::condition_variable _cond;
    QString _text;
    // The start of a UTF-8 character whose other bytes have not arrived yet.
    QByteArray _undecoded;
    std::deque<QString> _frames;
    // Set when pending text ran past its cap and was dropped: the characters dropped so far, while
    // the rest of that line is dropped too.
    std::optional<qint64> _dropped;
};

// The receive pump: takes bytes from the port as they arrive and feeds them to the frame buffer.
// The thread owns shares of everything it touches, so a pump that outlives a timed-out stop stays
// safe until it notices the halt flag or the closed port.
class SerialPumpThread {
public:
    SerialPumpThread(std::shared_ptr<SerialPortIo> ser, std::shared_ptr<HashFrameBuffer> buffer,
                     std::shared_ptr<std::atomic<bool>> stop_event, std::shared_ptr<std::mutex> io_lock);
    // Joins the thread. The owner halts the pump first and no longer writes to the port, so the
    // pump ends within one wait of the port (or at once on a closed one).
    ~SerialPumpThread();
    SerialPumpThread(const SerialPumpThread&) = delete;
    SerialPumpThread& operator=(const SerialPumpThread&) = delete;

    void start();
    bool is_alive();
    // Waits for the pump to end, at most timeout_sec; true when it has ended. Safe from several
    // threads at once.
    bool join(double timeout_sec);

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended_cond;
        bool running = false;
    };
    static void _run(std::shared_ptr<SerialPortIo> ser, std::shared_ptr<HashFrameBuffer> buffer,
                     std::shared_ptr<std::atomic<bool>> stop_event, std::shared_ptr<std::mutex> io_lock);

    std::shared_ptr<SerialPortIo> _ser;
    std::shared_ptr<HashFrameBuffer> _buffer;
    std::shared_ptr<std::atomic<bool>> _stop_event;
    std::shared_ptr<std::mutex> _io_lock;
    std::shared_ptr<State> _state = std::make_shared<State>();
    std::mutex _thread_lock;
    std::thread _thread;
};

// Paces the board on one open port: one poll per line, with a receive pump behind it.
class SerialHandshakeSession {
public:
    explicit SerialHandshakeSession(std::shared_ptr<SerialPortIo> ser);
    // Halts the pump and waits for every pump of this session to end.
    ~SerialHandshakeSession();
    SerialHandshakeSession(const SerialHandshakeSession&) = delete;
    SerialHandshakeSession& operator=(const SerialHandshakeSession&) = delete;

    void start();
    // Halts the pump, cancels the port's I/O (a poll write in progress fails at once; the owner
    // closes the port next), and waits for the pump at most 2 s. Safe from several threads at once.
    void stop();
    // Writes and drains the poll within POLL_WRITE_TIMEOUT_SEC; throws SerialPortError otherwise.
    void write_ok(const QByteArray& payload);
    std::optional<QString> wait_next_frame(std::function<bool()> should_stop = {},
                                           std::optional<double> timeout_sec = {});
    // Returns when stopped; a failed poll write propagates. Errors of on_line are swallowed.
    void run_continuous_ok(const QByteArray& payload, std::function<bool()> should_stop,
                           std::function<void(const QString&)> on_line,
                           std::optional<double> ok_repeat_sec = {});

private:
    bool _stopped(const std::function<bool()>& should_stop) const;
    void _hand_on(const std::function<void(const QString&)>& on_line, const QString& frame);

    std::shared_ptr<SerialPortIo> _ser;
    std::shared_ptr<HashFrameBuffer> _buffer = std::make_shared<HashFrameBuffer>();
    std::shared_ptr<std::atomic<bool>> _pump_halt = std::make_shared<std::atomic<bool>>(false);
    std::mutex _pump_lock;  // guards _pump and _forgotten, not the pump's work
    std::shared_ptr<SerialPumpThread> _pump;
    // Pumps that did not end within a stop's limit: joined when the session goes, after the owner
    // has closed the port, so no thread outlives the session unnoticed.
    std::vector<std::shared_ptr<SerialPumpThread>> _forgotten;
    std::shared_ptr<std::mutex> _io_lock = std::make_shared<std::mutex>();
};

// Internal to the module; here so that its tests can reach them.
namespace detail {

// Appends every accepted frame found in buf to out; returns the text still pending, uncapped.
QString extract_frames(const QString& buf, std::deque<QString>& out);

// Trims one candidate line and queues it when the acceptance filter takes it.
void queue_line(const QString& line, std::deque<QString>& out);

bool should_queue_frame(const QString& text);

}  // namespace detail

}  // namespace orvidane
