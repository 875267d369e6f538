#pragma once

#include <QStringView>

#include <optional>

namespace orvidane {

// A real number as commonly written: an optional sign, digits with an optional point, an optional
// exponent; also inf, infinity and nan in any case. Out-of-range magnitudes become infinity or zero,
// as the usual conversions do. Nothing for any other text, surrounding whitespace included.
std::optional<double> parse_real_number(QStringView text);

}  // namespace orvidane
