#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

namespace orvidane {

// The device's keywords are ASCII: upper-casing touches a-z only and leaves every other character
// alone (QString::toUpper would also fold letters such as "ß" or "ı", which no keyword holds).

constexpr bool is_ascii_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

constexpr char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

inline QString ascii_upper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        c = QChar(ascii_upper(c.unicode()));
    }
    return out;
}

// Comparisons of text against upper-case ASCII keywords, as if the text were upper-cased first.
inline bool equals_ascii_upper(QStringView text, std::string_view keyword) {
    if (text.size() != qsizetype(keyword.size())) return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (ascii_upper(text[i].unicode()) != char16_t(keyword[size_t(i)])) return false;
    return true;
}

// The same for UTF-8 text: no byte of a longer character is ASCII.
inline bool equals_ascii_upper(std::string_view text, std::string_view keyword) {
    if (text.size() != keyword.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (ascii_upper(char16_t(static_cast<unsigned char>(text[i]))) != char16_t(keyword[i])) return false;
    return true;
}

inline bool starts_with_ascii_upper(QStringView text, std::string_view keyword) {
    return text.size() >= qsizetype(keyword.size()) &&
           equals_ascii_upper(text.left(qsizetype(keyword.size())), keyword);
}

inline bool contains_ascii_upper(QStringView text, std::string_view keyword) {
    const qsizetype n = qsizetype(keyword.size());
    const char16_t* const chars = text.utf16();
    const char16_t first = char16_t(keyword.front());
    for (qsizetype at = 0; at + n <= text.size(); ++at)
        if (ascii_upper(chars[at]) == first && equals_ascii_upper(text.mid(at, n), keyword)) return true;
    return false;
}

}  // namespace orvidane
