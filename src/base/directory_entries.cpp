/*
 * Turns raw directory entry names into one line of readable text, and entry types into words for
 * messages. The UTF-8 and UTF-16 functions return plain names at once and otherwise walk the name,
 * passing each decoded character to append_character and writing units that cannot be decoded as
 * hexadecimal escapes.
 */
#include "base/directory_entries.h"

#include "base/directory_entries_p.h"
#include "base/utf8.h"

#include <algorithm>

namespace orvidane {

namespace {

void append_escaped(QString& out, char32_t code, int digits, char letter) {
    // The number is padded to a fixed width, so 0x0A with two digits becomes \x0A. Only the digits
    // are upper-cased; the letter stays as given.
    out += QLatin1Char('\\');
    out += QLatin1Char(letter);
    out += QStringLiteral("%1").arg(uint(code), digits, 16, QLatin1Char('0')).toUpper();
}

// A character of a name that is text: controls (C0, DEL, C1) escaped, the backslash doubled.
void append_character(QString& out, char32_t code) {
    // The highest code escaped here is 0x9F, so two digits are enough.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        append_escaped(out, code, 2, 'x');
    } else if (code == u'\\') {
        // Doubling keeps a name that literally contains \x0A, shown as \\x0A, apart from one that
        // holds a real line feed.
        out += QStringLiteral("\\\\");
    } else {
        out += QString::fromUcs4(&code, 1);
    }
}

// Nearly every name: printable ASCII without a backslash, shown as it is.
template <typename Unit>
bool shown_as_it_is(const Unit* units, int size) {
    // Must accept only characters that append_character leaves unchanged; if more are escaped
    // there, they must be refused here as well.
    return std::all_of(units, units + size,
                       [](Unit unit) { return unit >= 0x20 && unit < 0x7F && unit != '\\'; });
}

}  // namespace

QString detail::shown_utf8_name(const QByteArray& bytes) {
    if (shown_as_it_is(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size())) {
        return QString::fromLatin1(bytes);
    }
    QString out;
    const auto* const end = reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size();
    for (const auto* at = reinterpret_cast<const unsigned char*>(bytes.constData()); at < end;) {
        const Utf8Step step = next_utf8(at, end);
        if (!step.valid) {
            // Only one byte is consumed, so decoding resumes at the very next one: "a", 0xFF, "b"
            // is shown as a\xFFb.
            append_escaped(out, *at, 2, 'x');
            ++at;
        } else {
            append_character(out, step.code);
            at += step.length;
        }
    }
    return out;
}

QString detail::shown_utf16_name(const QString& units) {
    if (shown_as_it_is(units.utf16(), units.size())) {
        return units;
    }
    QString out;
    for (int at = 0; at < units.size(); ++at) {
        const QChar unit = units[at];
        // A valid pair is joined into one character: D83D and DE00 give U+1F600. The extra step in
        // this branch skips the low half.
        if (unit.isHighSurrogate() && at + 1 < units.size() && units[at + 1].isLowSurrogate()) {
            append_character(out, QChar::surrogateToUcs4(unit, units[at + 1]));
            ++at;
        } else if (unit.isSurrogate()) {
            append_escaped(out, unit.unicode(), 4, 'u');
        } else {
            append_character(out, unit.unicode());
        }
    }
    return out;
}

QString shown_file_name(const QString& name) { return detail::shown_utf16_name(name); }

QString entry_type_text(DirectoryEntry::Type type) {
    switch (type) {
        case DirectoryEntry::Type::FILE:
            return QStringLiteral("a file");
        case DirectoryEntry::Type::DIRECTORY:
            return QStringLiteral("a directory");
        case DirectoryEntry::Type::LINK:
            return QStringLiteral("a link");
        case DirectoryEntry::Type::OTHER:
            break;
    }
    return QStringLiteral("a device, pipe or socket");
}

}  // namespace orvidane
