#pragma once

// Test access to the session's pace and to what the receive pump has queued, so that a test can
// wait until a line has been taken instead of sleeping on it.

#include "serial/poll_session.h"

#include <chrono>

namespace orvidane {

namespace detail {

// How long the session waits for a line after each poll of a silent board: the poll interval in
// seconds, raised to the settings' minimum and held at MCU_ACK_TIMEOUT.
std::chrono::nanoseconds silent_board_wait(double poll_interval_sec);

}  // namespace detail

struct SerialHandshakeSessionProbe {
    static int pending_frames(SerialHandshakeSession& session) { return session.buffer_->pending_count(); }
};

}  // namespace orvidane
