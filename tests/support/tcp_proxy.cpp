/*
 * Stands between a TCP client and a server's Unix socket, and breaks the line after a chosen
 * amount of traffic. The constructor binds a loopback port and starts a thread in run(), which
 * owns the connections and does the accepting, forwarding and cutting in one poll loop. The test
 * reaches that thread through atomics, the wake-up pipe and the offsets guarded by cuts_mutex_.
 * The destructor sets stopping_, writes to the pipe and joins the thread before it closes the
 * descriptors the loop polls.
 */
#include "support/tcp_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace orvidane::test {

namespace {

// One forwarded connection. close_pair() closes both ends together and sets them to -1, so a
// negative client marks a pair that is finished but still in the list.
struct Pair {
    int client = -1;
    int server = -1;
};

void close_pair(Pair& pair) {
    for (int* fd : {&pair.client, &pair.server}) {
        if (*fd >= 0) {
            ::shutdown(*fd, SHUT_RDWR);
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        // send() may take part of the data: if 40000 of 65536 bytes go out, the next turn sends
        // the remaining 25536. MSG_NOSIGNAL turns a closed peer into an error return, where a
        // SIGPIPE would end the whole test program.
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

int connect_unix(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TcpProxy::TcpProxy(const QString& target_socket_path) : target_(target_socket_path) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname() then
    // writes the chosen port into address.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_pipe_) != 0) {
        ADD_FAILURE() << "the proxy cannot listen";
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&TcpProxy::run, this);
}

TcpProxy::~TcpProxy() {
    stopping_ = true;
    if (wake_pipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {listener_, wake_pipe_[0], wake_pipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TcpProxy::cut_at(std::vector<long long> offsets) {
    const std::lock_guard<std::mutex> lock(cuts_mutex_);
    cut_offsets_ = std::move(offsets);
}

void TcpProxy::run() {
    std::vector<Pair> pairs;
    std::vector<char> buffer(1 << 16);
    while (!stopping_) {
        std::vector<pollfd> watched = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        for (const Pair& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        // The time limit brings the loop back to stopping_ at least every 100 ms when nothing
        // arrives.
        if (::poll(watched.data(), watched.size(), 100) <= 0) {
            continue;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connect_unix(target_) : -1;
            if (server < 0) {
                // The server is down: the connection is refused as the real one would be.
                if (client >= 0) {
                    ::close(client);
                }
            } else {
                pairs.push_back({client, server});
            }
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair& pair = pairs[i];
            const pollfd& from_client = watched[2 + 2 * i];
            const pollfd& from_server = watched[3 + 2 * i];
            for (const auto& [source, revents, target, towards_server] :
                 {std::tuple{pair.client, from_client.revents, pair.server, true},
                  std::tuple{pair.server, from_server.revents, pair.client, false}}) {
                // The first direction may have closed the pair, through an end of data or a cut.
                // The tuples hold copies of the descriptors taken before that, so pair.client is
                // what tells.
                if (pair.client < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t got = ::recv(source, buffer.data(), buffer.size(), 0);
                // When one side has finished or fails, both are closed: a half-open connection is
                // not kept.
                if (got <= 0 || !write_all(target, buffer.data(), got)) {
                    close_pair(pair);
                    continue;
                }
                if (towards_server) {
                    to_server_ += got;
                    const std::lock_guard<std::mutex> lock(cuts_mutex_);
                    // The bytes have already been forwarded, so a cut falls at the end of the
                    // chunk that reaches the offset. One chunk uses up one offset: with 1000 and
                    // 1500 set, a chunk that takes the total from 900 to 2000 cuts for 1000, and
                    // the next chunk cuts for 1500.
                    if (!cut_offsets_.empty() && to_server_ >= cut_offsets_.front()) {
                        cut_offsets_.erase(cut_offsets_.begin());
                        for (Pair& open : pairs) {
                            if (open.client >= 0) {
                                close_pair(open);
                                // Counts connections, not offsets: a cut with three pairs open
                                // adds 3.
                                ++cuts_;
                            }
                        }
                    }
                }
            }
        }
        // Finished pairs are dropped after the loop, because erasing inside it would shift the
        // later pairs against their entries in watched.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.client < 0; }),
                    pairs.end());
    }
    for (Pair& pair : pairs) {
        close_pair(pair);
    }
}

}  // namespace orvidane::test
