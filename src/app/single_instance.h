#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

namespace orvidane {

// Marks the running copy of the program, so that only one copy ever talks to the board.
inline const QString SINGLE_INSTANCE_KEY = QStringLiteral("Orvidane");

// The key of a copy that keeps its records in a data root of its own, named on its command line: one
// copy runs per such data root, beside the copy that uses the settings.
QString data_root_instance_key(const QString& data_root);

// Held for the life of the process by the copy that runs: a lock file in the default data root (the
// guard itself; a crashed copy's lock is stale and taken over) and the local server named by the key,
// listening for the current user only.
class SingleInstance {
public:
    // The guard of this copy, or nothing when another copy holds it.
    static std::unique_ptr<SingleInstance> acquire(const QString& key = SINGLE_INSTANCE_KEY);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Listening unless the operating system refused the name; the lock holds either way.
    const QLocalServer& server() const { return server_; }

    // Calls `bring_forward` (on this thread, from its event loop) each time another start of the
    // program finds this copy running: the user asked for the program, and it is this one.
    void on_second_start(std::function<void()> bring_forward);

private:
    explicit SingleInstance(const QString& lock_path);

    QLockFile lock_;
    QLocalServer server_;
};

// Where the lock file of the key lives: the default data root.
QString single_instance_lock_path(const QString& key = SINGLE_INSTANCE_KEY);

}  // namespace orvidane
