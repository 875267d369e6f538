#include "archive/archive_connection_p.h"

#include <winsock2.h>

namespace orvidane::detail {

SocketWait wait_socket(int socket, bool or_write, std::chrono::milliseconds timeout) {
    WSAPOLLFD entry{};
    // libpq hands out the SOCKET as an int.
    entry.fd = SOCKET(socket);
    entry.events = short(POLLRDNORM | (or_write ? POLLWRNORM : 0));
    const int got = WSAPoll(&entry, 1, INT(timeout.count()));
    if (got == SOCKET_ERROR) {
        return SocketWait::FAILED;
    }
    return got == 0 ? SocketWait::TIMED_OUT : SocketWait::READY;
}

}  // namespace orvidane::detail
