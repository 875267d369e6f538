#include "archive/archive_connection_p.h"

#include <cerrno>
#include <poll.h>

namespace orvidane::detail {

SocketWait wait_socket(int socket, bool or_write, std::chrono::milliseconds timeout) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = short(POLLIN | (or_write ? POLLOUT : 0));
    const int got = ::poll(&entry, 1, int(timeout.count()));
    if (got < 0) {
        return errno == EINTR ? SocketWait::TIMED_OUT : SocketWait::FAILED;
    }
    // An error or a hang-up is for libpq to read and report.
    return got == 0 ? SocketWait::TIMED_OUT : SocketWait::READY;
}

}  // namespace orvidane::detail
