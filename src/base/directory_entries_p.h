#pragma once

// Internal to directory_entries: the names shown for raw names, shared by both platforms' listings.

#include <QByteArray>
#include <QString>

namespace orvidane::detail {

// A POSIX name's bytes, read as UTF-8.
QString shown_utf8_name(const QByteArray& bytes);
// A Windows name's UTF-16 units (as a QString, lone surrogates kept).
QString shown_utf16_name(const QString& units);

}  // namespace orvidane::detail
