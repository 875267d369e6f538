/*
 * Lists a directory through opendir and readdir, giving each entry a decoded name, a name for
 * display and a type, then sorts the result. A failure to open or to read on is thrown as
 * FileSystemError, so a partial list is never returned.
 */
#include "base/directory_entries.h"
#include "base/directory_entries_p.h"
#include "base/durable_file.h"
#include "base/os_error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvidane {

namespace {

DirectoryEntry::Type type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return DirectoryEntry::Type::FILE;
    }
    if (S_ISDIR(mode)) {
        return DirectoryEntry::Type::DIRECTORY;
    }
    return S_ISLNK(mode) ? DirectoryEntry::Type::LINK : DirectoryEntry::Type::OTHER;
}

// DT_UNKNOWN must be handled by the caller first; here it would come out as OTHER.
DirectoryEntry::Type type_of_dirent(unsigned char type) {
    switch (type) {
        case DT_REG:
            return DirectoryEntry::Type::FILE;
        case DT_DIR:
            return DirectoryEntry::Type::DIRECTORY;
        case DT_LNK:
            return DirectoryEntry::Type::LINK;
        default:
            return DirectoryEntry::Type::OTHER;
    }
}

}  // namespace

QList<DirectoryEntry> list_directory(const QString& dir) {
    DIR* const stream = ::opendir(QFile::encodeName(dir).constData());
    if (stream == nullptr) {
        throw FileSystemError(QStringLiteral("Cannot list directory"), dir,
                              os_error_text(static_cast<unsigned long>(errno)));
    }
    QList<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared before each call because work on the previous entry may have set it.
        errno = 0;
        const dirent* const found = ::readdir(stream);
        if (found == nullptr) {
            break;
        }
        const QByteArray bytes(found->d_name);
        if (bytes == "." || bytes == "..") {
            continue;
        }
        DirectoryEntry entry;
        entry.name = QFile::decodeName(bytes);
        // Tests whether the name survives decoding and encoding. With UTF-8 names, a stray byte
        // 0xFF decodes to U+FFFD, which encodes as EF BF BD, so the flag is false.
        entry.name_is_text = QFile::encodeName(entry.name) == bytes;
        // Built from the raw bytes, since the decoded name may already have lost some of them.
        entry.shown_name = detail::shown_utf8_name(bytes);
        // The entry itself, never what a link leads to: from the listing where the file system gives
        // it, else from the entry's own status.
        if (found->d_type != DT_UNKNOWN) {
            entry.type = type_of_dirent(found->d_type);
        } else if (struct stat info;
                   ::fstatat(::dirfd(stream), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // If the status cannot be read, for instance because the entry has just been removed,
            // the type stays OTHER.
            entry.type = type_of_mode(info.st_mode);
        }
        entries << entry;
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(stream);
    if (error != 0) {
        throw FileSystemError(QStringLiteral("Cannot list directory"), dir,
                              os_error_text(static_cast<unsigned long>(error)));
    }
    // readdir promises no order. This one compares code units, so it does not depend on the
    // locale.
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.shown_name < b.shown_name; });
    return entries;
}

}  // namespace orvidane
