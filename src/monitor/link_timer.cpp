/*
 * Backs the LinkTimer interface with a QTimer that both the wrapper and the owner can delete,
 * whichever goes first.
 */
#include "monitor/link_timer.h"

#include <QPointer>
#include <QTimer>

namespace orvidane {

namespace {

class QtLinkTimer : public LinkTimer {
public:
    QtLinkTimer(QObject& owner, LinkTimerSpec spec) {
        auto* timer = new QTimer(&owner);
        timer->setObjectName(spec.name);
        timer->setSingleShot(!spec.repeating);
        // With the owner as context, the callback runs on its thread and is disconnected when it
        // is destroyed.
        QObject::connect(timer, &QTimer::timeout, &owner, std::move(spec.on_timeout));
        timer_ = timer;
    }
    // The owner deletes its children when it goes first.
    ~QtLinkTimer() override { delete timer_.data(); }

    QtLinkTimer(const QtLinkTimer&) = delete;
    QtLinkTimer& operator=(const QtLinkTimer&) = delete;

    void start(std::chrono::milliseconds interval) override { timer_->start(interval); }
    void stop() override { timer_->stop(); }

private:
    // Becomes null when the owner deletes the timer, making the destructor's delete harmless;
    // start and stop need it alive.
    QPointer<QTimer> timer_;
};

}  // namespace

std::unique_ptr<LinkTimer> make_qt_link_timer(QObject& owner, LinkTimerSpec spec) {
    return std::make_unique<QtLinkTimer>(owner, std::move(spec));
}

}  // namespace orvidane
