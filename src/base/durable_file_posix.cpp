/*
 * Keeps one POSIX file descriptor for DurableFile and moves finished files to their final names so
 * that the new name survives a power cut. The open methods first close the file held before and
 * set path_ and handle_ only once the new descriptor is accepted, so a throw leaves the object
 * closed. Content is durable only after write() and then sync(); the two move functions sync the
 * target's directory but not the source's content, so sync() has to come before them. Failures are
 * thrown as FileSystemError, while a name found taken or missing is returned as false.
 */
#include "base/durable_file.h"
#include "base/os_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "durable_file")

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// Expects a mode that is not a regular file's: whatever is no directory, pipe or socket is called
// a device.
QString not_regular_reason(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("it is a directory, not a file");
    }
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
        return QStringLiteral("it is a pipe or socket, not a file");
    }
    return QStringLiteral("it is a device, not a file");
}

}  // namespace

// Drops the result of close(), so nothing is thrown; unlike close(), it may be called when nothing
// is open.
void DurableFile::abandon() noexcept {
    if (is_open()) {
        ::close(descriptor(handle_));
        handle_ = CLOSED_HANDLE;
    }
}

// Empties a file that already has this name. The old file is closed first, while path_ still names
// it for an error message.
void DurableFile::create(const QString& path) {
    if (is_open()) {
        close();
    }
    int fd;
    // A signal can interrupt open() before it has opened anything, so EINTR means trying again.
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Cannot create file"), path,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
    path_ = path;
    handle_ = fd;
}

// O_EXCL makes the check for the name and the creation one step, so only one of two callers gets
// the file; a link at the name counts as taken, even a dangling one. After false nothing is open.
bool DurableFile::create_new(const QString& path) {
    if (is_open()) {
        close();
    }
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw FileSystemError(QStringLiteral("Cannot create file"), path,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
    path_ = path;
    handle_ = fd;
    return true;
}

// Without O_CREAT a missing file is an error. O_APPEND puts each write at the current end of the
// file.
void DurableFile::open_for_append(const QString& path) {
    if (is_open()) {
        close();
    }
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
    path_ = path;
    handle_ = fd;
}

bool DurableFile::open_existing_regular(const QString& path, bool writable) {
    if (is_open()) {
        close();
    }
    // O_NOFOLLOW refuses a link at the name itself; O_NONBLOCK keeps a pipe from blocking the open
    // until the type is known (a regular file ignores the flag).
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kept in a local because lstat() below may overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return false;
        }
        struct stat link_info;
        // ELOOP also comes from too many links among the directories of the path, so lstat()
        // confirms that the last name itself is a link.
        if (error == ELOOP && ::lstat(QFile::encodeName(path).constData(), &link_info) == 0 &&
            S_ISLNK(link_info.st_mode)) {
            throw FileSystemError(QStringLiteral("Cannot open file"), path,
                                  QStringLiteral("it is a symbolic link, which is never followed"));
        }
        // A directory fails here only when opened for writing; opened for reading it gets a
        // descriptor and is refused by the S_ISREG test below.
        if (error == EISDIR) {
            throw FileSystemError(QStringLiteral("Cannot open file"), path, not_regular_reason(S_IFDIR));
        }
        throw FileSystemError(QStringLiteral("Cannot open file"), path,
                              os_error_text(static_cast<unsigned long>(error)));
    }
    struct stat info;
    // Asks about the descriptor, not the name, so the type checked is that of the file actually
    // opened even if the name changes meanwhile.
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(QStringLiteral("Cannot open file"), path,
                              os_error_text(static_cast<unsigned long>(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileSystemError(QStringLiteral("Cannot open file"), path, not_regular_reason(info.st_mode));
    }
    // O_NONBLOCK stays: it has no effect on a regular file, and clearing it took two more calls on
    // each of many small files.
    path_ = path;
    handle_ = fd;
    return true;
}

// May return fewer bytes than `max`, and 0 at the end of the file, so a caller that needs more has
// to call again.
qint64 DurableFile::read(char* data, qint64 max) {
    for (;;) {
        const ssize_t got = ::read(descriptor(handle_), data, static_cast<size_t>(max));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            throw FileSystemError(QStringLiteral("Cannot read file"), path_,
                                  os_error_text(static_cast<unsigned long>(errno)));
        }
    }
}

