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
    // Creates the file for writing only if nothing of that name exists, in one step (O_EXCL,
    // CREATE_NEW), so a file made meanwhile by anyone is never truncated. False, with nothing opened
    // or touched, when the name is taken; any other failure is thrown.
    bool create_new(const QString& path);
    // Opens an existing file for writing at its end.
    void open_for_append(const QString& path);
    // Opens an existing regular file, for reading or also for writing at the offset reached, without
    // following a link at its name. False, with nothing opened, when nothing has the name; a link (a
    // reparse point on Windows), a directory, a device, a pipe or any failure is thrown, and whatever
    // the name leads to is never read or touched.
    bool open_existing_regular(const QString& path, bool writable);
    // Reads up to `max` bytes at the current offset; 0 at the end of the file.
    qint64 read(char* data, qint64 max);
    bool is_open() const { return handle_ != CLOSED_HANDLE; }
    const QString& path() const { return path_; }
    // Hands all the bytes to the operating system before returning (at the end of a file opened for
    // appending, else at the current offset).
    void write(const QByteArray& bytes);
    // Cuts the file back to `size` bytes (dropping a partly written tail) and makes the next write
    // land at that offset.
    void truncate(qint64 size);
    // Waits until the file's content is on the storage device.
    void sync();
    // Releases the handle; it is released even when the system reports a failure, which is then thrown.
    void close();
    // Releases the handle and ignores any failure (cleaning up after an error already reported).
    void abandon() noexcept;

private:
    static constexpr std::intptr_t CLOSED_HANDLE = -1;
    QString path_;
    std::intptr_t handle_ = CLOSED_HANDLE;  // a file descriptor, or a Windows HANDLE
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

// Writes a file that must not exist yet, whole or not at all, as write_file_atomically does but
// never replacing: false, with nothing changed, when the name is taken.
bool write_new_file(const QString& path, const QByteArray& bytes);

// The whole file's bytes; FileSystemError when it cannot be opened or read.
QByteArray read_file_bytes(const QString& path);

// Moves source to target only if nothing of the target's name exists, in one step that never
// replaces (POSIX: renameat2 with RENAME_NOREPLACE, or link and unlink where a file system lacks it;
// Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING, with MOVEFILE_WRITE_THROUGH), and makes the
// new name durable as durable_replace does. False, with nothing moved, when the name is taken; any
// other failure is thrown.
bool durable_move_new(const QString& source, const QString& target);

// Moves source to target, replacing an existing target in one step, and makes the new name durable
// (the directory entry is synced), so a crash afterwards never brings the old name back.
void durable_replace(const QString& source, const QString& target);

}  // namespace orvidane
