#include "serial/receive_pump.h"

#include "base/thread_name.h"

#include <QLoggingCategory>

#include <algorithm>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "receive_pump")

// Most bytes asked for in one read.
constexpr qint64 MAX_READ_CHUNK = 16384;
// Longest wait of the pump in the operating system before it looks at its halt flag again.
constexpr std::chrono::milliseconds PUMP_WAIT{50};

}  // namespace

ReceivePump::ReceivePump(std::shared_ptr<SerialPortIo> ser, std::shared_ptr<HashFrameBuffer> buffer,
                         std::shared_ptr<std::atomic<bool>> halt, std::shared_ptr<std::mutex> io_lock)
    : ser_(std::move(ser)),
      buffer_(std::move(buffer)),
      halt_(std::move(halt)),
      io_lock_(std::move(io_lock)) {}

ReceivePump::~ReceivePump() {
    std::lock_guard guard(thread_lock_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ReceivePump::start() {
    std::lock_guard guard(thread_lock_);
    {
        std::lock_guard state_guard(state_->lock);
        state_->running = true;
    }
    thread_ = std::thread([ser = ser_, buffer = buffer_, halt = halt_, io = io_lock_, state = state_] {
        run(ser, buffer, halt, io);
        std::lock_guard state_guard(state->lock);
        state->running = false;
        state->ended_cond.notify_all();
    });
}

bool ReceivePump::is_alive() {
    std::lock_guard guard(state_->lock);
    return state_->running;
}

bool ReceivePump::join(std::chrono::nanoseconds timeout) {
    {
        std::unique_lock guard(state_->lock);
        if (!state_->ended_cond.wait_for(guard, timeout, [this] { return !state_->running; })) {
            return false;
        }
    }
    std::lock_guard guard(thread_lock_);
    if (thread_.joinable()) {
        thread_.join();
    }
    return true;
}

void ReceivePump::run(const std::shared_ptr<SerialPortIo>& ser,
                      const std::shared_ptr<HashFrameBuffer>& buffer,
                      const std::shared_ptr<std::atomic<bool>>& halt,
                      const std::shared_ptr<std::mutex>& io_lock) {
    set_current_thread_name("SerialRxPump");
    try {
        while (!*halt) {
            // Wait in the operating system, not holding the port lock, so an idle port costs no
            // processor time and a poll write never waits behind the pump.
            if (!ser->wait_readable(PUMP_WAIT)) {
                continue;
            }
            QByteArray chunk;
            {
                std::lock_guard guard(*io_lock);
                qint64 waiting = ser->bytes_waiting();
                if (waiting == 0) {
                    // Readable with nothing counted: a read surfaces a pending error.
                    chunk = ser->read(1);
                }
                while (waiting > 0) {
                    chunk += ser->read(std::min(waiting, MAX_READ_CHUNK));
                    waiting = *halt ? 0 : ser->bytes_waiting();
                }
            }
            buffer->feed(chunk);
        }
    } catch (const std::exception& error) {
        // The session is not told: the next poll write fails, or the silence watchdog restarts the
        // link. An end caused by the session's own stop is no failure.
        if (!*halt) {
            qCWarning(lc).noquote() << "receive pump ended:" << error.what();
        }
    }
}

}  // namespace orvidane
