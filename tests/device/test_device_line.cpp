/*
 * Checks how one text line from the device is sorted into a kind and broken into its parts. A
 * parameterised table covers the kind, the cleaned text, the state name and the metadata; a second
 * table covers the phase read from a state line. The last two tests look at the telemetry sample,
 * above all at where its timestamp comes from: the row itself when it has a date, the PC's clock
 * when it has none.
 */
#include "device/device_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>

namespace orvidane {
namespace {

// One row of the table: a raw frame and what must come out of it. Rows are filled by position, so
// metadata rows write {} for the state to reach the key and the value. The defaults are
// expectations too: a row that names no state or value expects an empty state and no value.
struct LineCase {
    QString frame;
    DeviceLineKind kind;
    QString text;
    QString state = {};
    std::optional<MetadataKey> key = std::nullopt;
    std::optional<QString> value = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. A failing case is then shown by its frame instead of a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.frame.toStdString(); }

class Classify : public ::testing::TestWithParam<LineCase> {};

// Runs once for each row of the table. A sample must be present for telemetry and absent for every
// other kind.
TEST_P(Classify, GivesKindTextStateAndMetadata) {
    const LineCase& c = GetParam();
    const DeviceLine line = classify_device_line(c.frame);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.state, c.state);
    EXPECT_EQ(line.sample.has_value(), c.kind == DeviceLineKind::telemetry);
    // A row without a key leaves line.key unchecked, but the value is compared for each row. So
    // "#CYCLE NUMBER 7#", which has no colon, must give no value, while "#DEPARTMENT:#" must give
    // an empty one.
    if (c.key) {
        EXPECT_EQ(line.key, *c.key);
    }
    EXPECT_EQ(line.value, c.value);
}

using K = DeviceLineKind;
using M = MetadataKey;

// Many rows are near misses that pin the order and the strictness of the tests. "ABORT SYSTEM
// HALTED" is an abort, but with a colon after ABORT it is an error; "STATE7_CYCLE_COMPLETED" is
// one letter too long to complete the cycle and stays a state. The text loses its outer # signs
// and doubled blanks but keeps its case, while the state is upper-cased: "State3_rh_injection"
// gives "STATE3_RH_INJECTION".
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        LineCase{"##ETO begins##", K::begin_marker, "ETO begins"},
        LineCase{"#STATE2_VACUUM#", K::state, "STATE2_VACUUM", "STATE2_VACUUM"},
        LineCase{"State3_rh_injection", K::state, "State3_rh_injection", "STATE3_RH_INJECTION"},
        // A state line that halts is a state line: the state test comes first.
        LineCase{"STATE5 SYSTEM HALTED", K::state, "STATE5 SYSTEM HALTED", "STATE5 SYSTEM HALTED"},
        LineCase{"#STATE7_CYCLE_COMPLETE#", K::cycle_complete, "STATE7_CYCLE_COMPLETE",
                 "STATE7_CYCLE_COMPLETE"},
        LineCase{"CYCLE STATE7 COMPLETE", K::cycle_complete, "CYCLE STATE7 COMPLETE"},
        LineCase{"STATE7_CYCLE_COMPLETED", K::state, "STATE7_CYCLE_COMPLETED", "STATE7_CYCLE_COMPLETED"},
        LineCase{"ABORT", K::abort_end, "ABORT"},
        LineCase{"#abort by operator#", K::event, "abort by operator"},
        LineCase{"ABORT SYSTEM HALTED", K::abort_end, "ABORT SYSTEM HALTED"},
        LineCase{"ABORT: SYSTEM HALTED", K::error_end, "ABORT: SYSTEM HALTED"},
        LineCase{"ERROR: door open", K::error_end, "ERROR: door open"},
        LineCase{"#Error#", K::error_end, "Error"},
        LineCase{"#SYSTEM HALTED#", K::error_end, "SYSTEM HALTED"},
        LineCase{"#Initialization  timeout#", K::error_end, "Initialization timeout"},
        LineCase{"ETO ENDS", K::normal_end, "ETO ENDS"}, LineCase{"#complete#", K::normal_end, "complete"},
        LineCase{"#Cycle complete#", K::normal_end, "Cycle complete"},
        LineCase{"#Cycle incomplete#", K::event, "Cycle incomplete"},
        // Metadata: the value after the first colon, trimmed, its case kept.
        LineCase{"#CYCLE: Warm  Cycle 55#",
                 K::metadata,
                 "CYCLE: Warm Cycle 55",
                 {},
                 M::cycle_name,
                 "Warm Cycle 55"},
        LineCase{"#Cycle Number: 0042#", K::metadata, "Cycle Number: 0042", {}, M::cycle_number, "0042"},
        LineCase{"#CYCLE_COUNT:7#", K::metadata, "CYCLE_COUNT:7", {}, M::cycle_number, "7"},
        LineCase{"#CYCLE NUMBER 7#", K::metadata, "CYCLE NUMBER 7", {}, M::cycle_number, std::nullopt},
        LineCase{
            "#Department: ICU: west#", K::metadata, "Department: ICU: west", {}, M::department, "ICU: west"},
        LineCase{"#customer name: St. Mary#",
                 K::metadata,
                 "customer name: St. Mary",
                 {},
                 M::customer_name,
                 "St. Mary"},
        LineCase{"#DEPARTMENT:#", K::metadata, "DEPARTMENT:", {}, M::department, ""},
        LineCase{"#TEMP RH PRESS DATE TIME#", K::metadata, "TEMP RH PRESS DATE TIME", {}, M::column_header},
        // The board's network and clock notices.
        LineCase{"#Connecting to WiFi...#", K::noise, "Connecting to WiFi..."},
        LineCase{"#wifi CONNECTED#", K::noise, "wifi CONNECTED"},
        LineCase{"#Waiting for NTP sync#", K::noise, "Waiting for NTP sync"},
        LineCase{"#TIME SYNCED VIA NTP 12:00#", K::noise, "TIME SYNCED VIA NTP 12:00"},
        LineCase{"#WIFI#", K::event, "WIFI"}, LineCase{"#DOOR  OPEN#", K::event, "DOOR OPEN"},
        LineCase{"# 37  47  -0.450  08/01/2017  21:09:11 #", K::telemetry,
                 "37 47 -0.450 08/01/2017 21:09:11"},
        LineCase{"37 47 -0.450 21:09:11", K::telemetry, "37 47 -0.450 21:09:11"}));

