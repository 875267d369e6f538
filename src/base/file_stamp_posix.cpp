/*
 * Fills the stamp from a single stat() call; any failure of it, not only a missing file, gives
 * nothing.
 */
#include "base/file_stamp.h"

#include <QFile>

#include <sys/stat.h>

namespace orvidane {

std::optional<FileStamp> file_stamp(const QString& path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Nanoseconds are cut to whole milliseconds: 5 s and 1,999,999 ns give 5001.
    return FileStamp{qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec) / 1000000};
}

}  // namespace orvidane
