#pragma once

#include <chrono>

namespace orvidane::detail {

// What a wait on the connection's socket saw.
enum class SocketWait { READY, TIMED_OUT, FAILED };

// Waits until the socket can be read (or, with `or_write`, also written), at most `timeout`.
// Platform part: poll() on POSIX, WSAPoll() on Windows.
SocketWait wait_socket(int socket, bool or_write, std::chrono::milliseconds timeout);

}  // namespace orvidane::detail
