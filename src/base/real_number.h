#pragma once

#include <QStringView>

#include <optional>
#include <string_view>

namespace orvidane {

// A real number as commonly written: an optional sign, digits with an optional point, an optional
// exponent; also inf, infinity and nan in any case. Out-of-range magnitudes become infinity or zero,
// as the usual conversions do. Nothing for any other text, surrounding whitespace included.
std::optional<double> parse_real_number(QStringView text);
// The same for UTF-8 text, read without making a string of it.
std::optional<double> parse_real_number(std::string_view utf8);

}  // namespace orvidane
