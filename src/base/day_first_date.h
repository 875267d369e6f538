#pragma once

#include <QStringView>

#include <optional>
#include <string_view>

namespace orvidane {

// A date and time of day as written on a wall clock, without a zone.
struct CalendarMoment {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// The device's and the cycle files' date and time: "d/m/yyyy" (day first) and "h:m:s", one or two
// digits a field and four for the year. Nothing unless both are of that shape and name a real moment.
std::optional<CalendarMoment> parse_day_first_date_time(QStringView date, QStringView time);
// The same for UTF-8 text.
std::optional<CalendarMoment> parse_day_first_date_time(std::string_view date, std::string_view time);

}  // namespace orvidane
