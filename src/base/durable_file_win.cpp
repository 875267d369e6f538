/*
 * Implements DurableFile and the move functions on Windows by delegating to the win32 functions,
 * which use plain wide strings and opaque handles. Each call converts the path with native() and
 * the stored integer with handle_of(), and turns a win32::Error into a FileSystemError that names
 * the action and the path. The open methods close the previous file first and store a handle only
 * on success, so a throw leaves the object closed. Reading, writing, truncating, syncing and
 * closing expect an open file and do not check for one.
 */
#include "base/durable_file.h"
#include "base/durable_file_win32.h"
#include "base/os_error_win32.h"

#include <QDir>

#include <string>

namespace orvidane {

namespace {

std::wstring native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Reverses the cast with which the open methods store a handle in the integer handle_.
win32::FileHandle handle_of(std::intptr_t handle) { return reinterpret_cast<win32::FileHandle>(handle); }

// Being [[noreturn]], it lets read() end in a catch block without a return value. what() holds
// UTF-8, hence fromUtf8.
[[noreturn]] void rethrow(const win32::Error& error, const QString& action, const QString& path) {
    throw FileSystemError(action, path, QString::fromUtf8(error.what()));
}

}  // namespace

void DurableFile::abandon() noexcept {
    if (is_open()) {
        // The function is noexcept, so an Error leaving it would end the program; the handle is
        // marked closed whether or not the call succeeded.
        try {
            win32::close(handle_of(handle_));
        } catch (const win32::Error&) {
            // Cleaning up after a failure that has already been reported.
        }
        handle_ = CLOSED_HANDLE;
    }
}

void DurableFile::create(const QString& path) {
    if (is_open()) {
        close();
    }
    try {
        // When create_file throws, the assignment does not happen and handle_ keeps the closed
        // value. The `false` lets an existing file be emptied.
        handle_ = reinterpret_cast<std::intptr_t>(win32::create_file(native(path), false));
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot create file"), path);
    }
    path_ = path;
}

bool DurableFile::create_new(const QString& path) {
    if (is_open()) {
        close();
    }
    try {
        handle_ = reinterpret_cast<std::intptr_t>(win32::create_file(native(path), true));
    } catch (const win32::Error& error) {
        // Only a taken name becomes false; any other failure, such as a denied access, is thrown.
        if (win32::name_taken(error.code())) {
            return false;
        }
        rethrow(error, QStringLiteral("Cannot create file"), path);
    }
    path_ = path;
    return true;
}

// The file must exist already; a missing one is reported as an error rather than created.
void DurableFile::open_for_append(const QString& path) {
    if (is_open()) {
        close();
    }
    try {
        handle_ = reinterpret_cast<std::intptr_t>(win32::open_for_append(native(path)));
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot open file"), path);
    }
    path_ = path;
}

bool DurableFile::open_existing_regular(const QString& path, bool writable) {
    if (is_open()) {
        close();
    }
    win32::FileHandle handle = nullptr;
    win32::Existing found = win32::Existing::MISSING;
    try {
        found = win32::open_existing_regular(native(path), writable, &handle);
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot open file"), path);
    }
    // For every result but OPENED the win32 function has already closed its handle, so the throws
    // below leak nothing.
    switch (found) {
        case win32::Existing::MISSING:
            return false;
        case win32::Existing::LINK:
            throw FileSystemError(QStringLiteral("Cannot open file"), path,
                                  QStringLiteral("it is a link (a reparse point), which is never followed"));
        case win32::Existing::DIRECTORY:
            throw FileSystemError(QStringLiteral("Cannot open file"), path,
                                  QStringLiteral("it is a directory, not a file"));
        case win32::Existing::NOT_A_FILE:
            throw FileSystemError(QStringLiteral("Cannot open file"), path,
                                  QStringLiteral("it is a device or pipe, not a file"));
        case win32::Existing::OPENED:
            break;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    path_ = path;
    return true;
}

// May return fewer bytes than `max`, since read_some caps one call at 1 GiB; 0 means the end of
// the file.
qint64 DurableFile::read(char* data, qint64 max) {
    try {
        return qint64(win32::read_some(handle_of(handle_), data, static_cast<std::size_t>(max)));
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot read file"), path_);
    }
}

void DurableFile::write(const QByteArray& bytes) {
    try {
        win32::write_all(handle_of(handle_), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot write file"), path_);
    }
}

void DurableFile::truncate(qint64 size) {
    try {
        win32::truncate(handle_of(handle_), size);
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot truncate file"), path_);
    }
}

void DurableFile::sync() {
    try {
        win32::sync(handle_of(handle_));
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot sync file"), path_);
    }
}

void DurableFile::close() {
    const win32::FileHandle handle = handle_of(handle_);
    // Cleared before the call, so that after a throw abandon() or the next open does not close the
    // same handle again.
    handle_ = CLOSED_HANDLE;
    try {
        win32::close(handle);
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot close file"), path_);
    }
}

void sync_directory(const QString&) {
    // NTFS journals directory changes, and durable_replace moves with write-through.
}

// Without replacement a taken target fails inside the move itself, so there is no gap between
// checking and moving; the source then keeps its name.
bool durable_move_new(const QString& source, const QString& target) {
    try {
        win32::move_file(native(source), native(target), false);
    } catch (const win32::Error& error) {
        if (win32::name_taken(error.code())) {
            return false;
        }
        rethrow(error, QStringLiteral("Cannot move file"), QStringLiteral("%1 to %2").arg(source, target));
    }
    return true;
}

// An existing target is replaced. The source's content has to be synced beforehand, as for the
// POSIX version.
void durable_replace(const QString& source, const QString& target) {
    try {
        win32::move_file(native(source), native(target), true);
    } catch (const win32::Error& error) {
        rethrow(error, QStringLiteral("Cannot move file"), QStringLiteral("%1 to %2").arg(source, target));
    }
}

}  // namespace orvidane
