#pragma once

// An enumeration's words, written once as a table: the text of a value and the value of a text
// come from the same pairs, so the two directions cannot drift apart.

#include <QLatin1String>
#include <QString>

#include <cstddef>
#include <optional>

namespace orvidane {

template <typename Enum>
struct EnumText {
    Enum value;
    const char* text;  // Latin-1
};

// The text of `value`; empty when the table lacks it.
template <typename Enum, std::size_t N>
QString enum_text(const EnumText<Enum> (&table)[N], Enum value) {
    for (const EnumText<Enum>& pair : table) {
        if (pair.value == value) {
            return QLatin1String(pair.text);
        }
    }
    return {};
}

// The value whose text is exactly `text`; nothing for any other text.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_text(const EnumText<Enum> (&table)[N], const QString& text) {
    for (const EnumText<Enum>& pair : table) {
        if (text == QLatin1String(pair.text)) {
            return pair.value;
        }
    }
    return std::nullopt;
}

}  // namespace orvidane
