/*
 * Feeds serial lines to the functions that unwrap, filter, classify and parse them, and compares
 * the results with tables. Most checks share one pattern: a struct holds an input with its
 * expected results, and a parameterised fixture runs the same assertions on each entry. The
 * sections follow a line's path: delimiters and blanks come off, the filters decide whether it may
 * pass, its kind is told, and a telemetry row becomes a sample whose raw pressure is converted for
 * display. Some tables pass normalize_mcu_line output on to later functions, so those results
 * depend on it too. The tests share no state, except that one changes the process's TZ variable
 * and puts it back.
 */
#include "device/eto_serial_format.h"
#include "device/eto_serial_format_p.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace orvidane {
namespace {

// Lets the tables spell non-ASCII characters as escapes, whatever the source encoding. Without a
// length, fromUtf16 stops at the first null unit, so U+0000 cannot be passed this way; the
// clean-text test builds it from QChar(0).
QString u16(const char16_t* text) { return QString::fromUtf16(text); }

// ---------------------------------------------------------------- unwrapping and normalisation

struct NormaliseCase {
    QString frame;
    // Expected from unwrap_hash_frame: paired delimiters and outer blanks are gone, inner blanks
    // stay as sent. A line without both delimiters is only trimmed.
    QString unwrapped;
    // Expected from normalize_mcu_line: the unwrapped text with each run of whitespace reduced to
    // one space, so "37  47  -0.450" becomes "37 47 -0.450".
    QString device_line;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the struct's own
// namespace. Without it, a failing case would be printed as raw bytes.
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.frame.toStdString(); }

class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, UnwrapsAndCollapses) {
    const NormaliseCase& c = GetParam();
    EXPECT_EQ(unwrap_hash_frame(c.frame), c.unwrapped);
    const QString line = normalize_mcu_line(c.frame);
    EXPECT_EQ(line, c.device_line);
    // Normalising must be idempotent, because a line that has already been normalised may be
    // passed in again. "#A#B#" gives "A#B", and a second pass finds no delimiter at either end to
    // remove.
    EXPECT_EQ(normalize_mcu_line(line), line);
}

// Delimiters come off in pairs: "##ETO begins##" loses both layers, "#ETO begins" has no closing
// one and stays whole, and a lone "#" cannot be both opening and closing. Literals such as "\x1d"
// "ETO" are split because a hex escape takes in every hex digit that follows, and E would be read
// as part of it.
INSTANTIATE_TEST_SUITE_P(
    Frames, Normalise,
    ::testing::Values(
        NormaliseCase{"#", "#", "#"}, NormaliseCase{"##", "", ""}, NormaliseCase{"# #", "", ""},
        NormaliseCase{"#x#", "x", "x"}, NormaliseCase{"##ETO begins##", "ETO begins", "ETO begins"},
        NormaliseCase{"#A#B#", "A#B", "A#B"}, NormaliseCase{"#ETO begins", "#ETO begins", "#ETO begins"},
        NormaliseCase{" # 37  47  -0.450  08/01/2017  21:09:11 # ", "37  47  -0.450  08/01/2017  21:09:11",
                      "37 47 -0.450 08/01/2017 21:09:11"},
        NormaliseCase{"# # ETO\t\tbegins # #", "ETO\t\tbegins", "ETO begins"},
        NormaliseCase{"STATE2_VACUUM", "STATE2_VACUUM", "STATE2_VACUUM"}, NormaliseCase{"", "", ""},
        NormaliseCase{" \t\r\n", "", ""},
        // 0x1C-0x1F and the Unicode blanks are whitespace too.
        NormaliseCase{"\x1c#\x1d"
                      "ETO\x1e\x1f"
                      "begins\x0b#\x0c",
                      "ETO\x1e\x1f"
                      "begins",
                      "ETO begins"},
        NormaliseCase{u16(u"\u3000A\u00a0\u2028B\u0085\u1680C\u2000\u200aD\u202f\u205fE\u2029"),
                      u16(u"A\u00a0\u2028B\u0085\u1680C\u2000\u200aD\u202f\u205fE"), "A B C D E"},
        // Zero-width space and BOM are not whitespace.
        NormaliseCase{u16(u"\u200bA \ufeff"), u16(u"\u200bA \ufeff"), u16(u"\u200bA \ufeff")}));

// ---------------------------------------------------------------- clean protocol text

