#include "app/atomic_file.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace orvidane {

bool sync_directory(const QString& dir) {
    // A rename is only durable once the directory that holds the entry has been synced.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace orvidane
