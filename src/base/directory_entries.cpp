#include "base/directory_entries.h"

#include "base/directory_entries_p.h"

namespace orvidane {

namespace {

void append_escaped(QString& out, char32_t code, int digits, char letter) {
    out += QLatin1Char('\\');
    out += QLatin1Char(letter);
    out += QStringLiteral("%1").arg(uint(code), digits, 16, QLatin1Char('0')).toUpper();
}

// A character of a name that is text: controls (C0, DEL, C1) escaped, the backslash doubled.
void append_character(QString& out, char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        append_escaped(out, code, 2, 'x');
    } else if (code == u'\\') {
        out += QStringLiteral("\\\\");
    } else {
        out += QString::fromUcs4(&code, 1);
    }
}

// The length of the valid UTF-8 sequence at `at` (no overlong forms, surrogates or code points beyond
// U+10FFFF), or 0; `code` gets its code point.
int utf8_sequence(const QByteArray& bytes, int at, char32_t& code) {
    const auto byte = [&bytes](int i) { return uchar(bytes[i]); };
    const uchar lead = byte(at);
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= bytes.size() || byte(at + i) < low || byte(at + i) > high) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

}  // namespace

QString detail::shown_utf8_name(const QByteArray& bytes) {
    QString out;
    for (int at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = utf8_sequence(bytes, at, code);
        if (length == 0) {
            append_escaped(out, uchar(bytes[at]), 2, 'x');
            ++at;
        } else {
            append_character(out, code);
            at += length;
        }
    }
    return out;
}

QString detail::shown_utf16_name(const QString& units) {
    QString out;
    for (int at = 0; at < units.size(); ++at) {
        const QChar unit = units[at];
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
