/*
 * Drives the cycle logger through whole cycles and compares the files it leaves, mostly byte for
 * byte, with literal text. A cycle's path is start_cycle, which makes an .active.csv with the
 * header, then events and rows appended to it, then finalize, which renames it and returns the new
 * path. Beside the file the logger keeps a summary fed by state lines, rows and setters, and this
 * is checked separately. The fixture's clock variable decides file names, event times and state
 * times, so a test sets it before the call that should see it. Later tests block directories, cap
 * the file size or occupy names to check what a cycle keeps after a failure.
 */
#include "records/csv_cycle_logger.h"
#include "records/csv_reader.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace orvidane {
namespace {

// The text has no zone, so Qt reads it as local time. The tests compare just the date and clock
// digits, which makes the results independent of the machine's zone.
QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// A sample at the wall-clock time `iso` (with the zone-less spec the device layer gives); text that is
// no ISO time gives a sample without time.
TelemetrySample row(const char* iso, double pressure, double temperature, double humidity) {
    // ISODateWithMs takes times with and without a fraction, so "21:09:11" and "21:09:13.250" both
    // parse. Other layouts, and impossible dates such as 31 February, give an invalid QDateTime.
    QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    // Relabels the time as UTC without converting it: 21:09:11 stays 21:09:11, whatever the local
    // zone. An invalid time is left as it is, because the logger must see it as missing.
    if (time.isValid()) time.setTimeSpec(Qt::UTC);
    // The sample takes pressure first, while the file's columns run TEMP, RH%, PRESS. So row(...,
    // -0.45, 37, 47) comes out as "DATA,37.0,47.0,-0.45".
    return TelemetrySample{time, pressure, temperature, humidity};
}

// A logger in a fresh cycles directory whose clock the test sets.
class LoggerTest : public ::testing::Test {
protected:
    // The clock lambda reads the member on each call, so assigning a new time between two logger
    // calls moves the logger's clock without rebuilding it.
    LoggerTest() : logger(cycles_dir(), [this] { return now; }) {}

    // Just a path: neither level of it exists until the logger creates it, which NoCycleOpen and
    // the directory failure tests depend on.
    QString cycles_dir() const { return env.path(QStringLiteral("data/cycles")); }
    QString cycle_file(const QString& name) const { return QDir(cycles_dir()).filePath(name); }

    // Declaration order matters here. The logger's constructor argument calls cycles_dir(), which
    // needs the environment, and its clock reads the time member, so both must be built before the
    // logger and outlive it.
    test::TempEnv env;
    QDateTime now = at("2017-01-08T21:09:05");
    CycleCsvLogger logger;
};

// One short cycle with the cases that shape a line: trimming, rounding, quoting and UTF-8. The
// header is on disk as soon as start_cycle returns, before any row.
TEST_F(LoggerTest, ShortCycleFileByteForByte) {
    const CyclePaths paths = logger.start_cycle();
    EXPECT_EQ(paths.active_csv_path, cycle_file(QStringLiteral("cycle_20170108_210905.active.csv")));
    EXPECT_EQ(paths.final_csv_path, cycle_file(QStringLiteral("cycle_20170108_210905.csv")));
    EXPECT_EQ(test::read_file(paths.active_csv_path),
              QByteArray("TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n"));

    logger.write_event(QStringLiteral("ETO begins"));
    now = at("2017-01-08T21:09:06");
    // Noting a state updates the summary and adds no line to the file. The single
    // STATE1_BOILER_HEAT line expected below comes from the write_event call that follows.
    logger.note_state_line(QStringLiteral("STATE1_BOILER_HEAT"));
    // Blanks, the tab and the control character \x1f are all stripped from the ends of the
    // message, so the cell holds the bare state name.
    logger.write_event(QStringLiteral("  STATE1_BOILER_HEAT \t\x1f"));
    logger.write_row(row("2017-01-08T21:09:11", -0.45, 37, 47));
    // Three effects in one row: the quarter second is dropped from the TIME column, 47.12345 is
    // rounded to 47.123, and -0.0004 rounds to zero but keeps its sign as "-0.0".
    logger.write_row(row("2017-01-08T21:09:13.250", -0.0004, 37.5, 47.12345));
    // Events take the logger's clock and rows take their own sample time, so this line is stamped
    // 21:09:06 although it follows a row of 21:09:13. File order is the order of the calls, not of
    // the times. The comma and quotes make the cell quoted, with its inner quotes doubled.
    logger.write_event(QStringLiteral("Customer \"A\", ward 3 — °C"));

    EXPECT_EQ(logger.finalize(), std::optional<QString>(paths.final_csv_path));
    EXPECT_FALSE(QFileInfo::exists(paths.active_csv_path));
    EXPECT_EQ(test::read_file(paths.final_csv_path),
              QByteArray("TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n"
                         "EVENT,,,,08/01/2017,21:09:05,ETO begins\r\n"
                         "EVENT,,,,08/01/2017,21:09:06,STATE1_BOILER_HEAT\r\n"
                         "DATA,37.0,47.0,-0.45,08/01/2017,21:09:11,\r\n"
                         "DATA,37.5,47.123,-0.0,08/01/2017,21:09:13,\r\n"
                         "EVENT,,,,08/01/2017,21:09:06,\"Customer \"\"A\"\", ward 3 \xE2\x80\x94 \xC2\xB0"
                         "C\"\r\n"));
}

// The first text is not ISO at all and the second names a day that does not exist. Both reach the
// logger as a sample without time and are stamped with the clock, 04:05:06, instead of being
// dropped.
TEST_F(LoggerTest, UnreadableTimestampTakesTheCurrentTime) {
    const CyclePaths paths = logger.start_cycle();
    now = at("2018-02-03T04:05:06");
    logger.write_row(row("08/01/2017 21:09:11", 0, 1, 2));
    logger.write_row(row("2017-02-31T21:09:11", 0, 1, 2));
    // close() leaves the file under its active name, which is why it is read from there and not
    // from the final path.
    logger.close();
    EXPECT_TRUE(test::read_file(paths.active_csv_path)
                    .endsWith("DATA,1.0,2.0,0.0,03/02/2018,04:05:06,\r\n"
                              "DATA,1.0,2.0,0.0,03/02/2018,04:05:06,\r\n"));
    // The substituted time also enters the summary's overall range, so file and summary agree on
    // when the row happened.
    EXPECT_EQ(logger.cycle_summary()[QStringLiteral("total_start")], QStringLiteral("03/02/2018 04:05:06"));
}

struct NumberCase {
    double value;
    const char* text;
};

// Makes a failing case print its expected text instead of the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.text; }

class FormatCsvNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FormatCsvNumber, ThreeDecimalsShortestText) {
    EXPECT_EQ(detail::format_csv_number(GetParam().value), QString::fromLatin1(GetParam().text));
}

