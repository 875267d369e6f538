/*
 * Checks the readers of real numbers and of day-first dates, each through its QString and its
 * UTF-8 form, which must agree. Tables fix what is accepted and what is refused, a refusal being
 * an empty optional. Random short decimals are then compared bit for bit with std::from_chars.
 */
#include "base/day_first_date.h"
#include "base/real_number.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace orvidane {
namespace {

// Both the device grammar and the report reader take their numbers from here.
TEST(RealNumber, ReadsWhatTheDeviceAndTheFilesWrite) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Too large or too small is not a refusal: 1e400 reads as infinity and 1e-400 as zero. An
    // empty value means that the whole text is refused, so a leading blank or a decimal comma
    // leaves no partial number.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"-0.450", -0.45},
        {"+37", 37.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {"INF", inf},
        {"-Infinity", -inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"0x1A", std::nullopt},
        {" 1", std::nullopt},
        {"1,5", std::nullopt},
        {"nan(1)", std::nullopt},
        {"\u0661", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_real_number(QString::fromUtf8(c.text)), c.value);
        // The same from the UTF-8 itself.
        EXPECT_EQ(parse_real_number(std::string_view(c.text)), c.value);
    }
    // NaN equals nothing, itself included, so it cannot stand in the table above, where values are
    // compared with ==.
    const std::optional<double> nan = parse_real_number(u"nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    // The fallback of 0.0 makes a refused text fail the check, as zero is not NaN.
    EXPECT_TRUE(std::isnan(parse_real_number(std::string_view("NaN")).value_or(0.0)));
}

// Short decimals take a quicker way than from_chars: to the same bits.
TEST(RealNumber, ShortDecimalsAreCorrectlyRounded) {
    // A fixed seed gives the same 20000 texts on each run, so a failure can be repeated.
    std::mt19937_64 random(25);
    for (int i = 0; i < 20000; ++i) {
        const int int_digits = int(random() % 9);
        // With 0 to 8 digits before the point, this leaves at most 15 in all: 8 before allow 0 to
        // 7 after. Fifteen digits fit a double exactly, as does the power of ten that scales them,
        // so a single division rounds correctly.
        const int frac_digits = int(random() % (16 - int_digits));
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < int_digits; ++d) text += char('0' + random() % 10);
        // Without digits on either side the text would be empty or a bare minus; the point and one
        // forced digit make it, say, "-.7".
        if (frac_digits > 0 || int_digits == 0) text += '.';
        for (int d = 0; d < std::max(frac_digits, int_digits == 0 ? 1 : 0); ++d)
            text += char('0' + random() % 10);
        SCOPED_TRACE(text);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const std::optional<double> value = parse_real_number(std::string_view(text));
        ASSERT_TRUE(value.has_value());
        // Comparing bytes tells -0.0 from 0.0, which == would take as equal; a text such as "-0"
        // can come up here.
        EXPECT_EQ(std::memcmp(&*value, &expected, sizeof expected), 0) << *value << " vs " << expected;
    }
}

// The refused rows sit next to accepted ones: 29 February passes in 2024 but not in 2023. Year 0,
// a two-digit year, a three-digit hour, a second of 60 and a trailing blank are refused too.
TEST(DayFirstDate, NamesRealMomentsOnly) {
    const struct {
        const char* date;
        const char* time;
        bool valid;
    } cases[] = {
        {"8/1/2017", "21:09:11", true},   {"08/01/2017", "1:2:3", true},    {"29/2/2024", "23:59:59", true},
        {"29/2/2023", "12:00:00", false}, {"31/4/2017", "12:00:00", false}, {"1/13/2017", "12:00:00", false},
        {"0/1/2017", "12:00:00", false},  {"1/1/0000", "12:00:00", false},  {"1/1/17", "12:00:00", false},
        {"1/1/2017", "24:00:00", false},  {"1/1/2017", "12:60:00", false},  {"1/1/2017", "12:00:60", false},
        {"1/1/2017", "123:00:00", false}, {"1-1-2017", "12:00:00", false},  {"1/1/2017 ", "12:00:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        EXPECT_EQ(
            parse_day_first_date_time(QString::fromLatin1(c.date), QString::fromLatin1(c.time)).has_value(),
            c.valid);
        EXPECT_EQ(parse_day_first_date_time(std::string_view(c.date), std::string_view(c.time)).has_value(),
                  c.valid);
    }
    // A byte of a longer UTF-8 character is no digit or separator.
    EXPECT_FALSE(parse_day_first_date_time(std::string_view("\xD9\xA1/1/2017"), std::string_view("1:2:3")));
    // Both 8 and 1 could be a month, so this date shows the order: 8 January, not 1 August.
    const std::optional<CalendarMoment> at = parse_day_first_date_time(u"8/1/2017", u"21:09:11");
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->year, 2017);
    EXPECT_EQ(at->month, 1);
    EXPECT_EQ(at->day, 8);
    EXPECT_EQ(at->hour, 21);
    EXPECT_EQ(at->minute, 9);
    EXPECT_EQ(at->second, 11);
}

}  // namespace
}  // namespace orvidane
