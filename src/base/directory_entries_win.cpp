/*
 * Lists a directory through the Windows file search calls, giving each entry its name, a name for
 * display and a type, then sorts by the displayed name. Opening the search already delivers the
 * first entry, so the loop handles an entry before asking for the next.
 */
#include "base/directory_entries.h"
#include "base/directory_entries_p.h"
#include "base/durable_file.h"
#include "base/os_error.h"

#include <QDir>

#include <windows.h>

#include <algorithm>
#include <string>

namespace orvidane {

QList<DirectoryEntry> list_directory(const QString& dir) {
    // The search takes a pattern rather than a directory: C:/logs becomes C:\logs\*.
    const std::wstring pattern =
        QDir::toNativeSeparators(QDir(dir).filePath(QStringLiteral("*"))).toStdWString();
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        throw FileSystemError(QStringLiteral("Cannot list directory"), dir, os_error_text(GetLastError()));
    }
    QList<DirectoryEntry> entries;
    DWORD error = ERROR_SUCCESS;
    do {
        const QString units = QString::fromWCharArray(found.cFileName);
        if (units == QLatin1String(".") || units == QLatin1String("..")) {
            // In a do-while loop this still runs the condition, which fetches the next entry.
            continue;
        }
        DirectoryEntry entry;
        entry.name = units;
        entry.shown_name = detail::shown_utf16_name(units);
        entry.name_is_text = QString::fromUtf8(units.toUtf8()) == units;  // false for a lone surrogate
        // A reparse point (a symbolic link, a junction) is never followed.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Must be tested before the directory attribute, because a junction carries both and
            // would otherwise be listed as a directory.
            entry.type = DirectoryEntry::Type::LINK;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry.type = DirectoryEntry::Type::DIRECTORY;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
            entry.type = DirectoryEntry::Type::OTHER;
        } else {
            entry.type = DirectoryEntry::Type::FILE;
        }
        entries << entry;
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may replace the last error.
    error = GetLastError();
    FindClose(search);
    // FindNextFileW returns false at the end and on failure alike; only this code means that the
    // listing is complete.
    if (error != ERROR_NO_MORE_FILES) {
        throw FileSystemError(QStringLiteral("Cannot list directory"), dir, os_error_text(error));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.shown_name < b.shown_name; });
    return entries;
}

}  // namespace orvidane