// For 1 to 7 the number alone picks the name, whatever follows it, and a leading zero does not
// matter: "STATE04_ANYTHING" is phase 4, "Gas exposure". For other numbers the name is built from
// the rest of the line: "#state8__door  open#" becomes "Door open", and "STATE12_DOOR-OPEN" stops
// at the hyphen as "Door". When nothing is left to build from, as in "STATE9" or "STATE0_-", the
// whole text is the name. A number too large for int is held at INT_MAX.
TEST(ClassifyPhase, NamesEachPhaseOfTheBoardOnceWhereTheLineIsRead) {
    const struct {
        const char* frame;
        std::optional<DevicePhase> phase;
    } cases[] = {
        {"STATE1_BOILER_HEAT", DevicePhase{1, "Heating"}},
        {"#STATE2_VACUUM#", DevicePhase{2, "Vacuum and leak test"}},
        {"State3_rh_injection", DevicePhase{3, "Humidification"}},
        {"STATE4_GAS_INJECTION", DevicePhase{4, "Gas exposure"}},
        {"STATE5_GAS_EXHAUST", DevicePhase{5, "Gas exhaust and air washes"}},
        {"STATE5 SYSTEM HALTED", DevicePhase{5, "Gas exhaust and air washes"}},
        {"STATE6_AERATION", DevicePhase{6, "Aeration"}},
        {"#STATE7_CYCLE_COMPLETE#", DevicePhase{7, "Cycle complete"}},
        {"STATE04_ANYTHING", DevicePhase{4, "Gas exposure"}},
        // Numbers the window has no words for: the board's own name, up to its first other character.
        {"STATE8_DOOR_OPEN", DevicePhase{8, "Door open"}},
        {"#state8__door  open#", DevicePhase{8, "Door open"}},
        {"STATE12_DOOR-OPEN", DevicePhase{12, "Door"}},
        {"STATE99999999999_LEAK_CHECK", DevicePhase{INT_MAX, "Leak check"}},
        {"STATE9", DevicePhase{9, "STATE9"}},
        {"STATE0_-", DevicePhase{0, "STATE0_-"}},
        // No number, no phase.
        {"STATEMENT", std::nullopt},
        {"STATE_VACUUM", std::nullopt},
        {"CYCLE STATE7 COMPLETE", std::nullopt},
        {"# 37  47  -0.450  08/01/2017  21:09:11 #", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<DevicePhase> phase = classify_device_line(QString::fromLatin1(c.frame)).phase;
        // Has to be an ASSERT: once both sides agree, checking phase alone is enough to read
        // c.phase below.
        ASSERT_EQ(phase.has_value(), c.phase.has_value()) << c.frame;
        if (phase) {
            EXPECT_EQ(phase->number, c.phase->number) << c.frame;
            EXPECT_EQ(phase->name, c.phase->name) << c.frame;
        }
    }
}

// The date is day first, so 8/1/2017 is 8 January. The board's clock figures are kept as they
// stand and only labelled UTC, with no shift by the PC's time zone.
TEST(ClassifyTelemetry, RowWithDateCarriesTheBoardsTime) {
    const DeviceLine line = classify_device_line(QStringLiteral("# 37.5  47  -0.450  8/1/2017  1:09:11 #"));
    ASSERT_EQ(line.kind, DeviceLineKind::telemetry);
    ASSERT_TRUE(line.sample.has_value());
    EXPECT_EQ(line.sample->timestamp, QDateTime(QDate(2017, 1, 8), QTime(1, 9, 11), Qt::UTC));
    EXPECT_DOUBLE_EQ(line.sample->temperature, 37.5);
    EXPECT_DOUBLE_EQ(line.sample->humidity, 47);
    EXPECT_DOUBLE_EQ(line.sample->pressure, -0.45);
}

// The row's own 21:09:11 is not used; the stamp has to fall between two readings of the PC's clock
// taken around the call, widened by a millisecond on each side. A stamp cut to whole seconds would
// nearly always come out earlier than the first reading.
TEST(ClassifyTelemetry, RowWithoutDateCarriesThePcsTimeToTheMillisecond) {
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const DeviceLine line = classify_device_line(QStringLiteral("37 47 -0.450 21:09:11"));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    ASSERT_TRUE(line.sample.has_value());
    const QDateTime& stamp = line.sample->timestamp;
    EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    // The stamp holds local clock figures under a UTC label: at 14:30 local time it reads 14:30
    // UTC. Its date and time are therefore relabelled as local before comparing; compared
    // directly, it would be off by the zone's offset.
    const QDateTime local(stamp.date(), stamp.time(), Qt::LocalTime);
    EXPECT_LE(before, local);
    EXPECT_LE(local, after);
}

}  // namespace
}  // namespace orvidane
