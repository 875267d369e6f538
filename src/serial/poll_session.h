#pragma once

#include "serial/frame_buffer.h"
#include "serial/serial_port_io.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvidane {

class ReceivePump;

// Idle poll interval, in seconds as the settings give it, when the caller gives none.
constexpr double DEFAULT_POLL_INTERVAL_SEC = 2.0;
// Longest wait for a line before the poll is sent again: below the board's own 5 s.
constexpr std::chrono::milliseconds MCU_ACK_TIMEOUT{4000};
// Wait for each further line of a backlog.
constexpr std::chrono::milliseconds BACKLOG_OK_WAIT{250};
// Longest time a poll may take to leave the port: a board that stops reading (a hung adapter, a
// peer that never drains) fails the poll instead of holding the link. A 100-byte poll takes 0.83 s
// at 1200 baud.
constexpr std::chrono::milliseconds POLL_WRITE_TIMEOUT{2000};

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
    // Writes and drains the poll within POLL_WRITE_TIMEOUT; throws SerialPortError otherwise.
    void write_ok(const QByteArray& payload);
    std::optional<QString> wait_next_frame(std::function<bool()> should_stop = {},
                                           std::optional<std::chrono::nanoseconds> timeout = {});
    // Returns when stopped; a failed poll write propagates. Errors of on_line are swallowed. The
    // interval is the configured poll interval in seconds, raised to the settings' minimum.
    void run_continuous_ok(const QByteArray& payload, const std::function<bool()>& should_stop,
                           const std::function<void(const QString&)>& on_line,
                           double poll_interval_sec = DEFAULT_POLL_INTERVAL_SEC);

private:
    friend struct SerialHandshakeSessionProbe;

    bool stopped(const std::function<bool()>& should_stop) const;
    void hand_on(const std::function<void(const QString&)>& on_line, const QString& frame);

    std::shared_ptr<SerialPortIo> ser_;
    std::shared_ptr<HashFrameBuffer> buffer_ = std::make_shared<HashFrameBuffer>();
    std::shared_ptr<std::atomic<bool>> pump_halt_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex pump_lock_;  // guards pump_ and forgotten_, not the pump's work
    std::shared_ptr<ReceivePump> pump_;
    // Pumps that did not end within a stop's limit: joined when the session goes, after the owner
    // has closed the port, so no thread outlives the session unnoticed.
    std::vector<std::shared_ptr<ReceivePump>> forgotten_;
    std::shared_ptr<std::mutex> io_lock_ = std::make_shared<std::mutex>();
};

}  // namespace orvidane
