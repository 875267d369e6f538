/*
 * Checks how a cycle's CSV record is turned into a series of samples, into the short facts about a
 * cycle, and into a result taken from a file name. The fixture writes a test's bytes to one fixed
 * path in a temporary folder; the test hands that path to read_cycle_series or read_cycle_facts
 * and compares what comes back. Input that cannot be read must end in a CycleFileError, and the
 * tables of cases compare its text in full. The file name tests at the end need neither the
 * fixture nor a file.
 */
#include "base/sha256.h"
#include "records/cycle_file_reader.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvidane {
namespace {

// Being a QByteArray, it can be joined to row literals with +, which two plain literals could not.
const QByteArray HEADER = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";

class CycleFileReader : public ::testing::Test {
protected:
    // Each call writes to the same path, so a test that calls it twice must have finished reading
    // the first file. The name carries no ending such as "_aborted".
    QString csv(const QByteArray& bytes) {
        const QString path = env.path(QStringLiteral("cycles/cycle_20170108_210905.csv"));
        test::write_file(path, bytes);
        return path;
    }

    // GoogleTest builds a new fixture for each test, so no test sees a file written by another.
    test::TempEnv env;
};

TEST_F(CycleFileReader, WriterHeaderNamesTheColumnsTheReaderLooksFor) {
    // The joined names carry no line end, so one is added to match HEADER. If a column is renamed
    // in CSV_HEADER, this fails before the other tests become misleading.
    EXPECT_EQ(CSV_HEADER.join(QLatin1Char(',')) + QStringLiteral("\r\n"), QString::fromLatin1(HEADER));
}

// Columns are found by their names, so a file whose columns come in another order reads alike.
TEST_F(CycleFileReader, ColumnsAreFoundByName) {
    // The event row between the two data rows gives no sample, so index 1 below is the row of
    // 21:09:13.
    const CycleSeries series =
        read_cycle_series(csv("MESSAGE,TIME,DATE,PRESS,RH%,TEMP,TYPE\r\n"
                              ",21:09:11,08/01/2017,-0.45,47,37,DATA\r\n"
                              "ETO begins,21:09:12,08/01/2017,,,,EVENT\r\n"
                              ",21:09:13,08/01/2017,-1.5,46,38,DATA\r\n"));
    EXPECT_EQ(series.temperature, QVector<double>({37, 38}));
    EXPECT_EQ(series.humidity, QVector<double>({47, 46}));
    ASSERT_EQ(series.pressure.size(), 2);
    // The values fit 100 * (1 + PRESS): -0.45 gives 55 and -1.5 gives -50. The tolerance is there
    // because -0.45 has no exact binary form.
    EXPECT_NEAR(series.pressure[0], 55.0, 1e-9);
    EXPECT_NEAR(series.pressure[1], -50.0, 1e-9);
    // Dates are read day first, so 08/01/2017 is 8 January. The expected time is in UTC, which
    // keeps the comparison free of the machine's time zone.
    EXPECT_EQ(series.time_at(1), QDateTime(QDate(2017, 1, 8), QTime(21, 9, 13), Qt::UTC));
}

// The name becomes part of the test's name, so it must be unique in the table and hold just
// letters, digits and underscores. The error is the whole expected text, not a part of it.
struct FailureCase {
    const char* name;
    QByteArray csv;
    const char* error;
};

// The fixture already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CycleFileFailure : public CycleFileReader, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CycleFileFailure, ThrowsCycleFileErrorWithItsReason) {
    try {
        read_cycle_series(csv(GetParam().csv));
        // Reached when the read returns normally. An exception of another type is not caught here,
        // and GoogleTest reports it as a failure.
        ADD_FAILURE() << "no error";
    } catch (const CycleFileError& error) {
        // Made a std::string so that the characters are compared and not two pointers.
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

// Row numbers in the messages start at 1 with the header, so the first row after it is row 2. A
// file with events but no DATA row is an error for the series, though read_cycle_facts accepts
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleFileFailure,
    ::testing::Values(FailureCase{"no_header", "\r\n", "CSV has no header"},
                      FailureCase{"no_data_rows", HEADER + "EVENT,,,,08/01/2017,21:09:05,ETO begins\r\n",
                                  "No data rows in CSV"},
                      FailureCase{"pressure_not_a_number", HEADER + "DATA,37,47,abc,08/01/2017,21:09:11,\r\n",
                                  "PRESS value \"abc\" in row 2 is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CycleFileReader, MissingFileIsACycleFileError) {
    EXPECT_THROW(read_cycle_series(env.path(QStringLiteral("cycles/none.csv"))), CycleFileError);
}

TEST_F(CycleFileReader, SeriesReadingRules) {
    // Eight rows count as data and seven become samples, as the one with a blank RH% is left out.
    // The bytes 0x1c and 0x1f are trimmed like spaces. The last row's literal is split because a
    // hex escape takes in every hex digit after it: "\x1c" directly followed by "DATA" or "39"
    // would be read as one longer escape.
    const QString path =
        csv("\r\n" + HEADER +
            "EVENT,,,,08/01/2017,21:09:05,ETO begins\r\n"
            "\r\n"
            "DATA, 37 , 47 ,-0.45,08/01/2017,21:09:11,\r\n"
            ",1e1,+5,.5,8/1/2017,21:10:11,\r\n"                 // empty TYPE counts as DATA
            "data,inf,-Infinity,0,08/01/2017,9:9:9,\r\n"        // one-digit fields; clock went back
            "DATA,37,47,-0.45,08/01/2017,21:09:11\r\n"          // a short row: MESSAGE missing
            "\"DATA\",\"38\",47,-1.5,08/01/2017,21:09:13,\r\n"  // quoted fields
            "DATA,37,47,-0.45,08/01/2017,21:09:11,x,extra,fields\r\n"
            "DATA,37,\x1f,-0.45,08/01/2017,21:09:11,\r\n"  // RH% only whitespace: skipped
            "\x1c"
            "DATA\x1f,\x1c"
            "39\x1f,47,0,08/01/2017,21:09:15,\r\n");

    const CycleSeries series = read_cycle_series(path);
    // The hash covers the file's bytes as stored, with the blank lines and skipped rows included.
    EXPECT_EQ(series.sha256, sha256_hex(test::read_file(path)));
    ASSERT_EQ(series.seconds.size(), 7);
    // "inf" is a valid number here and gives infinity, which compares equal to HUGE_VAL. The 10
    // comes from "1e1".
    EXPECT_EQ(series.temperature, QVector<double>({37, 10, HUGE_VAL, 37, 38, 37, 39}));
    EXPECT_EQ(series.humidity, QVector<double>({47, 5, -HUGE_VAL, 47, 47, 47, 47}));
    EXPECT_NEAR(series.pressure[0], 55.0, 1e-9);
    // ".5" needs no leading zero: 100 * (1 + 0.5) = 150.
    EXPECT_NEAR(series.pressure[1], 150.0, 1e-9);
    EXPECT_NEAR(series.pressure[4], -50.0, 1e-9);
    EXPECT_EQ(series.time_at(2), QDateTime(QDate(2017, 1, 8), QTime(9, 9, 9), Qt::UTC));
    // Hours count from the first sample, so its own value is exactly 0.
    EXPECT_EQ(series.hours[0], 0.0);
    EXPECT_NEAR(series.hours[1], 60.0 / 3600, 1e-12);
    // Samples keep the file's order even if the clock goes back: 09:09:09 is 12 hours and 2
    // seconds before 21:09:11, so the hours turn negative.
    EXPECT_NEAR(series.hours[2], -(12 * 3600 + 2) / 3600.0, 1e-12);
    EXPECT_NEAR(series.hours[4], 2.0 / 3600, 1e-12);
}

// Where reading the bytes could part from reading the text: quotes, line ends, a torn last row,
// description rows, non-ASCII text and numbers. Each case gives the temperatures read, or the error.
struct ByteScanCase {
    const char* name;
    QByteArray csv;
    QVector<double> temperatures;
    const char* error = nullptr;
};

class CycleFileByteScan : public CycleFileReader, public ::testing::WithParamInterface<ByteScanCase> {};

TEST_P(CycleFileByteScan, ReadsAsTheTextReadingDid) {
    const ByteScanCase& c = GetParam();
    try {
        const CycleSeries series = read_cycle_series(csv(c.csv));
        // This line is reached when nothing was thrown, so a case that names an error fails here.
        EXPECT_EQ(c.error, nullptr) << "no error";
        EXPECT_EQ(series.temperature, c.temperatures);
        // Bytes of a torn last row give no sample but still count in the hash.
        EXPECT_EQ(series.sha256, sha256_hex(c.csv));
    } catch (const CycleFileError& error) {
        // An unexpected error ends the test here with its text, before c.error is used as the
        // expected message.
        ASSERT_NE(c.error, nullptr) << error.what();
        // Must stay the same path as in csv(). The temporary folder is known at run time only, so
        // the table cannot hold the full message.
        const QString path = env.path(QStringLiteral("cycles/cycle_20170108_210905.csv"));
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QString::fromUtf8(c.error).replace(QStringLiteral("%1"), path));
    }
}

// The two rows differ in temperature and time, so the list of temperatures shows which rows were
// read: {37} means that the second was dropped.
const QByteArray ROW_1 = "DATA,37,47,-0.45,08/01/2017,21:09:11,\r\n";
const QByteArray ROW_2 = "DATA,38,47,-0.45,08/01/2017,21:09:13,\r\n";

// A torn last row counts once its TIME is whole: "21:09:13" without a line end is read, "21:0" is
// not. Quotes may cover part of a field, so "3"9 is 39, and a line break inside quotes starts no
// new row. Blank lines count in row numbers, which is why the full-width digits are reported in
// row 4. Bytes that are not UTF-8 fail the whole file, even in a description: 0xC3 needs a
// continuation byte, which 0x28 is not, and ED A0 80 encodes a surrogate.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleFileByteScan,
    ::testing::Values(
        ByteScanCase{"quoted_fields",
                     HEADER + "\"DATA\",\"3\"9,\"47\",\"-0.45\",\"08/01/2017\",\"21:09:11\",\"\"\r\n" + ROW_2,
                     {39, 38}},
        ByteScanCase{"quoted_message_holding_a_line_break_and_commas",
                     HEADER + "DATA,37,47,-0.45,08/01/2017,21:09:11,\"a,\r\nDATA,99,\"\"b\"\"\"\r\n" + ROW_2,
                     {37, 38}},
        ByteScanCase{"comma_inside_quotes_is_part_of_the_number",
                     HEADER + "DATA,\"3,9\",47,-0.45,08/01/2017,21:09:11,\r\n",
                     {},
                     "TEMP value \"3,9\" in row 2 is not a number"},
        ByteScanCase{"lf_line_ends",
                     "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\nDATA,37,47,-0.45,08/01/"
                     "2017,21:09:11,\n\nDATA,38,47,-0.45,08/01/2017,21:09:13,\n",
                     {37, 38}},
        ByteScanCase{"cr_line_ends",
                     "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\rDATA,37,47,-0.45,08/01/"
                     "2017,21:09:11,\rDATA,38,47,-0.45,08/01/2017,21:09:13",
                     {37, 38}},
        ByteScanCase{"torn_in_the_time", HEADER + ROW_1 + "DATA,38,47,-0.45,08/01/2017,21:0", {37}},
        ByteScanCase{"torn_in_a_number", HEADER + ROW_1 + "DATA,38,4", {37}},
        ByteScanCase{
            "torn_after_the_time", HEADER + ROW_1 + "DATA,38,47,-0.45,08/01/2017,21:09:13", {37, 38}},
        ByteScanCase{
            "torn_inside_a_quote", HEADER + ROW_1 + "DATA,38,47,-0.45,08/01/2017,21:09:13,\"ab", {37, 38}},
        ByteScanCase{
            "description_rows_are_skipped_whatever_their_values",
            HEADER +
                "EVENT,x,y,z,08/01/2017,21:09:05,CYCLE: Warm\r\n event\t,x,y,z,08/01/2017,21:09:05,\r\n" +
                "Event\xC2\xA0,x,y,z,08/01/2017,21:09:05,\r\n" + ROW_1,
            {37}},
        ByteScanCase{"non_ascii_description",
                     "\xEF\xBB\xBF" + HEADER +
                         "EVENT,x,y,z,08/01/2017,21:09:05,Customer Name: H\xC3\xB4pital Saint-\xC3\x89loi "
                         "\xE2\x84\x83 \xF0\x9F\x98\x80\r\n" +
                         ROW_1,
                     {37}},
        ByteScanCase{"unicode_blanks_around_values_are_trimmed",
                     HEADER + "DATA,\xE3\x80\x80"
                              "37\xC2\xA0,\xE2\x80\xAF"
                              "47,-0.45\xE2\x80\x8A,08/01/2017,21:09:11\xC2\x85,\r\n",
                     {37}},
        ByteScanCase{"non_ascii_digits_are_no_number",
                     HEADER + ROW_1 + "\r\nDATA,\xEF\xBC\x93\xEF\xBC\x97,47,-0.45,08/01/2017,21:09:13,\r\n",
                     {},
                     "TEMP value \"\xEF\xBC\x93\xEF\xBC\x97\" in row 4 is not a number"},
        ByteScanCase{"bad_humidity_after_good_values",
                     HEADER + "DATA,37,4 7,-0.45,08/01/2017,21:09:11,\r\n",
                     {},
                     "RH% value \"4 7\" in row 2 is not a number"},
        ByteScanCase{"invalid_utf8_in_a_description",
                     HEADER + "EVENT,,,,08/01/2017,21:09:05,CYCLE: \xC3\x28\r\n" + ROW_1,
                     {},
                     "Cannot read %1: not UTF-8 text"},
        ByteScanCase{"utf8_cut_at_the_end",
                     HEADER + ROW_1 + "EVENT,,,,08/01/2017,21:09:05,\xE2\x82",
                     {},
                     "Cannot read %1: not UTF-8 text"},
        ByteScanCase{"encoded_surrogate",
                     HEADER + ROW_1 + "EVENT,,,,,,\xED\xA0\x80\r\n",
                     {},
                     "Cannot read %1: not UTF-8 text"}),
    [](const auto& info) { return std::string(info.param.name); });

// The board's description lines and the first and last dated rows give what the data page shows;
// a later description line replaces an earlier one, as in the cycle's summary.
TEST_F(CycleFileReader, FactsComeFromTheFilesOwnRows) {
    // Description names match in any case: "Cycle: Warm 55" replaces the value of "CYCLE: Cold".
    const CycleFacts facts =
        read_cycle_facts(csv(HEADER + "EVENT,,,,08/01/2017,21:09:05,CYCLE: Cold\r\n"
                                      "EVENT,,,,08/01/2017,21:09:05,Cycle: Warm 55\r\n"
                                      "EVENT,,,,08/01/2017,21:09:06,CYCLE NUMBER: 118\r\n"
                                      "EVENT,,,,08/01/2017,21:09:06,Department: CSSD East\r\n"
                                      "EVENT,,,,08/01/2017,21:09:07,CUSTOMER NAME: St Mary\r\n"
                                      "DATA,37,47,-0.45,08/01/2017,21:09:11,\r\n"
                                      "DATA,37,47,-0.45,not a date,21:10:11,\r\n"
                                      "DATA,38,46,-0.45,09/01/2017,03:15:41,\r\n"
                                      "EVENT,,,,,,COMPLETE\r\n"));
    // The file's name has no ending word and its last row says COMPLETE, so both agree with this
    // result.
    EXPECT_EQ(facts.result, CycleResult::complete);
    EXPECT_EQ(facts.cycle_name, QStringLiteral("Warm 55"));
    EXPECT_EQ(facts.cycle_number, QStringLiteral("118"));
    EXPECT_EQ(facts.department, QStringLiteral("CSSD East"));
    EXPECT_EQ(facts.customer, QStringLiteral("St Mary"));
    // The data rows' times, the board's clock: the event rows carry the PC's.
    EXPECT_EQ(facts.started, QDateTime(QDate(2017, 1, 8), QTime(21, 9, 11), Qt::UTC));
    // The row with "not a date" does not stop the search for the last dated one. The cycle runs
    // past midnight, so the end takes its date from its own row. The final event has no time at
    // all.
    EXPECT_EQ(facts.ended, QDateTime(QDate(2017, 1, 9), QTime(3, 15, 41), Qt::UTC));
}

// A file the board gave no row to (cut short at once) still has a time: its event rows'.
TEST_F(CycleFileReader, FactsOfAFileWithEventsOnlyTakeTheEventTimes) {
    // Without a DATA row, the first and last event rows stand in: 10:30:00 and 10:30:04.
    const CycleFacts facts =
        read_cycle_facts(csv(HEADER + "EVENT,,,,19/12/2026,10:30:00,ETO begins\r\n"
                                      "EVENT,,,,19/12/2026,10:30:04,STATE1_BOILER_HEAT\r\n"));
    EXPECT_EQ(facts.started, QDateTime(QDate(2026, 12, 19), QTime(10, 30, 0), Qt::UTC));
    EXPECT_EQ(facts.ended, QDateTime(QDate(2026, 12, 19), QTime(10, 30, 4), Qt::UTC));
}

// The monitor's outage rows become outages and gaps before the next sample; text the board could
// have sent (no "[monitor] " mark, or a mark inside a description line) is no outage.
TEST_F(CycleFileReader, OutageRowsOfTheMonitorAreGapsAndNothingElseIs) {
    // The DATA rows are samples 0 to 4, at 10:32:03, 10:32:05, 10:34:40, 10:35:02 and 00:09:00 the
    // next day.
    const CycleSeries series = read_cycle_series(csv(
        HEADER +
        "DATA,37,47,-0.45,19/12/2026,10:32:03,\r\n"
        "DATA,37,47,-0.45,19/12/2026,10:32:05,\r\n"
        "EVENT,,,,19/12/2026,10:32:06,[monitor] Link lost: no data since 19/12/2026 10:32:05 (Serial lost: "
        "Input/output error)\r\n"
        "EVENT,,,,19/12/2026,10:34:40,[monitor] Link back: data again at 19/12/2026 10:34:40\r\n"
        "DATA,37,47,-0.45,19/12/2026,10:34:40,\r\n"
        "EVENT,,,,19/12/2026,10:35:00,Link lost: no data since 19/12/2026 10:35:00\r\n"
        "EVENT,,,,19/12/2026,10:35:00,CUSTOMER NAME: [monitor] Link lost: no data since 19/12/2026 "
        "10:35:00\r\n"
        "DATA,37,47,-0.45,19/12/2026,10:35:02,\r\n"
        "EVENT,,,,20/12/2026,00:01:00,[monitor] Link lost: no data since 20/12/2026 00:00:58 (x)\r\n"
        "DATA,37,47,-0.45,20/12/2026,00:09:00,\r\n"));
    // The start of the outage is the "since" time in the message, not the event row's own time,
    // which is one second later.
    const QDateTime at = QDateTime(QDate(2026, 12, 19), QTime(10, 32, 5), Qt::UTC);
    ASSERT_EQ(series.outages.size(), 2);
    EXPECT_EQ(series.outages[0].lost, at);
    // From 10:32:05 to 10:34:40 is 2 minutes 35 seconds, or 155 seconds.
    EXPECT_EQ(series.outages[0].back, at.addSecs(155));
    EXPECT_EQ(link_outage_text(series.outages[0]), QStringLiteral("Link lost 10:32:05 \u2013 10:34:40"));
    // Only a "Link back" row closes an outage. The sample at 00:09:00 follows this one but does
    // not give it an end.
    EXPECT_EQ(series.outages[1].back, std::nullopt) << "a record that ends within the outage";
    EXPECT_EQ(link_outage_text(series.outages[1]), QStringLiteral("Link lost 00:00:58 \u2013 not restored"));
    // A gap is the index of the first sample after an outage. Sample 3 is missing from the list
    // because the two texts before it are not the monitor's own.
    EXPECT_EQ(series.gaps, QVector<int>({2, 4}));
}

TEST_F(CycleFileReader, FactsOfAFileWithoutRowsAreEmptyAndAnUnreadableFileThrows) {
    // A file with just a header is no error for the facts: times stay unset and texts empty.
    const CycleFacts facts = read_cycle_facts(csv(HEADER));
    EXPECT_EQ(facts.started, std::nullopt);
    EXPECT_EQ(facts.cycle_name, QString());
    // Writes over the header-only file, whose facts have already been read. The byte 0xff cannot
    // occur in UTF-8.
    EXPECT_THROW(read_cycle_facts(csv("TYPE\r\n\xff\xfe\r\n")), CycleFileError);
    EXPECT_THROW(read_cycle_facts(env.path(QStringLiteral("cycles/none.csv"))), CycleFileError);
}

// Pairs a file name with both the enum value and the word shown for it, so one case checks the two
// functions.
struct ResultCase {
    const char* file_name;
    CycleResult result;
    const char* text;
};

class CycleResultOfName : public ::testing::TestWithParam<ResultCase> {};

TEST_P(CycleResultOfName, TheEndingOfTheNameSaysHowTheCycleEnded) {
    EXPECT_EQ(cycle_result_of(QString::fromLatin1(GetParam().file_name)), GetParam().result);
    EXPECT_EQ(cycle_result_text(GetParam().result), QString::fromLatin1(GetParam().text));
}

// A number such as "_2" is no ending, and a trailing underscore does not hide one. With two ending
// words the last decides: "_resumed_aborted_" is aborted. Tests are named by index because file
// names contain dots, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleResultOfName,
    ::testing::Values(
        ResultCase{"cycle_20170108_210905.csv", CycleResult::complete, "complete"},
        ResultCase{"cycle_20170108_210905_2.csv", CycleResult::complete, "complete"},
        ResultCase{"cycle_20170108_210905_aborted.csv", CycleResult::aborted, "aborted"},
        ResultCase{"cycle_20170108_210905_2_error.csv", CycleResult::error, "error"},
        ResultCase{"cycle_20170108_210905_error_.csv", CycleResult::error, "error"},
        ResultCase{"cycle_20170108_210905_incomplete_.csv", CycleResult::incomplete, "incomplete"},
        ResultCase{"cycle_20170108_210905_resumed_.csv", CycleResult::resumed, "resumed"},
        ResultCase{"cycle_20170108_210905_resumed_aborted_.csv", CycleResult::aborted, "aborted"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace orvidane
