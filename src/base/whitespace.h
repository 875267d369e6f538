#pragma once

#include <QString>
#include <QStringView>

namespace orvidane {

// The whitespace that trimming, splitting and collapsing use everywhere in the program: ASCII
// 0x09-0x0D, 0x1C-0x1F and blank, and the Unicode blanks and separators. Deliberately not
// QChar::isSpace, which leaves out 0x1C-0x1F.
constexpr bool is_whitespace(char16_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without whitespace at either end; a view into the argument.
inline QStringView trimmed_view(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && is_whitespace(s[begin].unicode())) ++begin;
    while (end > begin && is_whitespace(s[end - 1].unicode())) --end;
    return s.mid(begin, end - begin);
}

inline QString trim_whitespace(const QString& s) { return trimmed_view(s).toString(); }

}  // namespace orvidane
