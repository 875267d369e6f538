#pragma once

#include <QString>

#include <optional>

namespace orvidane {

// What tells a file's content has changed without reading it.
struct FileStamp {
    qint64 size = 0;
    qint64 modified_ms = 0;  // the last write, in milliseconds since 1970 (UTC)

    bool operator==(const FileStamp& other) const {
        return size == other.size && modified_ms == other.modified_ms;
    }
};

// The stamp of the file that `path` names, following a link as opening it would; nothing when there
// is no such file. One call to the file system, and no time-zone lookup: the C library asks for the
// zone again on each local date-time that Qt makes of a file time.
std::optional<FileStamp> file_stamp(const QString& path);

}  // namespace orvidane