TEST(CleanProtocolText, AllowsOnlyTheProtocolCharacters) {
    // Empty text has no character to object to, so it counts as clean; turning away empty lines is
    // left to the filters, which refuse "".
    EXPECT_TRUE(detail::is_clean_protocol_text(""));
    // One string with the ends of the letter and digit ranges and all the punctuation allowed. Tab
    // is allowed as well as space, while the loop below shows that carriage return and line feed
    // are not.
    EXPECT_TRUE(detail::is_clean_protocol_text("AZaz09 \t.:/-_#%"));
    // Each sample stands between "A" and "B", so trimming cannot hide it and the neighbours are
    // known to be clean. The null character is built from QChar(0) because a C string would end
    // there.
    for (const QString& unclean : {QString(","), QString("\""), QString("\r"), QString("\n"), QString("\x0b"),
                                   QString("\x1c"), QString(QChar(0x7f)), QString(QChar(0)), QString("+"),
                                   QString("ETO;"), u16(u"\u00a0"), u16(u"\u00e9"), u16(u"\u3000")})
        EXPECT_FALSE(detail::is_clean_protocol_text("A" + unclean + "B")) << unclean.toStdString();
}

// ---------------------------------------------------------------- the filters

struct FilterCase {
    // Passed raw, delimiters included, since the verdict depends on them: "STATE8_X" is refused by
    // both filters, but "#STATE8_X#" is acceptable.
    QString frame;
    // Expected from is_plausible_serial_line, which passes content it recognises: telemetry rows,
    // known messages and metadata lines.
    bool plausible;
    // Expected from is_acceptable_serial_frame. In this table it is true wherever plausible is,
    // and also for unknown text that is framed, clean and short enough.
    bool acceptable;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.frame.toStdString(); }

class Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filters, DecideAsTheProtocolSays) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(is_plausible_serial_line(c.frame), c.plausible);
    EXPECT_EQ(is_acceptable_serial_frame(c.frame), c.acceptable);
}

// Filler that matches no known message, so the length alone decides. Cut to 118 characters plus
// two delimiters it makes 120 and passes; whole it makes 121 and fails. Blanks outside the
// delimiters do not count: the padded case is 123 characters long and still passes.
const QString kLine119 = QString("Y").repeated(119);

