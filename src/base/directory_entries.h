#pragma once

#include <QList>
#include <QString>

namespace orvidane {

// One entry of a directory as the file system holds it, whatever the bytes of its name.
struct DirectoryEntry {
    enum class Type { FILE, DIRECTORY, LINK, OTHER };

    // The name as text; opening it opens this entry only when name_is_text holds.
    QString name;
    // The name for people, one line whatever it holds: what is not text (a byte that is not UTF-8 on
    // POSIX, a lone surrogate on Windows) and every control character written as \xHH or \uHHHH, and
    // the backslash doubled, so that no two names look alike.
    QString shown_name;
    bool name_is_text = true;
    // Of the entry itself: a link is never followed.
    Type type = Type::OTHER;
};

// Every entry of `dir` but "." and "..", by name. Throws FileSystemError when it cannot be listed (it
// does not exist, it is not a directory, it may not be read).
QList<DirectoryEntry> list_directory(const QString& dir);

// A name that is text as DirectoryEntry::shown_name shows it: one line, controls escaped.
QString shown_file_name(const QString& name);

// "a directory", "a link", ...: what an entry is, for messages.
QString entry_type_text(DirectoryEntry::Type type);

}  // namespace orvidane
