#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent>

namespace orvidane {

// Runs `work` on Qt's global thread pool and hands its result to `done` on `owner`'s thread, unless
// `owner` has gone by then. The job's watcher is a child of `owner` until the result is handed on.
template <typename Result, typename Work, typename Done>
void in_background(QObject* owner, Work work, Done done) {
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(work));
}

}  // namespace orvidane