// Rows are judged by shape, not by the calendar, so 31/02/2017 passes here and it is the parser
// that deals with the date. A plus sign, a missing leading digit (".5"), an exponent or a comma
// spoils a row. Known messages are matched before blanks are collapsed: "ETO  BEGINS" with two
// spaces is not plausible, and its framed form passes only as clean unknown text.
INSTANTIATE_TEST_SUITE_P(
    Frames, Filters,
    ::testing::Values(
        FilterCase{"# 37  47  -0.450  08/01/2017  21:09:11 #", true, true},
        FilterCase{"37 47 -0.450 08/01/2017 21:09:11", true, true},
        FilterCase{"37 47 -0.450 21:09:11", true, true},
        FilterCase{"#37 47 -0.450 21:09:11#", true, true},  // unwrapped row without date
        FilterCase{"37 47 -0.450 31/02/2017 21:09:11", true, true},
        FilterCase{"+37 47 -0.450 21:09:11", false, false}, FilterCase{"37 47 .5 21:09:11", false, false},
        FilterCase{"37 47 1e3 21:09:11", false, false}, FilterCase{"37,1 47 -0.450 21:09:11", false, false},
        FilterCase{"#37,47,-0.450,08/01/2017,21:09:11#", false, false},
        FilterCase{"37,47,-0.450,08/01/2017,21:09:11", false, false},
        FilterCase{"#ETO, begins#", false, false}, FilterCase{"\"ETO begins\"", false, false},
        // Frames of one, two and three characters.
        FilterCase{"#", false, false}, FilterCase{"##", false, false}, FilterCase{"# #", false, false},
        FilterCase{"#x#", false, true}, FilterCase{"", false, false}, FilterCase{" \t ", false, false},
        // Length limit of unknown framed text, delimiters included.
        FilterCase{"#" + kLine119.left(118) + "#", false, true},
        FilterCase{"#" + kLine119 + "#", false, false},
        FilterCase{"  #" + kLine119.left(118) + "#\t", false, true}, FilterCase{"ETO begins", true, true},
        FilterCase{"eto begins", true, true}, FilterCase{"#ETO begins#", true, true},
        FilterCase{"##ETO begins##", true, true}, FilterCase{"ETO  BEGINS", false, false},
        FilterCase{"#ETO  BEGINS#", false, true}, FilterCase{"state2_vacuum", true, true},
        FilterCase{"STATE7_CYCLE_COMPLETE", true, true}, FilterCase{"STATE0_A B_9", true, true},
        FilterCase{"STATE8_X", false, false}, FilterCase{"#STATE8_X#", false, true},
        FilterCase{"STATE2_", false, false}, FilterCase{"STATE2_VAC\tUUM", false, false},
        FilterCase{"STATE2-VACUUM", false, false}, FilterCase{"CYCLE COMPLETE", true, true},
        FilterCase{"the cycle is complete", true, true}, FilterCase{"COMPLETE", false, false},
        FilterCase{"#COMPLETE#", false, true}, FilterCase{"ETO END", false, false},
        FilterCase{"#ETO END#", false, true}, FilterCase{"SYSTEM HALTED", false, false},
        FilterCase{"#SYSTEM HALTED#", false, true}, FilterCase{"TIME ERROR", true, true},
        FilterCase{"time error", true, true}, FilterCase{"TIME  ERROR", false, false},
        FilterCase{"TEMP RH% PRESS TIME", true, true}, FilterCase{"CYCLE NUMBER:55", true, true},
        FilterCase{"CYCLE NUMBER 55", false, false}, FilterCase{"cycle: Warm Cycle", true, true},
        FilterCase{"CYCLE_COUNT:7", true, true}, FilterCase{"DEPARTMENT: CSSD", true, true},
        FilterCase{"Customer Name: St. Mary", true, true}, FilterCase{"ABORT", true, true},
        FilterCase{"ERROR", true, true}, FilterCase{"ERRORS", false, false},
        FilterCase{"ERROR: Initialization ACK timeout...", true, true}, FilterCase{"AN ERROR", false, false},
        // Whitespace outside the clean set: fatal in unframed text, removed by unwrapping when it stands
        // directly inside the delimiters.
        FilterCase{"ETO\x0b"
                   "begins",
                   false, false},
        FilterCase{"#\x0b"
                   "hello\x0b#",
                   false, true},
        FilterCase{"#hel\x0blo#", false, false}, FilterCase{u16(u"#\u3000x\u3000#"), false, true},
        FilterCase{u16(u"#caf\u00e9#"), false, false}, FilterCase{"#hello", false, false}));

// ---------------------------------------------------------------- names in metadata lines

// A metadata value is a name as the board sends it; only line noise is dropped.
struct NameCase {
    // Used by the lambda at the end of the instantiation as the suffix of the test's name, so it
    // must be unique in the table and consist of letters, digits or underscores, as GoogleTest
    // requires.
    const char* name;
    QString frame;
    // One flag is enough for both filters here: a metadata prefix makes a line plausible and so
    // acceptable, while noise, or a comma without such a prefix, fails both.
    bool passes;
    QString device_line;  // when it passes
};

class MetadataNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MetadataNames, PassAsSentAndNoiseDoesNot) {
    const NameCase& c = GetParam();
    EXPECT_EQ(is_plausible_serial_line(c.frame), c.passes);
    EXPECT_EQ(is_acceptable_serial_frame(c.frame), c.passes);
    // Rejected entries leave device_line empty, so there is nothing to compare with; what
    // normalising does to them is not fixed here.
    if (c.passes) {
        EXPECT_EQ(normalize_mcu_line(c.frame), c.device_line);
    }
}

