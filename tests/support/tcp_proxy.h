#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace orvidane::test {

// A TCP port on the loopback that forwards each connection to a Unix socket (a server's), and that
// the test can cut: the network between a monitor and its archive, failing on request.
class TcpProxy {
public:
    explicit TcpProxy(const QString& target_socket_path);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    // Cuts every open connection, both ways, each time the bytes sent towards the server since the
    // proxy started pass one of `offsets` (ascending).
    void cut_at(std::vector<long long> offsets);
    // How many connections have been cut so far.
    int cuts() const { return cuts_; }
    // Bytes forwarded towards the server so far.
    long long bytes_to_server() const { return to_server_; }

private:
    void run();

    QString target_;
    int listener_ = -1;
    int port_ = 0;
    int wake_pipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex cuts_mutex_;
    std::vector<long long> cut_offsets_;
    std::atomic<long long> to_server_{0};
    std::atomic<int> cuts_{0};
    std::thread thread_;
};

}  // namespace orvidane::test
