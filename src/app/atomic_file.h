#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace orvidane {

// A file that could not be written; what() names the file and the reason.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file at `path` with `bytes` so that a crash at any moment leaves either the old or the
// new content: a sibling temporary file is written, flushed to disk and renamed over the target, then
// the directory entry itself is made durable. Missing parent directories are created.
// Throws FileWriteError.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// Makes a rename or creation in `dir` durable. Best effort: returns false when it could not.
bool sync_directory(const QString& dir);

}  // namespace orvidane