// 0.0625 and 0.1875 are exact in binary, so they are true ties: 62.5 thousandths goes to the even
// 62, 187.5 to the even 188. 1.0005 is stored slightly below the tie and falls to "1.0", while
// 0.0005 is stored slightly above and rises to "0.001". Near 1.2e14 doubles are 1/64 apart, so
// .678 is held as .671875 and its shortest text ends in ".67". From 1e16 on the text changes to an
// exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCsvNumber,
    ::testing::Values(NumberCase{37, "37.0"}, NumberCase{47.12345, "47.123"}, NumberCase{-0.0004, "-0.0"},
                      NumberCase{-0.0, "-0.0"}, NumberCase{0, "0.0"}, NumberCase{-0.45, "-0.45"},
                      NumberCase{0.1, "0.1"}, NumberCase{0.001, "0.001"},
                      // Ties are decided on the exact binary value, and exact ties go to even.
                      NumberCase{0.0005, "0.001"}, NumberCase{1.0005, "1.0"}, NumberCase{2.675, "2.675"},
                      NumberCase{2.6745, "2.675"}, NumberCase{0.0625, "0.062"}, NumberCase{0.1875, "0.188"},
                      NumberCase{-0.0625, "-0.062"}, NumberCase{99999.9995, "100000.0"},
                      NumberCase{1234567.8915, "1234567.891"}, NumberCase{123456789.0005, "123456789.0"},
                      NumberCase{123456789012345.678, "123456789012345.67"},
                      NumberCase{1e15, "1000000000000000.0"},
                      NumberCase{9999999999999998.0, "9999999999999998.0"}, NumberCase{1e16, "1e+16"},
                      NumberCase{-1e16, "-1e+16"}, NumberCase{12345678901234567.0, "1.2345678901234568e+16"},
                      NumberCase{1e300, "1e+300"}, NumberCase{5e-324, "0.0"}, NumberCase{-1e-300, "-0.0"},
                      NumberCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                      NumberCase{std::numeric_limits<double>::infinity(), "inf"},
                      NumberCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      NumberCase{std::nan(""), "nan"}));

struct RowCase {
    QStringList fields;
    QByteArray bytes;
};

class CsvRow : public ::testing::TestWithParam<RowCase> {};

// Compares bytes rather than text, so the CRLF line end and the UTF-8 encoding are checked along
// with the quoting.
TEST_P(CsvRow, QuotesOnlyWhenNeeded) { EXPECT_EQ(detail::csv_row(GetParam().fields), GetParam().bytes); }

