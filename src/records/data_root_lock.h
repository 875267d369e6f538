#pragma once

#include <QLockFile>
#include <QString>

namespace orvidane {

// One monitor per data root: a lock file in the data root, held for as long as a monitor records
// there, so that a second monitor (its own settings, the same data root) never recovers, writes or
// renames the first one's cycle files. A lock whose process has gone is taken over.
class DataRootLock {
public:
    explicit DataRootLock(const QString& data_root);
    DataRootLock(const DataRootLock&) = delete;
    DataRootLock& operator=(const DataRootLock&) = delete;

    // False only while another live process holds the lock. A data root where no lock file can be
    // made is not refused: its cycle files fail on their own, and say so.
    bool acquire();

private:
    QString data_root_;
    QLockFile lock_;
};

// "{data_root}/records.lock".
QString data_root_lock_path(const QString& data_root);

}  // namespace orvidane
