#pragma once

// Test access to what the receive pump has queued, so a test can wait until a line has been taken
// instead of sleeping on it.

#include "serial/poll_session.h"

namespace orvidane {

struct SerialHandshakeSessionProbe {
    static int pending_frames(SerialHandshakeSession& session) { return session.buffer_->pending_count(); }
};

}  // namespace orvidane
