#pragma once

#include "monitor/link_timer.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace orvidane::test {

// Timers that run only when the test fires them: what a supervisor made through factory() is
// looked up by its name.
class ManualTimers {
public:
    ManualTimers();

    LinkTimerFactory factory() const;

    // Whether the named timer has been made and is counting now.
    bool active(const QString& name) const;
    bool repeating(const QString& name) const;
    // Its interval at the last start; zero when it was never started.
    std::chrono::milliseconds interval(const QString& name) const;
    // Its timeout, as the event loop would deliver it when its interval has passed: a timer that is
    // not counting does nothing and false is returned; a single-shot timer stops first.
    bool fire(const QString& name);

    struct State {
        bool active = false;
        bool repeating = false;
        std::chrono::milliseconds interval{0};
        std::function<void()> on_timeout;
    };

private:
    std::shared_ptr<QMap<QString, std::shared_ptr<State>>> timers_;
};

}  // namespace orvidane::test