// A comma, a quote, or a lone CR or LF puts a field in quotes; leading blanks, tabs and
// apostrophes do not, and they are kept untrimmed at this level. The degree sign's literal is
// split before the C because C is a hex digit and would otherwise be read as part of the \xB0
// escape.
INSTANTIATE_TEST_SUITE_P(Cases, CsvRow,
                         ::testing::Values(RowCase{{"a", "", "b c"}, "a,,b c\r\n"},
                                           RowCase{{"x,y"}, "\"x,y\"\r\n"},
                                           RowCase{{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
                                           RowCase{{"a\rb", "c\nd"}, "\"a\rb\",\"c\nd\"\r\n"},
                                           RowCase{{"  lead", "tab\t", "'q'"}, "  lead,tab\t,'q'\r\n"},
                                           RowCase{{QString::fromUtf8("\xC2\xB0"
                                                                      "C")},
                                                   "\xC2\xB0"
                                                   "C\r\n"}));

// An event alone gives the cycle no start or end: the total range stays "-" because it is built
// from telemetry rows. Each key is present even with nothing known, with "-", "Unknown" or
// "Failed" as its value.
TEST_F(LoggerTest, SummaryOfACycleWithoutStates) {
    logger.start_cycle();
    logger.write_event(QStringLiteral("ETO begins"));
    const CycleSummary expected = {
        {"cycle_name", "Unknown"},   {"cycle_no", "-"},     {"department", "-"},   {"customer_name", "-"},
        {"heating_phase", "Failed"}, {"vacuum_start", "-"}, {"vacuum_end", "-"},   {"leakage_test", "Failed"},
        {"rh_start", "-"},           {"rh_end", "-"},       {"expose_start", "-"}, {"expose_end", "-"},
        {"aer_start", "-"},          {"aer_end", "-"},      {"total_start", "-"},  {"total_end", "-"},
    };
    EXPECT_EQ(logger.cycle_summary(), expected);
}

// Phase ranges come from two sources. Until a phase has a row, its ends are the clock times of its
// state lines; its first row replaces both ends with the sample's time. The total range follows
// the rows alone.
TEST_F(LoggerTest, SummaryOfAFullCycle) {
    logger.start_cycle();
    logger.set_cycle_name(QStringLiteral("  Warm Cycle "));
    logger.set_cycle_no(QStringLiteral("55"));
    logger.set_department(QStringLiteral(" CSSD "));
    logger.set_customer_name(QStringLiteral("St. Mary"));
    // The clock is set before the line is noted because the note takes its time from the clock.
    // Swapping the two would stamp each state with the previous state's time.
    const auto state = [this](const char* when, const char* line) {
        now = at(when);
        logger.note_state_line(QString::fromLatin1(line));
    };
    state("2017-01-08T21:10:00", "STATE1_BOILER_HEAT");
    logger.write_row(row("2017-01-08T21:10:30", -0.1, 40, 50));
    state("2017-01-08T21:20:00", "state2_vacuum");  // keys are trimmed and upper-cased
    // Repeating the state moves the phase's end and leaves its start. Vacuum gets no rows, so it
    // runs from 21:20:00 to 21:25:00, the times of the two notes.
    state("2017-01-08T21:25:00", " STATE2_VACUUM ");
    state("2017-01-08T21:30:00", "STATE3_RH_INJECTION");
    state("2017-01-08T21:40:00", "STATE4_GAS_INJECTION");
    // Gas injection was noted at 21:40:00, but this first row sets both ends of the exposure to
    // 21:45:00.
    logger.write_row(row("2017-01-08T21:45:00", -0.5, 50, 60));
    state("2017-01-08T22:00:00", "STATE5_EXHAUST");
    state("2017-01-08T22:10:00", "STATE6_AERATION");
    // The board's clock is behind the PC's: once the phase has a row, both ends are the board's.
    logger.write_row(row("2017-01-08T22:05:00", 0, 30, 40));
    state("2017-01-08T22:30:00", "STATE7_CYCLE_COMPLETE");
    // Not a state line: the current state stays STATE7.
    logger.note_state_line(QStringLiteral("ETO begins"));
    // Arrives under STATE7, so it moves the total end to 22:31:00 while aeration still ends at
    // 22:05:00.
    logger.write_row(row("2017-01-08T22:31:00", 0, 30, 40));
    logger.finalize();

    // RH injection has one note and no rows, hence equal ends at 21:30:00. The total starts at the
    // first row, 21:10:30, not at the first state note of 21:10:00.
    const CycleSummary expected = {
        {"cycle_name", "Warm Cycle"},
        {"cycle_no", "55"},
        {"department", "CSSD"},
        {"customer_name", "St. Mary"},
        {"heating_phase", "Pass"},
        {"vacuum_start", "08/01/2017 21:20:00"},
        {"vacuum_end", "08/01/2017 21:25:00"},
        {"leakage_test", "Pass"},
        {"rh_start", "08/01/2017 21:30:00"},
        {"rh_end", "08/01/2017 21:30:00"},
        {"expose_start", "08/01/2017 21:45:00"},
        {"expose_end", "08/01/2017 21:45:00"},
        {"aer_start", "08/01/2017 22:05:00"},
        {"aer_end", "08/01/2017 22:05:00"},
        {"total_start", "08/01/2017 21:10:30"},
        {"total_end", "08/01/2017 22:31:00"},
    };
    // Finalizing keeps the summary of the finished cycle.
    EXPECT_EQ(logger.cycle_summary(), expected);
}

struct PhaseCase {
    const char* name;
    QStringList states;
    const char* heating;
    const char* leakage;
};

class SummaryPhases : public ::testing::TestWithParam<PhaseCase> {};

// No cycle is started here: state lines are followed without one, and the constructor works
// without a clock argument. A fresh logger for each case keeps one case's states out of the next.
TEST_P(SummaryPhases, PassOrFailed) {
    test::TempEnv env;
    CycleCsvLogger logger(env.path(QStringLiteral("cycles")));
    for (const QString& line : GetParam().states) {
        logger.note_state_line(line);
    }
    const CycleSummary summary = logger.cycle_summary();
    EXPECT_EQ(summary[QStringLiteral("heating_phase")], QString::fromLatin1(GetParam().heating));
    EXPECT_EQ(summary[QStringLiteral("leakage_test")], QString::fromLatin1(GetParam().leakage));
}

// Heating passes once its own state has been seen. The leakage test needs both vacuum and RH
// injection, so either alone stays "Failed". Keys must match whole after trimming and
// upper-casing: the _X ending is rejected, while the \x1c to \x1f controls around a key are
// stripped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryPhases,
    ::testing::Values(PhaseCase{"none", {}, "Failed", "Failed"},
                      PhaseCase{"heating", {"STATE1_BOILER_HEAT"}, "Pass", "Failed"},
                      PhaseCase{"heating_key_compared_whole", {"STATE1_BOILER_HEAT_X"}, "Failed", "Failed"},
                      PhaseCase{"vacuum_only", {"STATE2_VACUUM"}, "Failed", "Failed"},
                      PhaseCase{"rh_only", {"STATE3_RH_INJECTION"}, "Failed", "Failed"},
                      PhaseCase{"vacuum_then_rh", {"STATE2_VACUUM", "STATE3_RH_INJECTION"}, "Failed", "Pass"},
                      PhaseCase{
                          "separator_controls_trimmed",
                          {"\x1fSTATE1_BOILER_HEAT\x1c", "STATE2_VACUUM\x1d", "\x1eSTATE3_RH_INJECTION"},
                          "Pass",
                          "Pass"},
                      PhaseCase{"lower_case_with_blanks",
                                {" state1_boiler_heat ", "state2_vacuum", "State3_RH_Injection"},
                                "Pass",
                                "Pass"}),
    [](const auto& info) { return std::string(info.param.name); });

// Blank input is treated differently by field. A blank cycle name is ignored and "Cold" stays, but
// a blank department clears "ICU" back to "-". Text made of blanks and separator controls counts
// as blank.
TEST_F(LoggerTest, MetadataSetters) {
    logger.set_cycle_name(QStringLiteral("Cold"));
    logger.set_cycle_name(QStringLiteral("   "));
    logger.set_cycle_no(QStringLiteral("\x1f 12 \x1c"));
    logger.set_department(QStringLiteral("ICU"));
    logger.set_department(QStringLiteral(" \x1e"));
    logger.set_customer_name(QStringLiteral(" Ünïcode Hospital "));
    CycleSummary summary = logger.cycle_summary();
    EXPECT_EQ(summary[QStringLiteral("cycle_name")], QStringLiteral("Cold"));
    EXPECT_EQ(summary[QStringLiteral("cycle_no")], QStringLiteral("12"));
    EXPECT_EQ(summary[QStringLiteral("department")], QStringLiteral("-"));
    EXPECT_EQ(summary[QStringLiteral("customer_name")], QStringLiteral("Ünïcode Hospital"));

    // A new cycle starts from the defaults.
    logger.start_cycle();
    summary = logger.cycle_summary();
    EXPECT_EQ(summary[QStringLiteral("cycle_name")], QStringLiteral("Unknown"));
    EXPECT_EQ(summary[QStringLiteral("cycle_no")], QStringLiteral("-"));
    EXPECT_EQ(summary[QStringLiteral("customer_name")], QStringLiteral("-"));
}

// Names reach the file whole, and no cell is ever read as a formula by a spreadsheet: what would
// be one begins with an apostrophe there (the summary, the report and the window keep the value).
TEST_F(LoggerTest, HostileNamesAreKeptAndNeverBecomeFormulas) {
    // The apostrophe depends on the cell's first character. A formula after "CUSTOMER NAME: "
    // stays as it is because the cell begins with C, and text that already begins with an
    // apostrophe gets no second one.
    const struct {
        QString line;
        QString cell;
    } cases[] = {
        {QStringLiteral("CUSTOMER NAME: Smith, John"), QStringLiteral("CUSTOMER NAME: Smith, John")},
        {QStringLiteral("CUSTOMER NAME: Ward \"B\""), QStringLiteral("CUSTOMER NAME: Ward \"B\"")},
        {QStringLiteral("CUSTOMER NAME: St. Mary's Hospital"),
         QStringLiteral("CUSTOMER NAME: St. Mary's Hospital")},
        {QString::fromUtf8("CUSTOMER NAME: Krankenhaus M\xc3\xbcller"),
         QString::fromUtf8("CUSTOMER NAME: Krankenhaus M\xc3\xbcller")},
        {QStringLiteral("CUSTOMER NAME: =HYPERLINK(\"http://x\",\"y\")"),
         QStringLiteral("CUSTOMER NAME: =HYPERLINK(\"http://x\",\"y\")")},
        {QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("'=HYPERLINK(\"http://x\",\"y\")")},
        {QStringLiteral("+cmd"), QStringLiteral("'+cmd")},
        {QStringLiteral("-1+2"), QStringLiteral("'-1+2")},
        {QStringLiteral("@SUM(1)"), QStringLiteral("'@SUM(1)")},
        {QStringLiteral("'quoted"), QStringLiteral("'quoted")},
    };
    logger.start_cycle();
    for (const auto& c : cases) {
        logger.write_event(c.line);
    }
    // The setter feeds just the summary, which holds the raw value without an apostrophe. It adds
    // no line to the file, so the records read below are still exactly the events.
    logger.set_customer_name(QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"));
    EXPECT_EQ(logger.cycle_summary()[QStringLiteral("customer_name")],
              QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"));
    const std::optional<QString> path = logger.finalize();
    ASSERT_TRUE(path);
    // Parsing the file again undoes the CSV quoting, so the comparison sees the cell as a
    // spreadsheet would, with its commas and quotes restored.
    CsvReader reader(QString::fromUtf8(test::read_file(*path)));
    reader.next_record();  // the header
    for (const auto& c : cases) {
        const std::optional<QStringList> row = reader.next_record();
        ASSERT_TRUE(row);
        // Column 6, counted from 0, is MESSAGE. Records come back in the order they were written,
        // which is what lets the same table drive both loops.
        EXPECT_EQ(row->value(6), c.cell);
    }
}

// Besides = + - @, a leading tab or carriage return also gets the apostrophe. A leading blank does
// not, so " =1" passes unchanged, as does the empty string.
TEST(SpreadsheetText, OnlyFormulaStartsGetTheApostrophe) {
    const struct {
        const char* text;
        const char* cell;
    } cases[] = {
        {"=1+1", "'=1+1"}, {"+1", "'+1"},  {"-1", "'-1"},  {"@A1", "'@A1"}, {"\tx", "'\tx"},
        {"\rx", "'\rx"},   {"a=1", "a=1"}, {"1-2", "1-2"}, {"", ""},        {" =1", " =1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::spreadsheet_text(QString::fromLatin1(c.text)), QString::fromLatin1(c.cell))
            << c.text;
    }
}

// Without a cycle, writes are dropped silently rather than raising an error, and finalize returns
// nothing even when given a suffix.
TEST_F(LoggerTest, NoCycleOpen) {
    EXPECT_EQ(logger.paths(), std::nullopt);
    logger.write_event(QStringLiteral("dropped"));
    logger.write_row(row("2017-01-08T21:09:11", 0, 1, 2));
    logger.close();
    EXPECT_EQ(logger.finalize(QStringLiteral("_aborted")), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cycles_dir()));  // the constructor and no-ops touch no file
    // The dropped row must not leave a trace in the summary either.
    EXPECT_EQ(logger.cycle_summary()[QStringLiteral("total_start")], QStringLiteral("-"));
}

TEST_F(LoggerTest, CloseKeepsTheCycleOpenUnderItsActiveName) {
    const CyclePaths paths = logger.start_cycle();
    logger.write_event(QStringLiteral("ETO begins"));
    logger.close();
    const QByteArray closed = test::read_file(paths.active_csv_path);

    // After close() the cycle still has its paths but takes no more lines. These calls raise
    // nothing, and the file must stay identical to the copy read above.
    logger.write_event(QStringLiteral("dropped"));
    logger.write_row(row("2017-01-08T21:09:11", 0, 1, 2));
    now = at("2017-01-08T21:15:00");
    logger.note_state_line(QStringLiteral("STATE1_BOILER_HEAT"));  // ranges still follow

    EXPECT_EQ(logger.paths()->active_csv_path, paths.active_csv_path);
    EXPECT_EQ(test::read_file(paths.active_csv_path), closed);
    EXPECT_EQ(logger.cycle_summary()[QStringLiteral("heating_phase")], QStringLiteral("Pass"));
    // State notes still count after close(), but a dropped row does not, so the total range stays
    // empty although heating has passed.
    EXPECT_EQ(logger.cycle_summary()[QStringLiteral("total_start")], QStringLiteral("-"));

    // A closed cycle can still be renamed. The name keeps the start stamp 21:09:05, although the
    // clock now says 21:15:00.
    EXPECT_EQ(logger.finalize(QStringLiteral("_incomplete")),
              std::optional<QString>(cycle_file(QStringLiteral("cycle_20170108_210905_incomplete.csv"))));
}

struct FinalizeCase {
    const char* name;
    // Nothing here means a normal end, which gives the plain name; otherwise the text goes between
    // the stem and ".csv".
    std::optional<QString> suffix;
    const char* final_name;
};

class Finalize : public ::testing::TestWithParam<FinalizeCase> {};

// Each ending must leave the same content and differ in name alone. Afterwards the logger holds no
// paths, so a second finalize returns nothing instead of renaming again.
TEST_P(Finalize, RenamesWithTheSuffix) {
    test::TempEnv env;
    CycleCsvLogger logger(env.path(QStringLiteral("cycles")), [] { return at("2017-01-08T21:09:05"); });
    const QString target = env.path(QStringLiteral("cycles/") + QString::fromLatin1(GetParam().final_name));

    const CyclePaths paths = logger.start_cycle();
    logger.write_event(QStringLiteral("ETO begins"));
    EXPECT_EQ(logger.finalize(GetParam().suffix), std::optional<QString>(target));

    EXPECT_EQ(
        test::read_file(target),
        QByteArray("TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\nEVENT,,,,08/01/2017,21:09:05,ETO begins\r\n"));
    EXPECT_FALSE(QFileInfo::exists(paths.active_csv_path));
    EXPECT_EQ(logger.paths(), std::nullopt);
    EXPECT_EQ(logger.finalize(GetParam().suffix), std::nullopt);  // idle again
}

INSTANTIATE_TEST_SUITE_P(Cases, Finalize,
                         ::testing::Values(FinalizeCase{"normal_end", std::nullopt,
                                                        "cycle_20170108_210905.csv"},
                                           FinalizeCase{"aborted", QStringLiteral("_aborted"),
                                                        "cycle_20170108_210905_aborted.csv"},
                                           FinalizeCase{"incomplete", QStringLiteral("_incomplete"),
                                                        "cycle_20170108_210905_incomplete.csv"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two cycles in one second, or a clock set back: a record of the same stamp is never replaced.
TEST_F(LoggerTest, AStampAlreadyTakenGetsACounterAndNothingIsReplaced) {
    // A number counts as taken if a file of any kind uses it: the plain record takes the bare
    // stamp, an aborted one takes 2 and a live one takes 3. The new cycle therefore gets 4, for
    // its active and final names alike.
    test::write_file(cycle_file(QStringLiteral("cycle_20170108_210905.csv")), "earlier record");
    test::write_file(cycle_file(QStringLiteral("cycle_20170108_210905_2_aborted.csv")), "earlier record");
    test::write_file(cycle_file(QStringLiteral("cycle_20170108_210905_3.active.csv")), "another's live file");
    const CyclePaths paths = logger.start_cycle();
    EXPECT_EQ(paths.active_csv_path, cycle_file(QStringLiteral("cycle_20170108_210905_4.active.csv")));
    EXPECT_EQ(paths.final_csv_path, cycle_file(QStringLiteral("cycle_20170108_210905_4.csv")));
    // A final name taken after the start (another process, a copy): the counter moves on.
    test::write_file(cycle_file(QStringLiteral("cycle_20170108_210905_4_error.csv")), "in the way");
    // The stem is fixed at the start, so the second counter is added to it, before the suffix:
    // "_4_error" is taken and "_4_2_error" is the next candidate.
    EXPECT_EQ(logger.finalize(QStringLiteral("_error")),
              std::optional<QString>(cycle_file(QStringLiteral("cycle_20170108_210905_4_2_error.csv"))));
    // The four files planted by the test must still hold their own text, the proof that the
    // renames went around them.
    EXPECT_EQ(test::read_file(cycle_file(QStringLiteral("cycle_20170108_210905.csv"))), "earlier record");
    EXPECT_EQ(test::read_file(cycle_file(QStringLiteral("cycle_20170108_210905_2_aborted.csv"))),
              "earlier record");
    EXPECT_EQ(test::read_file(cycle_file(QStringLiteral("cycle_20170108_210905_3.active.csv"))),
              "another's live file");
    EXPECT_EQ(test::read_file(cycle_file(QStringLiteral("cycle_20170108_210905_4_error.csv"))), "in the way");
}

// A vanished active file is not an error: finalize returns nothing, forgets the cycle and creates
// no final file. The close() comes first so that the file is not held open while it is removed.
TEST_F(LoggerTest, FinalizeAfterTheActiveFileWasDeleted) {
    const CyclePaths paths = logger.start_cycle();
    logger.close();
    ASSERT_TRUE(QFile::remove(paths.active_csv_path));
    EXPECT_EQ(logger.finalize(), std::nullopt);
    EXPECT_EQ(logger.paths(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(paths.final_csv_path));
}

// The later cycle is written first, so the expected order can come just from the names. The older
// one finds its "_incomplete" name taken and moves to "_2_incomplete", leaving the kept file
// untouched.
TEST(RecoverOrphans, FinalizesLeftoversInNameOrder) {
    test::TempEnv env;
    const QString dir = env.path(QStringLiteral("cycles"));
    const auto file = [&](const char* name) { return QDir(dir).filePath(QString::fromLatin1(name)); };
    test::write_file(file("cycle_20170108_210905.active.csv"), "second");
    test::write_file(file("cycle_20170101_080000.active.csv"), "first");
    test::write_file(file("cycle_20170101_080000_incomplete.csv"), "kept");
    test::write_file(file("cycle_20170101_080000.active.xlsx"), "stale spreadsheet");
    test::write_file(file("cycle_20160101_000000.csv"), "finished");
    test::write_file(file("notes.active.csv"), "not a cycle file");

    EXPECT_EQ(recover_orphan_active_files(dir), QStringList({file("cycle_20170101_080000_2_incomplete.csv"),
                                                             file("cycle_20170108_210905_incomplete.csv")}));
    EXPECT_EQ(test::read_file(file("cycle_20170101_080000_incomplete.csv")), QByteArray("kept"));
    EXPECT_EQ(test::read_file(file("cycle_20170101_080000_2_incomplete.csv")), QByteArray("first"));
    EXPECT_EQ(test::read_file(file("cycle_20170108_210905_incomplete.csv")), QByteArray("second"));
    // The full listing shows what was not returned: the leftover .active.xlsx is gone, while the
    // finished record and the .active.csv without a cycle name remain.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
              QStringList({"cycle_20160101_000000.csv", "cycle_20170101_080000_2_incomplete.csv",
                           "cycle_20170101_080000_incomplete.csv", "cycle_20170108_210905_incomplete.csv",
                           "notes.active.csv"}));
    // A second run finds nothing to do, so recovery can be repeated without renaming its own
    // results.
    EXPECT_EQ(recover_orphan_active_files(dir), QStringList());
}

// Both missing levels, data and cycles, are created, and an empty list is returned rather than an
// error.
TEST(RecoverOrphans, MissingDirectoryIsCreated) {
    test::TempEnv env;
    const QString dir = env.path(QStringLiteral("data/cycles"));
    EXPECT_EQ(recover_orphan_active_files(dir), QStringList());
    EXPECT_TRUE(QFileInfo(dir).isDir());
}

// File-system failures reach the caller with a text naming the path.
class FileSystemFailures : public LoggerTest {
protected:
    // Reaching the line after the operation means that nothing was thrown, which fails the test.
    // The text is matched as a part of the message, so a system reason may follow the path. Other
    // exception types are not caught here and fail the test through the framework.
    static void expect_error(const std::function<void()>& operation, const QString& text) {
        try {
            operation();
            ADD_FAILURE() << "no error raised";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(QString::fromStdString(error.what()).contains(text)) << error.what();
        }
    }
};

TEST_F(FileSystemFailures, DirectoryCannotBeCreated) {
    // A plain file named "data" makes it impossible to create data/cycles below it, without
    // depending on permissions, which would not stop a privileged user.
    test::write_file(env.path(QStringLiteral("data")), "a file where the data root should be");
    expect_error([this] { logger.start_cycle(); }, QStringLiteral("Cannot create directory ") + cycles_dir());
    expect_error([this] { recover_orphan_active_files(cycles_dir()); },
                 QStringLiteral("Cannot create directory ") + cycles_dir());
}

// Windows has no per-process file-size limit to stand in for a full disk.
#ifndef _WIN32
// A file-size limit makes writes fail part-way, as a full disk does: the write that crosses it is
// short, the next one fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignoring it turns
        // the crossing into an ordinary write error that the logger can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Copying the saved limits keeps the hard limit. Lowering just the soft one lets lift()
        // raise it again without privileges.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // The limit holds for the whole process, so it must end with the scope, even when a failed
    // assertion leaves the test early. Lifting twice does no harm, since it sets the same saved
    // values.
    ~FileSizeLimit() { lift(); }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

// Every row has the seven columns, and the file ends with a whole row.
void expect_whole_rows(const QByteArray& content) {
    ASSERT_TRUE(content.endsWith("\r\n"));
    // Cutting the last CRLF first keeps the split from yielding an empty final row. Six commas
    // mean seven columns, which holds for content without commas inside quoted cells, as in the
    // test below.
    for (const QByteArray& row : content.chopped(2).split('\n')) {
        EXPECT_EQ(row.count(','), 6) << row.toStdString();
    }
}

TEST_F(FileSystemFailures, AFullDiskNeverTearsARowAndTheKeptRowsFollowInOrder) {
    const CyclePaths paths = logger.start_cycle();
    logger.write_event(QStringLiteral("ETO begins"));
    const qint64 before = QFileInfo(paths.active_csv_path).size();
    {
        // The ten bytes would take exactly "DATA,37.0," and stop, leaving a torn row unless the
        // logger removes it.
        FileSizeLimit full(rlim_t(before + 10));  // room for part of one row
        expect_error([this] { logger.write_row(row("2017-01-08T21:09:11", -0.45, 37, 1)); },
                     QStringLiteral("Cannot write file ") + paths.active_csv_path);
        // The second row fails as well, and the file is back at its earlier size. Both rows are
        // held in memory although each call reported an error, so a caller must not write them
        // again.
        expect_error([this] { logger.write_row(row("2017-01-08T21:09:13", -0.45, 37, 2)); },
                     QStringLiteral("Cannot write file "));
        EXPECT_EQ(QFileInfo(paths.active_csv_path).size(), before);
    }
    // The limit has ended with the scope above. This write first puts out the two kept rows and
    // then its own, giving humidity 1, 2, 3 in the order of the calls.
    logger.write_row(row("2017-01-08T21:09:15", -0.45, 37, 3));
    logger.write_event(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    const std::optional<QString> final_path = logger.finalize();
    ASSERT_TRUE(final_path);
    const QByteArray content = test::read_file(*final_path);
    expect_whole_rows(content);
    EXPECT_TRUE(
        content.endsWith("ETO begins\r\n"
                         "DATA,37.0,1.0,-0.45,08/01/2017,21:09:11,\r\n"
                         "DATA,37.0,2.0,-0.45,08/01/2017,21:09:13,\r\n"
                         "DATA,37.0,3.0,-0.45,08/01/2017,21:09:15,\r\n"
                         "EVENT,,,,08/01/2017,21:09:05,STATE7_CYCLE_COMPLETE\r\n"))
        << content.toStdString();
}

TEST_F(FileSystemFailures, RowsBeyondWhatIsKeptAreMarkedAsAGap) {
    const CyclePaths paths = logger.start_cycle();
    const int lost = 7;
    {
        // The limit equals the current size, so not even one byte of a row fits and the file stays
        // at its header.
        FileSizeLimit full(rlim_t(QFileInfo(paths.active_csv_path).size()));
        for (int i = 0; i < CycleCsvLogger::MAX_KEPT_ROWS + lost; ++i) {
            // The rows are still kept or counted when the call throws, so the loop goes on. Which
            // of the calls throw is not checked.
            try {
                // The loop index serves as the humidity value, which identifies each row when the
                // file is read back.
                logger.write_row(row("2017-01-08T21:09:11", 0, 1, double(i)));
            } catch (const FileSystemError&) {
            }
        }
    }
    logger.write_row(row("2017-01-08T21:09:11", 0, 1, -1));
    logger.close();
    const QList<QByteArray> rows = test::read_file(paths.active_csv_path).split('\n');
    // The parts are the header, the kept rows, the gap line and the new row, plus the empty piece
    // that split leaves after the last line feed.
    ASSERT_EQ(rows.size(), 1 + CycleCsvLogger::MAX_KEPT_ROWS + 2 + 1);
    EXPECT_EQ(rows[1], "DATA,1.0,0.0,0.0,08/01/2017,21:09:11,\r");
    // The oldest rows are the ones kept. The header sits at index 0, so the row numbered 49999
    // from zero is the last kept one, and the seven after it are lost.
    EXPECT_EQ(rows[CycleCsvLogger::MAX_KEPT_ROWS], "DATA,1.0,49999.0,0.0,08/01/2017,21:09:11,\r");
    // The gap line stands where the lost rows would have been, between the last kept row and the
    // new one. It gives their count and the error, so a reader of the record can see that data is
    // missing.
    const QString gap = QString::fromUtf8(rows[CycleCsvLogger::MAX_KEPT_ROWS + 1]);
    EXPECT_TRUE(gap.startsWith(
        QStringLiteral("EVENT,,,,08/01/2017,21:09:05,Recording gap: %1 rows not saved (Cannot write file ")
            .arg(lost)))
        << gap.toStdString();
    EXPECT_EQ(rows[CycleCsvLogger::MAX_KEPT_ROWS + 2], "DATA,1.0,-1.0,0.0,08/01/2017,21:09:11,\r");
}
#endif

// A failed start still opens the cycle: its stamp is fixed and events are kept, although each call
// reports the error. Once the obstacle is gone, the next row creates the directory and the file,
// then writes the header, the kept event and itself.
TEST_F(FileSystemFailures, AFileThatCouldNotBeCreatedIsCreatedWithTheNextRow) {
    test::write_file(env.path(QStringLiteral("data")), "a file where the data root should be");
    expect_error([this] { logger.start_cycle(); }, QStringLiteral("Cannot create directory ") + cycles_dir());
    expect_error([this] { logger.write_event(QStringLiteral("ETO begins")); },
                 QStringLiteral("Cannot create directory ") + cycles_dir());
    // An open cycle does not imply a file on disk; has_file() tells the two apart.
    EXPECT_FALSE(logger.has_file());
    ASSERT_TRUE(QFile::remove(env.path(QStringLiteral("data"))));
    logger.write_row(row("2017-01-08T21:09:11", -0.45, 37, 47));
    EXPECT_TRUE(logger.has_file());
    EXPECT_EQ(logger.finalize(),
              std::optional<QString>(cycle_file(QStringLiteral("cycle_20170108_210905.csv"))));
    EXPECT_EQ(test::read_file(cycle_file(QStringLiteral("cycle_20170108_210905.csv"))),
              QByteArray("TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n"
                         "EVENT,,,,08/01/2017,21:09:05,ETO begins\r\n"
                         "DATA,37.0,47.0,-0.45,08/01/2017,21:09:11,\r\n"));
}

TEST_F(FileSystemFailures, FinalizeWithEveryNameTakenKeepsTheCycleOpen) {
    // The cycle must start before the names are taken. Otherwise start_cycle would see the stamp
    // in use and choose another stem, and the names below would not be in its way.
    const CyclePaths paths = logger.start_cycle();
    test::write_file(cycle_file(QStringLiteral("cycle_20170108_210905_aborted.csv")), "taken");
    // Together with the name without a counter, this occupies counters 2 to 1000, after which
    // finalize gives up with an error instead of searching on.
    for (int n = 2; n <= 1000; ++n) {
        test::write_file(cycle_file(QStringLiteral("cycle_20170108_210905_%1_aborted.csv").arg(n)), "taken");
    }
    expect_error([this] { logger.finalize(QStringLiteral("_aborted")); },
                 QStringLiteral("Cannot move file ") + paths.active_csv_path);
    EXPECT_EQ(logger.paths()->active_csv_path, paths.active_csv_path);
    // The failed rename must leave the logger able to write, so the cycle goes on in its active
    // file and nothing recorded is lost.
    logger.write_event(QStringLiteral("after the failed rename"));
    // Freeing one name in the middle shows that the next finalize searches from the start again:
    // it settles on 7 rather than continuing past 1000.
    ASSERT_TRUE(QFile::remove(cycle_file(QStringLiteral("cycle_20170108_210905_7_aborted.csv"))));
    const QString final_path = cycle_file(QStringLiteral("cycle_20170108_210905_7_aborted.csv"));
    EXPECT_EQ(logger.finalize(QStringLiteral("_aborted")), std::optional<QString>(final_path));
    EXPECT_TRUE(test::read_file(final_path).endsWith(",after the failed rename\r\n"));
}

}  // namespace
}  // namespace orvidane
