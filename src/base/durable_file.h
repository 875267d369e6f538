#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace orvidane {

// A file-system operation failed; the text names the operation, the path and the system's reason.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString& action, const QString& path, const QString& reason)
        : std::runtime_error(QStringLiteral("%1 %2: %3").arg(action, path, reason).toStdString()) {}
};

// A file whose writes go straight to the operating system (no buffer in the process), so every
// completed write survives a crash of the program; sync() also makes it survive a power cut.
class DurableFile {
public:
    DurableFile() = default;
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Creates the file, or truncates an existing one, for writing.
    void create(const QString& path);
    // Opens an existing file for writing at its end.
    void open_for_append(const QString& path);
    bool is_open() const { return _handle != CLOSED_HANDLE; }
    const QString& path() const { return _path; }
    // Hands all the bytes to the operating system before returning.
    void write(const QByteArray& bytes);
    // Waits until the file's content is on the storage device.
    void sync();
    // Releases the handle; it is released even when the system reports a failure, which is then thrown.
    void close();
    // Releases the handle and ignores any failure (cleaning up after an error already reported).
    void abandon() noexcept;

private:
    static constexpr std::intptr_t CLOSED_HANDLE = -1;
    QString _path;
    std::intptr_t _handle = CLOSED_HANDLE;  // a file descriptor, or a Windows HANDLE
};

// Creates the directory and its missing parents.
void make_directories(const QString& dir);

// Makes a creation or rename in `dir` durable (POSIX: syncs the directory). Best effort: the data
// itself is already on disk, so a failure is logged, not thrown.
void sync_directory(const QString& dir);

// Replaces the file at `path` with `bytes` so that a crash at any moment leaves either the old or the
// new content: a sibling temporary file is written, synced and renamed over the target, then the
// directory entry is made durable. Missing parent directories are created.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// Moves source to target, replacing an existing target in one step, and makes the new name durable
// (the directory entry is synced), so a crash afterwards never brings the old name back.
void durable_replace(const QString& source, const QString& target);

}  // namespace orvidane
