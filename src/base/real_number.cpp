#include "base/real_number.h"

#include "base/ascii_text.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <limits>

namespace orvidane {

std::optional<double> parse_real_number(QStringView text) {
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) negative = text[pos++] == u'-';
    const qsizetype sign_length = pos;
    const QStringView rest = text.mid(pos);
    if (equals_ascii_upper(rest, "INF") || equals_ascii_upper(rest, "INFINITY"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ascii_upper(rest, "NAN")) return std::numeric_limits<double>::quiet_NaN();

    // Where the first significant digit stands, as a power of ten, decides overflow or underflow.
    qsizetype int_digits = 0;
    qsizetype significant_int_digits = 0;
    qsizetype frac_digits = 0;
    qsizetype frac_zeros_before_significant = 0;
    bool significant_seen = false;
    for (; pos < text.size() && is_ascii_digit(text[pos].unicode()); ++pos, ++int_digits) {
        significant_seen = significant_seen || text[pos] != u'0';
        if (significant_seen) ++significant_int_digits;
    }
    if (pos < text.size() && text[pos] == u'.') {
        ++pos;
        for (; pos < text.size() && is_ascii_digit(text[pos].unicode()); ++pos, ++frac_digits) {
            if (!significant_seen && text[pos] == u'0') ++frac_zeros_before_significant;
            significant_seen = significant_seen || text[pos] != u'0';
        }
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
        ++pos;
        bool exponent_negative = false;
        if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
            exponent_negative = text[pos++] == u'-';
        const qsizetype exponent_start = pos;
        for (; pos < text.size() && is_ascii_digit(text[pos].unicode()); ++pos)
            exponent = std::min(exponent * 10 + (text[pos].unicode() - u'0'), 1'000'000'000LL);
        if (pos == exponent_start) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (pos != text.size()) return std::nullopt;

    // from_chars takes no '+'; the text is plain ASCII by now.
    QVarLengthArray<char, 64> ascii;
    if (negative) ascii.append('-');
    for (QChar c : text.mid(sign_length)) ascii.append(char(c.unicode()));
    double value = 0.0;
    const auto [end, error] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
    if (error == std::errc::result_out_of_range) {
        const long long magnitude =
            (significant_int_digits > 0 ? significant_int_digits - 1 : -(frac_zeros_before_significant + 1)) +
            exponent;
        value = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    if (error != std::errc() || end != ascii.constData() + ascii.size()) return std::nullopt;
    return value;
}

}  // namespace orvidane
