/*
 * Gives the code under test timers that have no clock behind them. The factory makes one shared
 * State for a timer, enters it in a map under the timer's name and wraps it in a ManualTimer. That
 * timer writes to its State when it is started, stopped or destroyed, while fire() and the queries
 * reach the same State through the map. The factory's closure shares the map, so it can be used
 * even after the ManualTimers object it came from is gone.
 */
#include "support/manual_timers.h"

#include <gtest/gtest.h>

namespace orvidane::test {

namespace {

class ManualTimer : public LinkTimer {
public:
    explicit ManualTimer(std::shared_ptr<ManualTimers::State> state) : state_(std::move(state)) {}
    // A timer that is gone never fires again.
    ~ManualTimer() override {
        state_->active = false;
        state_->on_timeout = nullptr;
    }
    ManualTimer(const ManualTimer&) = delete;
    ManualTimer& operator=(const ManualTimer&) = delete;

    void start(std::chrono::milliseconds interval) override {
        state_->active = true;
        state_->interval = interval;
    }
    void stop() override { state_->active = false; }

private:
    std::shared_ptr<ManualTimers::State> state_;
};

}  // namespace

ManualTimers::ManualTimers() : timers_(std::make_shared<QMap<QString, std::shared_ptr<State>>>()) {}

LinkTimerFactory ManualTimers::factory() const {
    return [timers = timers_](QObject&, LinkTimerSpec spec) -> std::unique_ptr<LinkTimer> {
        auto state = std::make_shared<State>();
        state->repeating = spec.repeating;
        state->on_timeout = std::move(spec.on_timeout);
        // A second timer of the same name replaces the first in the map: lookups then find the
        // newer State, and the older timer goes on with a State that fire() no longer reaches.
        timers->insert(spec.name, state);
        return std::make_unique<ManualTimer>(state);
    };
}

bool ManualTimers::active(const QString& name) const {
    const std::shared_ptr<State> state = timers_->value(name);
    return state && state->active;
}

bool ManualTimers::repeating(const QString& name) const {
    const std::shared_ptr<State> state = timers_->value(name);
    EXPECT_TRUE(state) << "no timer " << name.toStdString();
    return state && state->repeating;
}

std::chrono::milliseconds ManualTimers::interval(const QString& name) const {
    const std::shared_ptr<State> state = timers_->value(name);
    EXPECT_TRUE(state) << "no timer " << name.toStdString();
    return state ? state->interval : std::chrono::milliseconds(0);
}

bool ManualTimers::fire(const QString& name) {
    const std::shared_ptr<State> state = timers_->value(name);
    if (!state || !state->active) {
        return false;
    }
    // Cleared before the callback runs, so that a start() made inside the timeout is not undone
    // here.
    if (!state->repeating) {
        state->active = false;
    }
    // A copy: the timeout may restart or destroy the timer.
    const std::function<void()> timeout = state->on_timeout;
    if (timeout) {
        timeout();
    }
    return true;
}

}  // namespace orvidane::test
