#include "app/stop_requests.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "stop_requests")

// The self-pipe: the handler writes one byte to [0], the event loop reads it from [1].
int pipe_[2] = {-1, -1};
QSocketNotifier* notifier_ = nullptr;
constexpr int SIGNALS[] = {SIGINT, SIGTERM};

void on_signal(int) {
    const int saved_errno = errno;
    const char byte = 1;
    // Nothing else is allowed here; a full pipe already holds a pending request.
    [[maybe_unused]] const ssize_t written = ::write(pipe_[0], &byte, 1);
    errno = saved_errno;
}

}  // namespace

StopRequests::StopRequests(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipe_) != 0) {
        qCCritical(lc) << "Cannot create the stop-request pipe; SIGINT and SIGTERM end the process at once.";
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(pipe_[1], bytes, sizeof bytes) > 0) {
        }
        emit requested();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : SIGNALS) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

StopRequests::~StopRequests() {
    if (pipe_[0] < 0) {
        return;
    }
    for (const int signal_number : SIGNALS) {
        std::signal(signal_number, SIG_DFL);
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
}

}  // namespace orvidane
