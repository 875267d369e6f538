#pragma once

// The link supervisor's timers behind one seam: the program's are QTimers, a test's are fired by
// hand, so that no test waits out a delay or depends on how fast the machine is.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace orvidane {

class LinkTimer {
public:
    virtual ~LinkTimer() = default;
    // Starts the count afresh: the timeout comes `interval` from now and, for a repeating timer,
    // every `interval` after that until stopped.
    virtual void start(std::chrono::milliseconds interval) = 0;
    // No timeout comes until the next start.
    virtual void stop() = 0;
};

struct LinkTimerSpec {
    // Which of the supervisor's timers it is: watchdog_timer, reconnect_timer, connect_delay_timer.
    QString name;
    bool repeating = false;
    // Called on the owner's thread at each timeout.
    std::function<void()> on_timeout;
};

// Makes one of `owner`'s timers; its timeouts come on the owner's thread.
using LinkTimerFactory = std::function<std::unique_ptr<LinkTimer>(QObject& owner, LinkTimerSpec spec)>;

// A QTimer, child of `owner` and named as the spec says.
std::unique_ptr<LinkTimer> make_qt_link_timer(QObject& owner, LinkTimerSpec spec);

}  // namespace orvidane
