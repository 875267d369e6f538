#pragma once

#include "serial/frame_buffer.h"
#include "serial/serial_port_io.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvidane {

// The receive pump: takes bytes from the port as they arrive and feeds them to the frame buffer.
// The thread owns shares of everything it touches, so a pump that outlives a timed-out stop stays
// safe until it notices the halt flag or the closed port.
class ReceivePump {
public:
    ReceivePump(std::shared_ptr<SerialPortIo> ser, std::shared_ptr<HashFrameBuffer> buffer,
                std::shared_ptr<std::atomic<bool>> halt, std::shared_ptr<std::mutex> io_lock);
    // Joins the thread. The owner halts the pump first and no longer writes to the port, so the
    // pump ends within one wait of the port (or at once on a closed one).
    ~ReceivePump();
    ReceivePump(const ReceivePump&) = delete;
    ReceivePump& operator=(const ReceivePump&) = delete;

    void start();
    bool is_alive();
    // Waits for the pump to end, at most the given time; true when it has ended. Safe from several
    // threads at once.
    bool join(std::chrono::nanoseconds timeout);

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended_cond;
        bool running = false;
    };
    static void run(const std::shared_ptr<SerialPortIo>& ser, const std::shared_ptr<HashFrameBuffer>& buffer,
                    const std::shared_ptr<std::atomic<bool>>& halt,
                    const std::shared_ptr<std::mutex>& io_lock);

    std::shared_ptr<SerialPortIo> ser_;
    std::shared_ptr<HashFrameBuffer> buffer_;
    std::shared_ptr<std::atomic<bool>> halt_;
    std::shared_ptr<std::mutex> io_lock_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::mutex thread_lock_;
    std::thread thread_;
};

}  // namespace orvidane