// A known prefix, in either case and framed or not, widens the permitted characters to those of
// names in any script. Blanks are still collapsed, as the two spaces in OtherScripts show. The
// lone surrogate is appended as a QChar because C++ does not allow a universal character name for
// a surrogate code point, and U+FFFD is what Qt puts in place of bytes that do not decode.
INSTANTIATE_TEST_SUITE_P(
    Names, MetadataNames,
    ::testing::Values(
        NameCase{"Comma", "CUSTOMER NAME: Smith, John", true, "CUSTOMER NAME: Smith, John"},
        NameCase{"Quotes", "CUSTOMER NAME: Ward \"B\"", true, "CUSTOMER NAME: Ward \"B\""},
        NameCase{"Apostrophe", "CUSTOMER NAME: St. Mary's Hospital", true,
                 "CUSTOMER NAME: St. Mary's Hospital"},
        NameCase{"Umlaut", u16(u"CUSTOMER NAME: Krankenhaus M\u00fcller"), true,
                 u16(u"CUSTOMER NAME: Krankenhaus M\u00fcller")},
        NameCase{"OtherScripts", u16(u"DEPARTMENT: \u5317\u4eac  \u0426\u0421\u041e \U0001F3E5"), true,
                 u16(u"DEPARTMENT: \u5317\u4eac \u0426\u0421\u041e \U0001F3E5")},
        NameCase{"Framed", "#CYCLE: Warm, 55 (long)#", true, "CYCLE: Warm, 55 (long)"},
        NameCase{"LowerCasePrefix", "cycle number: 12/a, b", true, "cycle number: 12/a, b"},
        // Formula-like values are names like any other here; the CSV keeps them from being evaluated.
        NameCase{"Formula", "CUSTOMER NAME: =HYPERLINK(\"http://x\",\"y\")", true,
                 "CUSTOMER NAME: =HYPERLINK(\"http://x\",\"y\")"},
        NameCase{"Plus", "CUSTOMER NAME: +cmd", true, "CUSTOMER NAME: +cmd"},
        NameCase{"Minus", "CUSTOMER NAME: -1+2", true, "CUSTOMER NAME: -1+2"},
        NameCase{"At", "CUSTOMER NAME: @SUM(1)", true, "CUSTOMER NAME: @SUM(1)"},
        // Line noise: control and format characters, bytes that were not UTF-8, lone surrogates,
        // private-use code points; and text without a metadata prefix is held to the clean set.
        NameCase{"ControlCharacter", "CUSTOMER NAME: Sm\x01ith", false, {}},
        NameCase{"Delete", "CUSTOMER NAME: Smith\x7f", false, {}},
        NameCase{"NotUtf8", u16(u"CUSTOMER NAME: M\ufffdller"), false, {}},
        NameCase{"LoneSurrogate", QStringLiteral("CUSTOMER NAME: a") + QChar(0xd800), false, {}},
        NameCase{"PrivateUse", u16(u"CUSTOMER NAME: \ue000"), false, {}},
        NameCase{"ZeroWidth", u16(u"CUSTOMER NAME: Smi\u200bth"), false, {}},
        NameCase{"NoPrefix", "Smith, John", false, {}},
        NameCase{"NoPrefixFramed", "#Smith, John#", false, {}},
        NameCase{"OtherPrefix", "NAME: Smith, John", false, {}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- row tests

TEST(RowTests, FramedAndUnframedShapes) {
    // Blanks outside the delimiters and repeated blanks between the fields do not matter to the
    // framed test.
    EXPECT_TRUE(is_hash_telemetry_frame(" # 37  47  -0.450  08/01/2017  21:09:11 # "));
    // Day, month and hour may have a single digit; the minute and second keep two in both accepted
    // frames.
    EXPECT_TRUE(is_hash_telemetry_frame("#37 47 -0.450 8/1/2017 1:09:11#"));
    EXPECT_FALSE(is_hash_telemetry_frame("#37 47 -0.450 21:09:11#"));           // the framed form has a date
    EXPECT_FALSE(is_hash_telemetry_frame("37 47 -0.450 08/01/2017 21:09:11"));  // no delimiters
    // Just one pair of delimiters is accepted here, although the parser and telemetry_pressure_log
    // also take doubled ones because they unwrap the line.
    EXPECT_FALSE(is_hash_telemetry_frame("##37 47 -0.450 08/01/2017 21:09:11##"));
    // Vertical tab is whitespace to the normaliser but is outside the clean set. The literal is
    // split because "\x0b47" would be read as one longer hex escape.
    EXPECT_FALSE(
        is_hash_telemetry_frame("#37\x0b"
                                "47 -0.450 08/01/2017 21:09:11#"));  // not clean

    // Unframed text may be surrounded by tabs and blanks, and a number may be a plain integer or
    // have decimals.
    EXPECT_TRUE(is_telemetry_row_text("\t37.5 47 -1 08/01/2017 21:09:11 "));
    // The date is optional in this form, and a minus sign is allowed on any of the three numbers,
    // zero included.
    EXPECT_TRUE(is_telemetry_row_text("-37 -47 -0 21:09:11"));
    // Each entry breaks one part of the shape: a missing or short time, a three-digit hour, a
    // one-digit minute, a two-digit year, another date order or separator, a surplus field, a bare
    // decimal point, a doubled sign, a comma, or a stray delimiter or letter.
    for (const char* no_row :
         {"37 47 -0.450", "37 47 -0.450 21:09", "37 47 -0.450 123:09:11", "37 47 -0.450 21:9:11",
          "37 47 -0.450 08/01/17 21:09:11", "37 47 -0.450 2017/01/08 21:09:11",
          "37 47 -0.450 08-01-2017 21:09:11", "37 47 -0.450 08/01/2017 21:09:11 5", "37. 47 -0.450 21:09:11",
          "37 47 --0.450 21:09:11", "37 47 1,000 21:09:11", "37 47 -0.450 21:09:11#", "x 47 -0.450 21:09:11"})
        EXPECT_FALSE(is_telemetry_row_text(no_row)) << no_row;
    // Only ASCII digits are digits.
    EXPECT_FALSE(is_telemetry_row_text(u16(u"\u0663\u0667 47 -0.450 21:09:11")));
    // U+0663 and U+0667 are the Arabic-Indic digits 3 and 7. The parser has to refuse them just as
    // the row test does, or the two would disagree about what a row is.
    EXPECT_FALSE(parse_eto_telemetry_row(u16(u"\u0663\u0667 47 -0.450 21:09:11")).has_value());
}

// ---------------------------------------------------------------- kinds of line

struct KindCase {
    // Classified exactly as given. The classifiers ignore case and outer blanks but do not
    // collapse inner ones, which is why "ETO  BEGINS" fails and its normalised form succeeds.
    QString line;
    bool begins;
    // Expected from two functions, is_state7_cycle_complete and line_implies_cycle_complete.
    // STATE7 and a separate word COMPLETE must both be present.
    bool state7;
    // End lines other than the STATE7 one. No entry in this table sets more than one flag, so a
    // STATE7 line does not count as a normal end too.
    bool normal_end;
    bool abort;
    // True when the four column words are present, in any order and case; "TEMP RH% PRESS" lacks
    // TIME and fails.
    bool header;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.line.toStdString(); }

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, ClassifyTheLine) {
    const KindCase& c = GetParam();
    EXPECT_EQ(is_eto_begins(c.line), c.begins);
    EXPECT_EQ(is_state7_cycle_complete(c.line), c.state7);
    // Held to the same flag as STATE7 on purpose: "CYCLE COMPLETE" must give false here although
    // is_eto_normal_end accepts it.
    EXPECT_EQ(line_implies_cycle_complete(c.line), c.state7);
    EXPECT_EQ(is_eto_normal_end(c.line), c.normal_end);
    EXPECT_EQ(is_eto_abort(c.line), c.abort);
    EXPECT_EQ(is_eto_column_header(c.line), c.header);
}

// Position matters for some words. ERROR counts as a whole word at the start ("ERROR: ..."), not
// inside "AN ERROR OCCURRED", while SYSTEM HALTED counts after other text as well. Full Unicode
// upper-casing would turn U+017F into S and make that entry a STATE7 line; instead it is a normal
// end through its word COMPLETE. U+0442 is a Cyrillic letter that only looks like T.
INSTANTIATE_TEST_SUITE_P(
    Lines, Kinds,
    ::testing::Values(KindCase{"ETO begins", true, false, false, false, false},
                      KindCase{" eto BEGINS\t", true, false, false, false, false},
                      KindCase{"ETO  BEGINS", false, false, false, false, false},
                      KindCase{normalize_mcu_line("#ETO  BEGINS#"), true, false, false, false, false},
                      KindCase{normalize_mcu_line("##ETO begins##"), true, false, false, false, false},
                      KindCase{"STATE7_CYCLE_COMPLETE", false, true, false, false, false},
                      KindCase{"state7_cycle_complete now", false, true, false, false, false},
                      KindCase{"#STATE7 # COMPLETE#", false, true, false, false, false},
                      KindCase{"CYCLE COMPLETE", false, false, true, false, false},
                      KindCase{"the cycle is complete", false, false, true, false, false},
                      KindCase{"complete", false, false, true, false, false},
                      KindCase{"ETO ENDS", false, false, true, false, false},
                      KindCase{"ETO END", false, false, true, false, false},
                      KindCase{"COMPLETED", false, false, false, false, false},
                      // COMPLETE counts only as a word of its own.
                      KindCase{"CYCLE INCOMPLETE", false, false, false, false, false},
                      KindCase{"STATE7_CYCLE_INCOMPLETE", false, false, false, false, false},
                      KindCase{"cycle not completed", false, false, false, false, false},
                      KindCase{"CYCLE-COMPLETE.", false, false, true, false, false},
                      KindCase{"ABORT", false, false, false, true, false},
                      KindCase{"error", false, false, false, true, false},
                      KindCase{"ERROR: Initialization ACK timeout...", false, false, false, true, false},
                      KindCase{"ERRORS", false, false, false, false, false},
                      KindCase{"AN ERROR OCCURRED", false, false, false, false, false},
                      KindCase{"ABORTED", false, false, false, false, false},
                      KindCase{"SYSTEM HALTED", false, false, false, true, false},
                      KindCase{"boiler: system halted", false, false, false, true, false},
                      KindCase{"INITIALIZATION TIMEOUT", false, false, false, true, false},
                      KindCase{"TEMP RH% PRESS TIME", false, false, false, false, true},
                      KindCase{"time press rh temp", false, false, false, false, true},
                      KindCase{"TEMP RH% PRESS", false, false, false, false, false},
                      KindCase{"STATE2_VACUUM", false, false, false, false, false},
                      // Upper-casing maps a-z only: the long s and the Kelvin sign stay themselves.
                      KindCase{u16(u"\u017fTATE7 CYCLE COMPLETE"), false, false, true, false, false},
                      KindCase{u16(u"ABOR\u0442"), false, false, false, false, false}));

// ---------------------------------------------------------------- telemetry parsing

constexpr const char* kNow = "";  // the timestamp is the PC's clock with milliseconds

// The expected values are not in the order of the row. A row carries temperature, humidity,
// pressure; the struct lists pressure first, so "37 47 -0.450" is entered as -0.45, 37, 47.
struct ParseCase {
    QString frame;
    const char* timestamp;  // kNow for the local-clock fallback
    double pressure;
    double temperature;
    double humidity;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.frame.toStdString(); }

// `timestamp` is the local clock's wall-clock reading between `before` and `after`, to the
// millisecond, held zone-less.
void expect_local_clock_reading(const QDateTime& timestamp, const QDateTime& before, const QDateTime& after) {
    // The sample holds local wall-clock time under a UTC label, so reading it back applies no zone
    // or daylight-saving shift.
    EXPECT_EQ(timestamp.timeSpec(), Qt::UTC);
    // Takes the same date and time as local time without converting. Comparing the UTC-labelled
    // value directly would be off by the zone's offset from UTC.
    const QDateTime stamp(timestamp.date(), timestamp.time(), Qt::LocalTime);
    EXPECT_LE(before, stamp) << stamp.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_LE(stamp, after) << stamp.toString(Qt::ISODateWithMs).toStdString();
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesTheSample) {
    const ParseCase& c = GetParam();
    // The window is opened one millisecond on each side, so that rounding to whole milliseconds
    // cannot push a correct reading out of it.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const std::optional<TelemetrySample> sample = parse_eto_telemetry_row(c.frame);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    // Has to stop the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(sample.has_value());
    if (QString(c.timestamp).isEmpty()) {
        expect_local_clock_reading(sample->timestamp, before, after);
    } else {
        QDateTime expected = QDateTime::fromString(QString(c.timestamp), Qt::ISODate);
        // fromString gives local time for text without a zone. setTimeSpec changes the label and
        // keeps the clock reading, so 21:09:11 stays 21:09:11.
        expected.setTimeSpec(Qt::UTC);
        EXPECT_EQ(sample->timestamp.timeSpec(), Qt::UTC);
        EXPECT_EQ(sample->timestamp, expected);
    }
    EXPECT_DOUBLE_EQ(sample->pressure, c.pressure);
    EXPECT_DOUBLE_EQ(sample->temperature, c.temperature);
    EXPECT_DOUBLE_EQ(sample->humidity, c.humidity);
}

// Dates are day first: 08/01/2017 is 8 January. 29/02/2016 exists, but 2100 is no leap year, so
// 29/02/2100 falls back to the clock. The fallback replaces only the timestamp; the three numbers
// of such a row are still used.
INSTANTIATE_TEST_SUITE_P(
    Rows, Parse,
    ::testing::Values(
        ParseCase{"# 37  47  -0.450  08/01/2017  21:09:11 #", "2017-01-08T21:09:11", -0.45, 37, 47},
        ParseCase{normalize_mcu_line("# 37  47  -0.450  08/01/2017  21:09:11 #"), "2017-01-08T21:09:11",
                  -0.45, 37, 47},
        ParseCase{"37 47 -0.450 8/1/2017 1:09:11", "2017-01-08T01:09:11", -0.45, 37, 47},
        ParseCase{"##54.8 62.0 0.02 29/02/2016 23:59:59##", "2016-02-29T23:59:59", 0.02, 54.8, 62},
        ParseCase{"1 2 3 01/12/0001 00:00:00", "0001-12-01T00:00:00", 3, 1, 2},
        ParseCase{"37 47 -0.450 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"#37 47 -0.450 21:09:11#", kNow, -0.45, 37, 47},
        // Dates that name no real moment fall back to the local clock.
        ParseCase{"37 47 -0.450 31/02/2017 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 29/02/2100 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 0/01/2017 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 08/00/2017 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 08/13/2017 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 08/01/0000 21:09:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 08/01/2017 24:00:00", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 08/01/2017 21:60:11", kNow, -0.45, 37, 47},
        ParseCase{"37 47 -0.450 08/01/2017 21:09:60", kNow, -0.45, 37, 47},
        // The row shapes do not test the characters: callers pass accepted frames only.
        ParseCase{u16(u"\u3000 37\u00a047 -0.450 21:09:11"), kNow, -0.45, 37, 47}));

TEST(ParseClock, ReadsTheLocalZoneNotUtc) {
    // A zone 5 h 30 min east of UTC, unlike any test machine's, shows a UTC reading for what it is.
    const QByteArray saved = qgetenv("TZ");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so this flag
    // is needed to restore the right state.
    const bool had_zone = qEnvironmentVariableIsSet("TZ");
    // POSIX zone strings count westward, so the minus sign means east of UTC.
    qputenv("TZ", "ORV-05:30");
    const QDateTime before =
        QDateTime::currentDateTime().addMSecs(-1);  // also makes the C library re-read TZ
    const std::optional<TelemetrySample> sample = parse_eto_telemetry_row("37 47 -0.450 21:09:11");
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    // Checks the set-up itself: had the zone change not taken effect, the test could pass without
    // telling local time from UTC. 5 h 30 min is 19800 seconds.
    EXPECT_EQ(before.offsetFromUtc(), 5 * 3600 + 30 * 60);
    ASSERT_TRUE(sample.has_value());
    expect_local_clock_reading(sample->timestamp, before, after);
    if (had_zone)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    // Called for its side effect: the C library re-reads TZ, so later tests in this process see
    // the restored zone.
    QDateTime::currentDateTime();
}

TEST(ParseRejects, TextThatIsNoRow) {
    // A frame with no closing delimiter is not unwrapped, so its first field stays "#37", which is
    // no number. "# 37 47 #" does unwrap but has too few fields.
    for (const char* no_row : {"", "ETO begins", "STATE2_VACUUM", "+37 47 -0.450 21:09:11",
                               "37 47 -0.450 08/01/2017", "#37 47 -0.450 08/01/2017 21:09:11", "# 37 47 #"})
        EXPECT_FALSE(parse_eto_telemetry_row(no_row).has_value()) << no_row;
}

// A field beyond the range of a double does not cost the row. Four hundred nines exceed the
// largest double, about 1.8e308, and read as infinity; 1e-401 lies below the smallest one, about
// 4.9e-324, and reads as zero.
TEST(ParseNumbers, HugeAndTinyFieldsReadAsInfinityAndZero) {
    const QString huge = "-" + QString("9").repeated(400);
    const QString tiny = "0." + QString("0").repeated(400) + "1";
    const auto sample = parse_eto_telemetry_row(huge + " " + tiny + " 0.000 21:09:11");
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->temperature, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(sample->humidity, 0.0);
    EXPECT_EQ(sample->pressure, 0.0);
}

// ---------------------------------------------------------------- pressure

struct PressureCase {
    double raw;
    // The raw value times 100, plus 100: -0.450 gives -45 + 100 = 55, and 0.02 gives 2 + 100 =
    // 102.
    double software;
    // The raw value is printed with six significant digits as C's %g does, the software value with
    // three decimals.
    const char* console;
};

void PrintTo(const PressureCase& c, std::ostream* os) { *os << c.console; }

class Pressure : public ::testing::TestWithParam<PressureCase> {};

TEST_P(Pressure, SoftwareValueShownValueAndConsoleText) {
    const PressureCase& c = GetParam();
    EXPECT_NEAR(pressure_raw_to_software_value(c.raw), c.software, 1e-9);
    EXPECT_NEAR(shown_pressure(c.raw), c.software, 1e-9);
    EXPECT_EQ(format_pressure_terminal(c.raw), QString(c.console));
}

// The raw text turns to exponent form from 1e+06 upward and below 0.0001: 999999 and 0.0001 print
// plainly, 1234567 and 0.00001 do not. Minus zero keeps its sign, and 99.99996 is rounded to
// 100.000.
INSTANTIATE_TEST_SUITE_P(
    Values, Pressure,
    ::testing::Values(PressureCase{-0.450, 55.0, "PRESS raw=-0.45  software=55.000"},
                      PressureCase{1234567, 123456800.0, "PRESS raw=1.23457e+06  software=123456800.000"},
                      PressureCase{-0.000, 100.0, "PRESS raw=-0  software=100.000"},
                      PressureCase{0, 100.0, "PRESS raw=0  software=100.000"},
                      PressureCase{-1, 0.0, "PRESS raw=-1  software=0.000"},
                      PressureCase{0.02, 102.0, "PRESS raw=0.02  software=102.000"},
                      PressureCase{0.0001, 100.01, "PRESS raw=0.0001  software=100.010"},
                      PressureCase{0.00001, 100.001, "PRESS raw=1e-05  software=100.001"},
                      PressureCase{999999, 100000000.0, "PRESS raw=999999  software=100000000.000"},
                      PressureCase{-0.0000004, 99.99996, "PRESS raw=-4e-07  software=100.000"}));

// The sign of an infinity is kept and that of a NaN is dropped, so the text for NaN is the same
// whichever way the sign bit is set.
TEST(PressureText, NonFiniteValuesPrintLikeC) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(format_pressure_terminal(inf), "PRESS raw=inf  software=inf");
    EXPECT_EQ(format_pressure_terminal(-inf), "PRESS raw=-inf  software=-inf");
    EXPECT_EQ(format_pressure_terminal(-std::numeric_limits<double>::quiet_NaN()),
              "PRESS raw=nan  software=nan");
}

// The text overload reads more spellings than a telemetry row may contain: "+0.5", ".5" and
// exponents are numbers here, though the filters refuse rows that hold them.
TEST(PressureText, FromText) {
    EXPECT_NEAR(pressure_raw_to_software_value(QString("-0.450")), 55.0, 1e-9);
    EXPECT_EQ(pressure_raw_to_software_value(QString(" -1 ")), 0.0);
    EXPECT_EQ(pressure_raw_to_software_value(QString("+0.5")), 150.0);
    EXPECT_EQ(pressure_raw_to_software_value(QString(".5")), 150.0);
    // Exact equality fixes the order of the arithmetic. 1e16 * 100 + 100 gives the double next
    // above 1e18, whereas (1e16 + 1) * 100 would lose the 1 and give 1e18 itself.
    EXPECT_EQ(pressure_raw_to_software_value(QString("1e+16")), 1e18 + 100);
    EXPECT_EQ(pressure_raw_to_software_value(QString("-0.0")), 100.0);
    EXPECT_EQ(pressure_raw_to_software_value(QString("1e400")), std::numeric_limits<double>::infinity());
    EXPECT_EQ(pressure_raw_to_software_value(QString("-1E-400")), 100.0);
    // NaN reports text that is no number, which keeps it apart from a real 0. It compares unequal
    // even to itself, hence isnan instead of EXPECT_EQ.
    for (const char* not_a_number : {"", "abc", "1,5", "1e", "--1", "0x10", "1.2.3", "- 1"})
        EXPECT_TRUE(std::isnan(pressure_raw_to_software_value(QString(not_a_number)))) << not_a_number;
}

TEST(PressureText, LogLineForTelemetryRowsOnly) {
    EXPECT_EQ(telemetry_pressure_log("# 37  47  -0.450  08/01/2017  21:09:11 #"),
              QString("PRESS raw=-0.45  software=55.000"));
    EXPECT_EQ(telemetry_pressure_log("##37 47 0.020 08/01/2017 21:09:11##"),
              QString("PRESS raw=0.02  software=102.000"));
    EXPECT_EQ(telemetry_pressure_log("37 47 -1 21:09:11"), QString("PRESS raw=-1  software=0.000"));
    // For other lines the result is an empty optional, not an empty string, so the caller can tell
    // that there is nothing to log.
    EXPECT_FALSE(telemetry_pressure_log("STATE2_VACUUM").has_value());
    EXPECT_FALSE(telemetry_pressure_log("+37 47 -0.450 21:09:11").has_value());
}

}  // namespace
}  // namespace orvidane
