/*
 * Guards a data root with a lock file whose path is fixed at construction; acquire() makes the
 * directory, then tries the lock once without waiting.
 */
#include "records/data_root_lock.h"

#include "base/durable_file.h"

#include <QDir>
#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "data_root_lock")

}  // namespace

QString data_root_lock_path(const QString& data_root) {
    return QDir(data_root).filePath(QStringLiteral("records.lock"));
}

DataRootLock::DataRootLock(const QString& data_root)
    : data_root_(data_root), lock_(data_root_lock_path(data_root)) {
    // By age alone a long-running monitor's lock would count as stale.
    lock_.setStaleLockTime(0);
}

bool DataRootLock::acquire() {
    try {
        // The lock file needs its directory first. A failure here is only logged, because the lock
        // attempt below settles the outcome.
        make_directories(data_root_);
    } catch (const FileSystemError& error) {
        qCWarning(lc).noquote() << error.what();
    }
    if (lock_.tryLock(0)) {
        return true;
    }
    if (lock_.error() == QLockFile::LockFailedError) {
        return false;
    }
    qCWarning(lc).noquote() << "No lock file can be made in" << data_root_ << "; recording there unguarded.";
    return true;
}

}  // namespace orvidane