// One call may take only part of the bytes: if 6 of 10 are written, `data` moves on by 6 and the
// loop goes on with 4. An empty array makes no call; after a throw, part of the bytes may already
// be in the file.
void DurableFile::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor(handle_), data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileSystemError(QStringLiteral("Cannot write file"), path_,
                                  os_error_text(static_cast<unsigned long>(errno)));
        }
        data += written;
        left -= written;
    }
}

// ftruncate() leaves the offset alone, hence the lseek(): cut from 150 to 100 bytes with the
// offset still at 150, a plain write would leave 50 zero bytes in between.
void DurableFile::truncate(qint64 size) {
    if (::ftruncate(descriptor(handle_), off_t(size)) != 0 ||
        ::lseek(descriptor(handle_), off_t(size), SEEK_SET) < 0) {
        throw FileSystemError(QStringLiteral("Cannot truncate file"), path_,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
}

void DurableFile::sync() {
    if (::fsync(descriptor(handle_)) != 0) {
        throw FileSystemError(QStringLiteral("Cannot sync file"), path_,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
}

void DurableFile::close() {
    const int fd = descriptor(handle_);
    // Cleared before the call so that a throw leaves the object closed; a second close could hit
    // an unrelated file that has been given the same number.
    handle_ = CLOSED_HANDLE;
    // Not retried on EINTR: on Linux the descriptor is released whatever close() returns.
    if (::close(fd) != 0 && errno != EINTR) {
        throw FileSystemError(QStringLiteral("Cannot close file"), path_,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
}

// The name of a file lives in its directory; only syncing the directory makes a rename durable.
// A failure here loses nothing (the content is already synced; at worst the old name comes back
// after a power cut), so it is logged rather than thrown.
void sync_directory(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lc).noquote() << "Cannot open directory" << dir
                                << "to sync it:" << os_error_text(static_cast<unsigned long>(errno));
        return;
    }
    if (::fsync(fd) != 0 && errno != EINVAL) {  // EINVAL: the file system cannot sync directories
        qCWarning(lc).noquote() << "Cannot sync directory" << dir << ":"
                                << os_error_text(static_cast<unsigned long>(errno));
    }
    ::close(fd);
}

// Returns false, with both files as they were, when `target` exists.
bool durable_move_new(const QString& source, const QString& target) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link also fails on an existing name.
        result = ::link(from.constData(), to.constData());
        // Between the two calls the file has both names. If only the removal fails, the move still
        // counts as done, because the target is complete.
        if (result == 0 && ::unlink(from.constData()) != 0) {
            qCWarning(lc).noquote() << "Cannot remove" << source << "after linking it to" << target << ":"
                                    << os_error_text(static_cast<unsigned long>(errno));
        }
    }
    if (result != 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw FileSystemError(QStringLiteral("Cannot move file"),
                              QStringLiteral("%1 to %2").arg(source, target),
                              os_error_text(static_cast<unsigned long>(errno)));
    }
    sync_directory(QFileInfo(target).absolutePath());
    return true;
}

// rename() swaps the name in one step, so whoever opens `target` gets the old file or the new one,
// never a mixture.
void durable_replace(const QString& source, const QString& target) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        throw FileSystemError(QStringLiteral("Cannot move file"),
                              QStringLiteral("%1 to %2").arg(source, target),
                              os_error_text(static_cast<unsigned long>(errno)));
    }
    sync_directory(QFileInfo(target).absolutePath());
}

}  // namespace orvidane
