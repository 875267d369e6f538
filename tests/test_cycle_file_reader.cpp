/*
 * Checks how read_cycle_series turns the text of a cycle CSV into parallel vectors of times,
 * hours, temperature, humidity and pressure. The fixture's csv() writes a test's bytes to a file
 * in a temporary directory and returns the path that the reader is given. Good input is judged by
 * the values read, bad input by the CycleFileError it raises.
 */
#include "records/cycle_file_reader.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvidane {
namespace {

const QByteArray HEADER = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";

class CycleFileReader : public ::testing::Test {
protected:
    // Uses one fixed path, so a test works with one file at a time. GoogleTest builds a new
    // fixture, and with it a new env, for each test.
    QString csv(const QByteArray& bytes) {
        const QString path = env.path(QStringLiteral("cycles/cycle_20170108_210905.csv"));
        test::write_file(path, bytes);
        return path;
    }

    test::TempEnv env;
};

TEST_F(CycleFileReader, WriterHeaderNamesTheColumnsTheReaderLooksFor) {
    // Ties the literal above to CSV_HEADER, so the inputs built on HEADER cannot drift from the
    // shared column list unnoticed.
    EXPECT_EQ(CSV_HEADER.join(QLatin1Char(',')) + QStringLiteral("\r\n"), QString::fromLatin1(HEADER));
}

// Columns are found by their names, so a file whose columns come in another order reads alike.
TEST_F(CycleFileReader, ColumnsAreFoundByName) {
    const CycleSeries series =
        read_cycle_series(csv("MESSAGE,TIME,DATE,PRESS,RH%,TEMP,TYPE\r\n"
                              ",21:09:11,08/01/2017,-0.45,47,37,DATA\r\n"
                              "ETO begins,21:09:12,08/01/2017,,,,EVENT\r\n"
                              ",21:09:13,08/01/2017,-1.5,46,38,DATA\r\n"));
    EXPECT_EQ(series.temperature, QVector<double>({37, 38}));
    EXPECT_EQ(series.humidity, QVector<double>({47, 46}));
    ASSERT_EQ(series.pressure.size(), 2);
    // PRESS is expected as value * 100 + 100: -0.45 gives 55 and -1.5 gives -50. The tolerance
    // absorbs binary rounding.
    EXPECT_NEAR(series.pressure[0], 55.0, 1e-9);
    EXPECT_NEAR(series.pressure[1], -50.0, 1e-9);
    // Dates are day first, so 08/01/2017 is 8 January. The EVENT row adds no sample, which puts
    // the third row at index 1.
    EXPECT_EQ(series.times[1], QDateTime(QDate(2017, 1, 8), QTime(21, 9, 13), Qt::UTC));
}

struct FailureCase {
    const char* name;
    QByteArray csv;
    const char* error;
};

class CycleFileFailure : public CycleFileReader, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CycleFileFailure, ThrowsCycleFileErrorWithItsReason) {
    // EXPECT_THROW would check the type but not the message. An exception of another type leaves
    // this try block and fails the test.
    try {
        read_cycle_series(csv(GetParam().csv));
        ADD_FAILURE() << "no error";
    } catch (const CycleFileError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

// The header counts as row 1, so the bad PRESS value stands in row 2.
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
    // The literals are split after \x1c because a hex escape takes in every hex digit that follows
    // it, here the D and A of DATA or the 39.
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
    // Nine non-blank rows follow the header; the EVENT row and the one without an RH% value drop
    // out.
    ASSERT_EQ(series.times.size(), 7);
    EXPECT_EQ(series.temperature, QVector<double>({37, 10, HUGE_VAL, 37, 38, 37, 39}));
    EXPECT_EQ(series.humidity, QVector<double>({47, 5, -HUGE_VAL, 47, 47, 47, 47}));
    EXPECT_NEAR(series.pressure[0], 55.0, 1e-9);
    EXPECT_NEAR(series.pressure[1], 150.0, 1e-9);
    EXPECT_NEAR(series.pressure[4], -50.0, 1e-9);
    EXPECT_EQ(series.times[2], QDateTime(QDate(2017, 1, 8), QTime(9, 9, 9), Qt::UTC));
    EXPECT_EQ(series.hours[0], 0.0);
    EXPECT_NEAR(series.hours[1], 60.0 / 3600, 1e-12);
    // Hours count from the first sample and rows keep their file order, so 9:09:09 after 21:09:11
    // gives minus 12 hours and 2 seconds.
    EXPECT_NEAR(series.hours[2], -(12 * 3600 + 2) / 3600.0, 1e-12);
    EXPECT_NEAR(series.hours[4], 2.0 / 3600, 1e-12);
}

}  // namespace
}  // namespace orvidane
