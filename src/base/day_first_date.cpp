#include "base/day_first_date.h"

#include "base/ascii_text.h"

#include <array>

namespace orvidane {

namespace {

char16_t unit(QStringView text, qsizetype i) { return text[i].unicode(); }
// A byte of a longer UTF-8 character is above 0x7F: never a digit or a separator.
char16_t unit(std::string_view text, qsizetype i) { return static_cast<unsigned char>(text[std::size_t(i)]); }

// Up to `max` ASCII digits at `pos`; -1 when there are fewer than `min` of them.
template <typename View>
int take_number(View text, qsizetype& pos, int min, int max) {
    int value = 0;
    int count = 0;
    while (count < max && pos < qsizetype(text.size()) && is_ascii_digit(unit(text, pos))) {
        value = value * 10 + (unit(text, pos) - u'0');
        ++pos;
        ++count;
    }
    return count >= min ? value : -1;
}

template <typename View>
bool take_char(View text, qsizetype& pos, char16_t c) {
    if (pos >= qsizetype(text.size()) || unit(text, pos) != c) return false;
    ++pos;
    return true;
}

// Three numbers split by `separator`: one or two digits, then one or two, then last_min to last_max.
template <typename View>
bool take_triple(View text, char16_t separator, int last_min, int last_max, std::array<int, 3>& out) {
    qsizetype pos = 0;
    out[0] = take_number(text, pos, 1, 2);
    if (out[0] < 0 || !take_char(text, pos, separator)) return false;
    out[1] = take_number(text, pos, 1, 2);
    if (out[1] < 0 || !take_char(text, pos, separator)) return false;
    out[2] = take_number(text, pos, last_min, last_max);
    return out[2] >= 0 && pos == qsizetype(text.size());
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[size_t(month - 1)];
}

template <typename View>
std::optional<CalendarMoment> parse_moment(View date, View time) {
    std::array<int, 3> d{};
    std::array<int, 3> t{};
    if (!take_triple(date, u'/', 4, 4, d) || !take_triple(time, u':', 1, 2, t)) return std::nullopt;
    const CalendarMoment m{d[2], d[1], d[0], t[0], t[1], t[2]};
    if (m.year < 1 || m.month < 1 || m.month > 12 || m.day < 1 || m.day > days_in_month(m.year, m.month) ||
        m.hour > 23 || m.minute > 59 || m.second > 59)
        return std::nullopt;
    return m;
}

}  // namespace

std::optional<CalendarMoment> parse_day_first_date_time(QStringView date, QStringView time) {
    return parse_moment(date, time);
}

std::optional<CalendarMoment> parse_day_first_date_time(std::string_view date, std::string_view time) {
    return parse_moment(date, time);
}

}  // namespace orvidane
