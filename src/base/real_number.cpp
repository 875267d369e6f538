/*
 * Parses a real number from UTF-16 or UTF-8 text with one template, for which the unit() overloads
 * give both kinds of text the same character access. The whole text has to match: an optional
 * sign, then a keyword for infinity or NaN, or digits with an optional point and exponent; blanks
 * are refused. A first pass checks the form and counts digits, after which short decimals are
 * computed directly and the rest goes to from_chars. Numbers too large or too small give a signed
 * infinity or zero, not a missing value.
 */
#include "base/real_number.h"

#include "base/ascii_text.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <limits>

namespace orvidane {

namespace {

char16_t unit(QStringView text, qsizetype i) { return text[i].unicode(); }
// A byte of a longer UTF-8 character is above 0x7F, which no rule below accepts.
char16_t unit(std::string_view text, qsizetype i) { return static_cast<unsigned char>(text[std::size_t(i)]); }

template <typename View>
bool equals_upper(View text, qsizetype from, std::string_view keyword) {
    // Equal length is required, so "INFX" does not pass as "INF", and the loop stays inside the
    // text. The keyword must be in upper case.
    if (qsizetype(text.size()) - from != qsizetype(keyword.size())) return false;
    for (qsizetype i = 0; i < qsizetype(keyword.size()); ++i)
        if (ascii_upper(unit(text, from + i)) != char16_t(keyword[size_t(i)])) return false;
    return true;
}

template <typename View>
std::optional<double> parse_real(View text) {
    const qsizetype size = qsizetype(text.size());
    qsizetype pos = 0;
    bool negative = false;
    // Takes one sign at most; in "+-1" the '-' is then no digit, and the text is refused.
    if (pos < size && (unit(text, pos) == u'+' || unit(text, pos) == u'-'))
        negative = unit(text, pos++) == u'-';
    const qsizetype sign_length = pos;
    if (equals_upper(text, pos, "INF") || equals_upper(text, pos, "INFINITY"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_upper(text, pos, "NAN")) return std::numeric_limits<double>::quiet_NaN();

    // Where the first significant digit stands, as a power of ten, decides overflow or underflow.
    qsizetype int_digits = 0;
    // Leading zeros do not count: "0012.5" has 4 integer digits, 2 of them significant, and
    // "0.005" has 2 fraction zeros before the 5.
    qsizetype significant_int_digits = 0;
    qsizetype frac_digits = 0;
    qsizetype frac_zeros_before_significant = 0;
    bool significant_seen = false;
    for (; pos < size && is_ascii_digit(unit(text, pos)); ++pos, ++int_digits) {
        significant_seen = significant_seen || unit(text, pos) != u'0';
        if (significant_seen) ++significant_int_digits;
    }
    if (pos < size && unit(text, pos) == u'.') {
        ++pos;
        for (; pos < size && is_ascii_digit(unit(text, pos)); ++pos, ++frac_digits) {
            if (!significant_seen && unit(text, pos) == u'0') ++frac_zeros_before_significant;
            significant_seen = significant_seen || unit(text, pos) != u'0';
        }
    }
    // Refuses "", "+" and "."; both "5." and ".5" pass, as one digit on either side is enough.
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    const bool has_exponent = pos < size && (unit(text, pos) == u'e' || unit(text, pos) == u'E');
    if (has_exponent) {
        ++pos;
        bool exponent_negative = false;
        if (pos < size && (unit(text, pos) == u'+' || unit(text, pos) == u'-'))
            exponent_negative = unit(text, pos++) == u'-';
        const qsizetype exponent_start = pos;
        // The cap keeps a very long exponent from overflowing. It cannot distort a result, since
        // from_chars reads the digits themselves and this number only tells overflow from
        // underflow.
        for (; pos < size && is_ascii_digit(unit(text, pos)); ++pos)
            exponent = std::min(exponent * 10 + (unit(text, pos) - u'0'), 1'000'000'000LL);
        if (pos == exponent_start) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (pos != size) return std::nullopt;

    // The usual short decimal without exponent: its digits as an integer below 2^53 over a power of
    // ten that a double holds exactly give the correctly rounded value in one division, as from_chars.
    if (!has_exponent && int_digits + frac_digits <= 15) {
        static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // "12.345" gives digits 12345 and 3 fraction digits, so 12345 / 1000. The sign is applied
        // to the double afterwards, so that "-0" gives negative zero.
        long long digits = 0;
        for (qsizetype i = sign_length; i < size; ++i) {
            if (unit(text, i) != u'.') digits = digits * 10 + (unit(text, i) - u'0');
        }
        const double value = double(digits) / POWERS_OF_TEN[frac_digits];
        return negative ? -value : value;
    }

    // from_chars takes no '+'; the text is plain ASCII by now.
    QVarLengthArray<char, 64> ascii;
    if (negative) ascii.append('-');
    for (qsizetype i = sign_length; i < size; ++i) ascii.append(char(unit(text, i)));
    double value = 0.0;
    const auto [end, error] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
    // The error is the same for both directions and leaves `value` unset, so the place of the
    // first significant digit decides: "1e400" gives 0 + 400, hence infinity; "0.001e-400" gives
    // -3 - 400, hence zero.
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

}  // namespace

std::optional<double> parse_real_number(QStringView text) { return parse_real(text); }

std::optional<double> parse_real_number(std::string_view utf8) { return parse_real(utf8); }

}  // namespace orvidane
