/*
 * Tests a simulated board that plays a scenario, a list of timed steps, over a serial line. The
 * first half works in memory: scenario text is parsed into steps, built-in cycles are generated
 * and split into phases, and the lines are checked against the monitor's own grammar. The second
 * half runs the engine on a thread over a pseudo-terminal, with a small peer acting as the monitor
 * that polls for lines. The last tests start the simulator program itself and check its exit code,
 * output and link.
 */
#include "device/eto_serial_format.h"
#include "settings/version.h"
#include "sim_engine.h"
#include "sim_port.h"
#include "sim_scenario.h"
#include "sim_scenario_file.h"
#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orvidane::mcu_sim {

// Readable steps in failure messages.
void PrintTo(const SimStep& step, std::ostream* os) {
    // Indexed by the numeric value of the step kind, so a new kind needs its name at the matching
    // position. The function stays outside the unnamed namespace because GoogleTest finds it by
    // argument-dependent lookup in the namespace of SimStep.
    static const char* const kinds[] = {"Line", "Raw", "Pause", "Silence", "Unplug"};
    *os << kinds[static_cast<int>(step.kind)] << "(" << ::testing::PrintToString(step.bytes.toStdString())
        << ", " << step.seconds << ")";
}

namespace {

// ---------------------------------------------------------------------------------------------
// Scenario file parsing

CycleOptions small_cycle(qint64 rows = 24) {
    CycleOptions options;
    // A fixed start makes the generated timestamps repeatable. The interval keeps its default,
    // which several tests below take to be 2 seconds.
    options.start = QDateTime(QDate(2017, 1, 8), QTime(21, 0, 0));
    options.rows = rows;
    return options;
}

// For a line, the seconds are the delay before it is sent. Raw bytes carry no delay here, and
// timed steps carry no bytes, so comparing whole steps also checks that the unused field stays
// empty.
SimStep line(const char* text, double delay = 0.0) { return {StepKind::Line, QByteArray(text), delay}; }
SimStep raw(const QByteArray& bytes) { return {StepKind::Raw, bytes, 0.0}; }
SimStep timed(StepKind kind, double seconds) { return {kind, {}, seconds}; }

struct FileCase {
    const char* name;
    QByteArray text;
    Scenario expected;
};

class ScenarioFileParse : public ::testing::TestWithParam<FileCase> {};

TEST_P(ScenarioFileParse, GivesTheSteps) {
    const Scenario steps = parse_scenario(GetParam().text, small_cycle(), QStringLiteral("s.txt"));
    EXPECT_EQ(steps, GetParam().expected);
}

// Blank lines, even those made of spaces, are dropped, but spaces around kept text survive, and a
// last line without a line break still counts. An interval holds until the next one: A has no
// delay, B and C wait 2.5 s, D none again. After @line exactly one blank is the separator, so
// three blanks give a text of two. The raw case passes its length, 9, because the bytes include a
// zero; the comma after \xff also stops the compiler from reading b as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioFileParse,
    ::testing::Values(
        FileCase{
            "plain_lines_crlf_blanks_and_comments",
            "ETO begins\r\n\r\n   \n@# a comment\n# 54.8  62.0  -0.412  08/01/2017  21:09:11 #\n  indented ",
            {line("ETO begins"), line("# 54.8  62.0  -0.412  08/01/2017  21:09:11 #"), line("  indented ")}},
        FileCase{"interval_applies_to_following_lines",
                 "A\n@interval 2.5\nB\nC\n@interval 0\nD\n",
                 {line("A"), line("B", 2.5), line("C", 2.5), line("D")}},
        FileCase{"line_directive_for_at_signs_and_empty_text",
                 "@line @home\n@line\n@line   \n",
                 {line("@home"), line(""), line("  ")}},
        FileCase{"raw_with_escapes",
                 "@raw a\\r\\n\\t\\\\\\x00\\xFf,b\n",
                 {raw(QByteArray("a\r\n\t\\\0\xff,b", 9))}},
        FileCase{"timed_directives",
                 "@pause 30\n@silence 0.25\n@unplug 3\n",
                 {timed(StepKind::Pause, 30), timed(StepKind::Silence, 0.25), timed(StepKind::Unplug, 3)}},
        FileCase{"empty_file", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadFileCase {
    const char* name;
    QByteArray text;
    // The whole expected message, compared exactly: file name, line number, reason.
    const char* message;
};

class ScenarioFileReject : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ScenarioFileReject, NamesFileLineAndReason) {
    try {
        parse_scenario(GetParam().text, small_cycle(), QStringLiteral("s.txt"));
        // Reached only when the parser accepted the bad text. FAIL records the failure and
        // returns, so it does not run into the handler below.
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioFileReject,
    ::testing::Values(
        BadFileCase{"unknown_directive", "A\n@sleep 2\n", "s.txt:2: unknown directive @sleep"},
        BadFileCase{"bad_escape", "\n\n@raw ab\\q\n", "s.txt:3: bad escape in @raw"},
        BadFileCase{"short_hex_escape", "@raw \\x4\n", "s.txt:1: bad escape in @raw"},
        BadFileCase{"negative_pause", "@pause -1\n", "s.txt:1: @pause needs a number of seconds"},
        BadFileCase{"wordy_interval", "@interval two\n", "s.txt:1: @interval needs a number of seconds"},
        BadFileCase{"zero_noise", "@noise 0\n", "s.txt:1: @noise needs a byte count from 1 to 65536"},
        BadFileCase{"unknown_builtin", "@builtin lunch\n", "s.txt:1: unknown scenario \"lunch\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioFile, BuiltinInsertsTheGeneratedScenario) {
    ScenarioBuilder builder(small_cycle());
    builder.line("#WiFi connected#");
    builder.add_builtin(QStringLiteral("complete"));
    const Scenario parsed =
        parse_scenario("#WiFi connected#\n@builtin complete\n", small_cycle(), QStringLiteral("s.txt"));
    // Both sides generate the cycle separately from equal options, so this also requires that
    // generation gives the same values each time.
    EXPECT_EQ(parsed, builder.take());
}

TEST(ScenarioFile, NoiseIsGarbageClosedByCrLf) {
    const Scenario steps = parse_scenario("@noise 300\n", small_cycle(), QStringLiteral("s.txt"));
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].kind, StepKind::Raw);
    // 300 bytes of garbage plus the closing CR LF.
    ASSERT_EQ(steps[0].bytes.size(), 302);
    EXPECT_TRUE(steps[0].bytes.endsWith("\r\n"));
    const QByteArray protocol_chars(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 \t.:/-_#%\r\n");
    // Only the garbage is examined, since the closing CR and LF are themselves in the set. Having
    // none of these characters, the garbage can hold neither a line break nor any piece of a
    // protocol line.
    for (const char c : steps[0].bytes.left(300)) {
        EXPECT_FALSE(protocol_chars.contains(c)) << int(static_cast<unsigned char>(c));
    }
}

TEST(ScenarioFile, WrittenScenarioParsesBackToTheSameSteps) {
    for (const BuiltinScenario& builtin : builtin_scenarios()) {
        // Built with 40 rows but parsed back with options for 24: a writer that put out @builtin
        // instead of the individual steps would give a different cycle and fail.
        ScenarioBuilder builder(small_cycle(40));
        builder.add_builtin(QString::fromLatin1(builtin.name));
        // Two texts that cannot stand as plain lines in the file: one would be read as a directive
        // and the other skipped as blank. The half second checks that delays survive the round
        // trip too.
        builder.line("@not a directive", 0.5);
        builder.line("", 0.5);
        const Scenario steps = builder.take();
        EXPECT_EQ(parse_scenario(format_scenario(steps), small_cycle(), QStringLiteral("w")), steps)
            << builtin.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Generated cycles

enum class Kind { Begin, Metadata, Header, State, Row, Complete, Abort, Error, Notice, Other };

// The groups are temperature, humidity, pressure, date and time. The number of decimals and the
// two blanks between fields are part of the format, so a row with one blank or a pressure of two
// decimals does not match.
const QRegularExpression kRow(QStringLiteral(
    R"(^# (-?\d+\.\d) {2}(-?\d+\.\d) {2}(-?\d+\.\d{3}) {2}(\d{2}/\d{2}/\d{4}) {2}(\d{2}:\d{2}:\d{2}) #$)"));

// Sorts a line by its text alone. Latin-1 turns each byte into one character, so noise bytes
// decode without loss and end up as Other, which the noise test relies on.
Kind kind_of(const QByteArray& bytes) {
    const QString text = QString::fromLatin1(bytes);
    if (text == QLatin1String("ETO begins")) return Kind::Begin;
    if (text.startsWith(QLatin1String("CYCLE: ")) || text.startsWith(QLatin1String("CYCLE NUMBER:")) ||
        text.startsWith(QLatin1String("DEPARTMENT: ")) || text.startsWith(QLatin1String("CUSTOMER NAME: ")))
        return Kind::Metadata;
    if (text == QLatin1String("TEMP RH% PRESS TIME")) return Kind::Header;
    if (text == QLatin1String("STATE7_CYCLE_COMPLETE")) return Kind::Complete;
    if (CYCLE_STATE_LINES.contains(text)) return Kind::State;
    if (kRow.match(text).hasMatch()) return Kind::Row;
    if (text == QLatin1String("ABORT")) return Kind::Abort;
    if (text.startsWith(QLatin1String("ERROR: "))) return Kind::Error;
    if (STARTUP_NOTICES.contains(text)) return Kind::Notice;
    return Kind::Other;
}

// A row's date and time as the board's plain wall time.
QDateTime board_time(const QRegularExpressionMatch& m) {
    // The date is day first: 08/01/2017 gives the parts 08, 01 and 2017, and so 8 January. UTC has
    // no daylight saving, so differences between two rows equal the differences of the printed
    // clock.
    const QStringList d = m.captured(4).split(QLatin1Char('/'));
    const QStringList t = m.captured(5).split(QLatin1Char(':'));
    return QDateTime(QDate(d[2].toInt(), d[1].toInt(), d[0].toInt()),
                     QTime(t[0].toInt(), t[1].toInt(), t[2].toInt()), Qt::UTC);
}

struct Sample {
    QDateTime time;
    double temp, rh, press;
};

// One state line and the rows that follow it, up to the next state line.
struct Phase {
    QString state;
    std::vector<Sample> rows;
};

// Splits a generated cycle's lines into its phases, checking the order of the line kinds.
std::vector<Phase> phases_of(const Scenario& steps, double interval) {
    std::vector<Phase> phases;
    std::vector<Kind> kinds;
    for (const SimStep& step : steps) {
        if (step.kind != StepKind::Line) continue;
        const Kind kind = kind_of(step.bytes);
        kinds.push_back(kind);
        // Only rows wait for the interval; each other line follows the one before it without
        // delay.
        EXPECT_EQ(step.seconds, kind == Kind::Row ? interval : 0.0) << step.bytes.constData();
        if (kind == Kind::State) {
            phases.push_back({QString::fromLatin1(step.bytes), {}});
        } else if (kind == Kind::Row) {
            EXPECT_FALSE(phases.empty()) << "row before the first state line";
            // The expectation above only records the failure and goes on, so the row has to be
            // skipped here: back() on an empty vector is undefined.
            if (phases.empty()) continue;
            const auto m = kRow.match(QString::fromLatin1(step.bytes));
            phases.back().rows.push_back({board_time(m), m.captured(1).toDouble(), m.captured(2).toDouble(),
                                          m.captured(3).toDouble()});
        }
    }
    return phases;
}

// Lists the line kinds in order with runs of rows folded: Row, Row, State, Row becomes Row, State,
// Row. Steps that are not lines are passed over without ending a run, so noise or a silence
// between two rows leaves one Row entry.
std::vector<Kind> kinds_of(const Scenario& steps) {
    std::vector<Kind> kinds;
    for (const SimStep& step : steps) {
        if (step.kind == StepKind::Line &&
            (kinds.empty() || kinds.back() != Kind::Row || kind_of(step.bytes) != Kind::Row)) {
            kinds.push_back(kind_of(step.bytes));
        }
    }
    return kinds;
}

TEST(CompleteCycle, LineKindsComeInBoardOrder) {
    ScenarioBuilder builder(small_cycle(120));
    builder.add_builtin(QStringLiteral("complete"));
    const Scenario steps = builder.take();
    // Consecutive rows are folded into one Row entry.
    const std::vector<Kind> expected = {Kind::Begin,    Kind::Metadata, Kind::Metadata, Kind::Metadata,
                                        Kind::Metadata, Kind::Header,   Kind::State,    Kind::Row,
                                        Kind::State,    Kind::Row,      Kind::State,    Kind::Row,
                                        Kind::State,    Kind::Row,      Kind::State,    Kind::Row,
                                        Kind::State,    Kind::Row,      Kind::Complete};
    EXPECT_EQ(kinds_of(steps), expected);
    QStringList texts;
    for (int i = 0; i < 6; ++i) texts << QString::fromLatin1(steps[static_cast<size_t>(i)].bytes);
    EXPECT_EQ(texts, QStringList({"ETO begins", "CYCLE: Warm Cycle", "CYCLE NUMBER:1234", "DEPARTMENT: CSSD",
                                  "CUSTOMER NAME: City General Hospital", "TEMP RH% PRESS TIME"}));
    std::vector<QString> states;
    for (const Phase& p : phases_of(steps, 2.0)) states.push_back(p.state);
    // Exactly the known state lines, each once and in their order. The completion line is a kind
    // of its own and opens no phase.
    EXPECT_EQ(states, std::vector<QString>(CYCLE_STATE_LINES.cbegin(), CYCLE_STATE_LINES.cend()));
}

struct LengthCase {
    double interval;
    qint64 rows;
};

class CycleLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CycleLength, RowsFollowTheBoardClock) {
    // The interval goes into both the generator and phases_of, so each row's delay is checked
    // against the same number that spaces its timestamps.
    CycleOptions options = small_cycle(GetParam().rows);
    options.interval_sec = GetParam().interval;
    ScenarioBuilder builder(options);
    builder.add_builtin(QStringLiteral("complete"));
    const std::vector<Phase> phases = phases_of(builder.take(), GetParam().interval);
    std::vector<Sample> rows;
    for (const Phase& p : phases) rows.insert(rows.end(), p.rows.begin(), p.rows.end());
    ASSERT_EQ(static_cast<qint64>(rows.size()), GetParam().rows);
    // With fewer than six rows there are not enough to go round, so empty phases are allowed.
    if (GetParam().rows >= 6) {
        for (const Phase& p : phases) EXPECT_FALSE(p.rows.empty()) << p.state.toStdString();
    }
    const qint64 step_ms = static_cast<qint64>(GetParam().interval * 1000);
    // The same clock reading as the start, but marked UTC to match board_time. Otherwise the local
    // zone's offset would enter the differences.
    const QDateTime start(options.start.date(), options.start.time(), Qt::UTC);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The first row comes one interval after the start, not at it: with a start of 21:00:00
        // and 2 s, row 0 reads 21:00:02. The check runs on across phase borders, so a state line
        // takes no time on the board's clock.
        ASSERT_EQ(start.msecsTo(rows[i].time), step_ms * static_cast<qint64>(i + 1)) << i;
    }
}

// 0 is a cycle without rows, 5 and 6 lie on either side of one row per phase, and 37 does not
// divide evenly. At 2 s a row, 10800 rows are six hours and 43200 are a whole day.
INSTANTIATE_TEST_SUITE_P(Lengths, CycleLength,
                         ::testing::Values(LengthCase{2.0, 0}, LengthCase{2.0, 5}, LengthCase{2.0, 6},
                                           LengthCase{5.0, 37}, LengthCase{2.0, 10800},
                                           LengthCase{2.0, 43200}));

// The counts must add up to the rows asked for: 900 + 450 + 900 + 1800 + 600 = 4650, and the last
// phase has the remaining 6150 of 10800. Four times the rows gives four times each count. At six
// rows the plain share of the first phase would be 6 x 900 / 10800 = 0.5, yet each phase gets one;
// with three rows four phases stay empty.
TEST(CycleLength, PhaseSharesAreThoseOfASixHourCycle) {
    EXPECT_EQ(phase_row_counts(10800), (std::vector<qint64>{900, 450, 900, 1800, 600, 6150}));
    EXPECT_EQ(phase_row_counts(43200), (std::vector<qint64>{3600, 1800, 3600, 7200, 2400, 24600}));
    EXPECT_EQ(phase_row_counts(6), (std::vector<qint64>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(phase_row_counts(3), (std::vector<qint64>{0, 0, 0, 1, 0, 2}));
}

struct Range {
    double lo, hi;
};

struct PhaseRanges {
    Range temp, rh, press;              // every row of the phase
    Range end_temp, end_rh, end_press;  // the phase's last row
};

TEST(CompleteCycle, ValuesStayInTheDomainRangesOfEachPhase) {
    CycleOptions options = small_cycle(10800);
    // A fixed seed keeps the generated values the same from run to run, so a value out of range
    // can be reproduced.
    options.seed = 7;
    ScenarioBuilder builder(options);
    builder.add_builtin(QStringLiteral("complete"));
    const std::vector<Phase> phases = phases_of(builder.take(), 2.0);
    // The loop below indexes phases and ranges together up to 6, so a different number of phases
    // has to end the test here.
    ASSERT_EQ(phases.size(), 6u);
    // One entry for each phase, in the order the state lines come. The first three ranges hold for
    // the way through the phase, the last three for where it has to end.
    const PhaseRanges ranges[] = {
        // heat-up: ambient to 50-55 °C, pressure about 0
        {{22, 55}, {30, 50}, {-0.05, 0.02}, {50, 55}, {30, 50}, {-0.05, 0.02}},
        // vacuum: pumped down to -0.80..-0.90 and held
        {{50, 55}, {20, 50}, {-0.90, 0.02}, {50, 55}, {20, 30}, {-0.90, -0.80}},
        // humidification: RH up to 50-80, pressure creeps up
        {{50, 55}, {20, 80}, {-0.90, -0.70}, {50, 55}, {50, 80}, {-0.80, -0.70}},
        // gas exposure: pressure up to -0.50..-0.30 and held
        {{50, 55}, {50, 80}, {-0.80, -0.30}, {50, 55}, {50, 80}, {-0.50, -0.30}},
        // washes between vacuum and ambient
        {{45, 55}, {20, 80}, {-0.90, 0.02}, {45, 55}, {20, 45}, {-0.90, 0.02}},
        // aeration
        {{45, 55}, {20, 40}, {-0.05, 0.02}, {45, 55}, {20, 40}, {-0.05, 0.02}},
    };
    // Both bounds belong to the range.
    const auto in = [](double v, Range r) { return v >= r.lo && v <= r.hi; };
    for (size_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(phases[p].state.toStdString());
        ASSERT_FALSE(phases[p].rows.empty());
        for (const Sample& s : phases[p].rows) {
            ASSERT_TRUE(in(s.temp, ranges[p].temp)) << s.temp;
            ASSERT_TRUE(in(s.rh, ranges[p].rh)) << s.rh;
            ASSERT_TRUE(in(s.press, ranges[p].press)) << s.press;
        }
        // The last row has its own, often narrower range because a phase has to arrive somewhere.
        // In the vacuum phase a pressure of -0.40 is fine on the way down, but the phase must end
        // between -0.90 and -0.80.
        const Sample& last = phases[p].rows.back();
        EXPECT_TRUE(in(last.temp, ranges[p].end_temp)) << last.temp;
        EXPECT_TRUE(in(last.rh, ranges[p].end_rh)) << last.rh;
        EXPECT_TRUE(in(last.press, ranges[p].end_press)) << last.press;
    }
    // Heating starts at ambient; the washes really reach vacuum and ambient again.
    EXPECT_LE(phases[0].rows.front().temp, 28.0);
    const auto [lo, hi] =
        std::minmax_element(phases[4].rows.begin(), phases[4].rows.end(),
                            [](const Sample& a, const Sample& b) { return a.press < b.press; });
    // The range check alone would also pass for a pressure that stayed at one level. These two
    // bounds require at least one deep and one nearly ambient point in the wash phase.
    EXPECT_LT(lo->press, -0.70);
    EXPECT_GT(hi->press, -0.05);
}

struct VariantCase {
    const char* scenario;
    std::vector<Kind> kinds;  // line kinds, consecutive rows folded
    StepKind event;           // a step other than Line expected inside the gas phase, or Line for none
};

class BuiltinVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BuiltinVariant, HasItsShape) {
    CycleOptions options = small_cycle(200);
    // Silence and unplug get different lengths, so the check of the seconds below also shows that
    // each step takes its own option.
    options.silence_sec = 1.5;
    options.unplug_sec = 0.5;
    ScenarioBuilder builder(options);
    builder.add_builtin(QString::fromLatin1(GetParam().scenario));
    const Scenario steps = builder.take();
    EXPECT_EQ(kinds_of(steps), GetParam().kinds);
    // Collects the steps that are neither lines nor raw bytes. Noise is left out on purpose: the
    // noise variant has raw steps but is expected to show no event.
    std::vector<SimStep> events;
    std::copy_if(steps.begin(), steps.end(), std::back_inserter(events),
                 [](const SimStep& s) { return s.kind != StepKind::Line && s.kind != StepKind::Raw; });
    if (GetParam().event == StepKind::Line) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, GetParam().event);
        EXPECT_EQ(events[0].seconds, GetParam().event == StepKind::Silence ? 1.5 : 0.5);
        // Exactly one event exists at this point, so searching by value finds that step. The
        // iterators are then compared by position: after the gas injection line and before the
        // exhaust line.
        const auto at = std::find(steps.begin(), steps.end(), events[0]);
        const auto gas = std::find_if(steps.begin(), steps.end(),
                                      [](const SimStep& s) { return s.bytes == "STATE4_GAS_INJECTION"; });
        const auto exhaust = std::find_if(steps.begin(), steps.end(),
                                          [](const SimStep& s) { return s.bytes == "STATE5_GAS_EXHAUST"; });
        EXPECT_TRUE(gas < at && at < exhaust);
    }
}

// 19 entries: six opening lines, a state and a row entry for each of six phases, and the
// completion.
const std::vector<Kind> kWhole = {
    Kind::Begin, Kind::Metadata, Kind::Metadata, Kind::Metadata, Kind::Metadata, Kind::Header, Kind::State,
    Kind::Row,   Kind::State,    Kind::Row,      Kind::State,    Kind::Row,      Kind::State,  Kind::Row,
    Kind::State, Kind::Row,      Kind::State,    Kind::Row,      Kind::Complete};

// The opening of a cycle and its first `phases` phases, then `tail`.
std::vector<Kind> cut_short(int phases, std::vector<Kind> tail) {
    // Six opening entries plus two for each phase: two phases keep the first 10 of kWhole. The
    // count may not exceed six, or the range would run past the last phase.
    std::vector<Kind> kinds(kWhole.begin(), kWhole.begin() + 6 + 2 * phases);
    kinds.insert(kinds.end(), tail.begin(), tail.end());
    return kinds;
}

std::vector<Kind> with_whole(std::vector<Kind> head) {
    head.insert(head.end(), kWhole.begin(), kWhole.end());
    return head;
}

// The second-begin variant stops after three phases and opens a whole new cycle with no closing
// line between them. Noise shares the shape of a complete cycle because raw steps are not listed
// among the kinds.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, BuiltinVariant,
    ::testing::Values(VariantCase{"complete", kWhole, StepKind::Line},
                      VariantCase{"aborted", cut_short(4, {Kind::Abort}), StepKind::Line},
                      VariantCase{"error", cut_short(2, {Kind::Error}), StepKind::Line},
                      VariantCase{"second-begin", cut_short(3, kWhole), StepKind::Line},
                      VariantCase{"wifi",
                                  with_whole({Kind::Notice, Kind::Notice, Kind::Notice, Kind::Notice}),
                                  StepKind::Line},
                      VariantCase{"noise", kWhole, StepKind::Line},
                      VariantCase{"silence", kWhole, StepKind::Silence},
                      VariantCase{"unplug", kWhole, StepKind::Unplug}),
    [](const auto& info) {
        std::string name = info.param.scenario;
        // GoogleTest allows only letters, digits and underscores in a parameter name, so the
        // hyphen in second-begin has to be replaced.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(BuiltinScenario, ChainedCyclesCarryClockAndNumberOn) {
    ScenarioBuilder builder(small_cycle(30));
    // This scenario holds two cycles and the next one a third, which gives the numbers 1234, 1235
    // and 1236.
    builder.add_builtin(QStringLiteral("second-begin"));
    builder.add_builtin(QStringLiteral("aborted"));
    QStringList numbers;
    QDateTime last;
    for (const SimStep& step : builder.take()) {
        // "CYCLE NUMBER:" is 13 characters long, so the number starts at index 13.
        if (step.bytes.startsWith("CYCLE NUMBER:")) numbers << QString::fromLatin1(step.bytes.mid(13));
        const auto m = kRow.match(QString::fromLatin1(step.bytes));
        if (m.hasMatch()) {
            const QDateTime t = board_time(m);
            // The first row has no predecessor. After it each row must follow the last one by
            // exactly 2 s, also where one cycle breaks off and the next begins.
            EXPECT_TRUE(!last.isValid() || last.secsTo(t) == 2) << step.bytes.constData();
            last = t;
        }
    }
    EXPECT_EQ(numbers, QStringList({"1234", "1235", "1236"}));
}

TEST(BuiltinScenario, NoiseNeverFormsOrBreaksALine) {
    ScenarioBuilder builder(small_cycle(400));
    builder.add_builtin(QStringLiteral("noise"));
    int items = 0;
    for (const SimStep& step : builder.take()) {
        if (step.kind != StepKind::Raw) continue;
        ++items;
        SCOPED_TRACE(step.bytes.toStdString());
        ASSERT_TRUE(step.bytes.endsWith("\r\n"));
        const QByteArray body = step.bytes.chopped(2);
        // A line break inside the body would split the item, and its second part could then be
        // taken for a line of its own.
        EXPECT_FALSE(body.contains('\r') || body.contains('\n'));
        // At most one #, so it can never close a frame; and no known shape of line.
        EXPECT_LE(body.count('#'), 1);
        // Trimmed first, because the noise must not turn into a protocol line once a reader strips
        // the blanks around it.
        EXPECT_EQ(kind_of(body.trimmed()), Kind::Other);
    }
    // Makes sure the checks above ran on a fair number of items: with no noise at all the loop
    // would pass without testing anything.
    EXPECT_GE(items, 15);
}

TEST(BuiltinScenario, UnknownNameIsRefused) {
    ScenarioBuilder builder(small_cycle());
    EXPECT_THROW(builder.add_builtin(QStringLiteral("Complete")), std::runtime_error);
}

// The simulator writes the protocol from its own knowledge of the board; the monitor's grammar
// must agree with it line by line, and must drop every noise item.
TEST(BuiltinScenario, MonitorGrammarAcceptsEveryLineAndDropsEveryNoiseItem) {
    for (const BuiltinScenario& builtin : builtin_scenarios()) {
        SCOPED_TRACE(builtin.name);
        ScenarioBuilder builder(small_cycle(200));
        builder.add_builtin(QString::fromLatin1(builtin.name));
        for (const SimStep& step : builder.take()) {
            // Decoded as UTF-8, unlike in kind_of: noise bytes that are not valid UTF-8 become
            // replacement characters, and the grammar has to refuse the text in that form as well.
            const QString text = QString::fromUtf8(step.bytes);
            if (step.kind == StepKind::Raw) {
                EXPECT_FALSE(is_acceptable_serial_frame(text.trimmed())) << step.bytes.constData();
                continue;
            }
            if (step.kind != StepKind::Line) continue;
            // Acceptance is tested on the text as sent, while the line checks below work on its
            // normalized form. Stopping at the first refused line avoids a long run of failures
            // with the same cause.
            ASSERT_TRUE(is_acceptable_serial_frame(text)) << step.bytes.constData();
            const QString device_line = normalize_mcu_line(text);
            switch (kind_of(step.bytes)) {
                case Kind::Begin:
                    EXPECT_TRUE(is_eto_begins(device_line));
                    break;
                case Kind::Header:
                    EXPECT_TRUE(is_eto_column_header(device_line));
                    break;
                case Kind::Row: {
                    const auto sample = parse_eto_telemetry_row(text);
                    ASSERT_TRUE(sample.has_value());
                    // The parser's timestamp must be the same instant as the printed clock read as
                    // UTC, so a shift by the local time zone would show here.
                    EXPECT_EQ(sample->timestamp, board_time(kRow.match(text)));
                    break;
                }
                case Kind::Complete:
                    EXPECT_TRUE(is_state7_cycle_complete(device_line));
                    break;
                case Kind::Abort:
                // An error line ends a cycle in the same way as an abort, so the grammar has to
                // report both as one.
                case Kind::Error:
                    EXPECT_TRUE(is_eto_abort(device_line));
                    break;
                // Metadata, state lines and startup notices: none of them may look like any kind
                // of cycle end, or a running cycle would be closed too early.
                default:
                    EXPECT_FALSE(is_eto_abort(device_line) || is_eto_normal_end(device_line) ||
                                 is_state7_cycle_complete(device_line))
                        << step.bytes.constData();
                    break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Poll detection

struct PollCase {
    const char* name;
    QByteArray payload;
    std::vector<QByteArray> chunks;
    // One count for each chunk: the polls that chunk completed, not a running total.
    std::vector<int> polls;  // counted after each chunk
};

class PollCount : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollCount, CountsEachPayload) {
    // One matcher takes all the chunks in turn, so a payload begun in one chunk can be completed
    // in the next.
    PollMatcher matcher(GetParam().payload);
    std::vector<int> polls;
    for (const QByteArray& chunk : GetParam().chunks) polls.push_back(matcher.feed(chunk));
    EXPECT_EQ(polls, GetParam().polls);
}

// Line breaks are ignored even in the middle of a payload: o, k, o, CR LF, k gives 0, 1, 0, 0, 1.
// They are dropped from the payload too, so PIPING already completes one PING without waiting for
// CR LF. Bytes are used once: with the payload aa, the chunk aaa counts one and keeps an a, which
// the next a completes. After xxoookkk nothing is left over that a further k could finish.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollCount,
    ::testing::Values(PollCase{"single", "ok", {"ok"}, {1}},
                      PollCase{"several_in_one_read", "ok", {"okokok"}, {3}},
                      PollCase{"line_endings_between", "ok", {"ok\r\nok\n", "\rok\r\n"}, {2, 1}},
                      PollCase{"split_across_reads", "ok", {"o", "k", "o", "\r\n", "k"}, {0, 1, 0, 0, 1}},
                      PollCase{"noise_around", "ok", {"xxoookkk", "k"}, {1, 0}},
                      PollCase{"no_overlap", "aa", {"aaa", "a"}, {1, 1}},
                      PollCase{"payload_with_line_ending", "PING\r\n", {"PIPING", "\r\nPI", "NG"}, {1, 0, 1}},
                      PollCase{"other_case_is_not_a_poll", "ok", {"OK", "Ok"}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollCount, PayloadOfLineBreaksOnlyIsRefused) {
    // Without its line breaks this payload is empty, and an empty payload would leave nothing to
    // match.
    EXPECT_THROW(PollMatcher(QByteArray("\r\n")), std::runtime_error);
    // Braces are needed: with round brackets the statement would declare a function called
    // QByteArray and construct nothing.
    EXPECT_THROW(PollMatcher{QByteArray()}, std::runtime_error);
}

TEST(Summary, HasTheFixedFormat) {
    // Three different numbers, so two swapped fields would be noticed.
    EXPECT_EQ(format_summary(43207, 43210, 2),
              QStringLiteral("mcu-sim summary: lines_sent=43207 polls_received=43210 ack_timeouts=2"));
}

// ---------------------------------------------------------------------------------------------
// Over a real pseudo-terminal

// The monitor's end of the line: raw reads and writes with generous deadlines.
class Peer {
public:
    explicit Peer(const QString& path) {
        // Without O_NOCTTY the terminal could become the test's controlling one, and O_NONBLOCK
        // keeps a read from hanging. O_CLOEXEC stops child processes from inheriting the
        // descriptor and holding the terminal open after close(). A failed open leaves a negative
        // descriptor, which is_open() reports.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Peer() { close(); }
    // A copy would close the same descriptor a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the descriptor as gone, so the destructor does nothing after an explicit close().
        fd_ = -1;
    }
    void send(const QByteArray& bytes) const {
        ASSERT_EQ(::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    }
    // Events on the descriptor within `ms`, 0 when none.
    short wait(short events, int ms) const {
        pollfd p{fd_, events, 0};
        // The result may hold POLLHUP or POLLERR even when they were not asked for; the unplug
        // test uses that to notice the hang-up.
        return ::poll(&p, 1, ms) > 0 ? p.revents : 0;
    }
    // One line with its CR LF, or what came before the deadline.
    QByteArray read_line(int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        // Bytes kept from an earlier read come first, so a line that is already complete is
        // returned without touching the terminal. Waiting in slices of 50 ms lets the loop look at
        // the deadline regularly.
        while (!pending_.contains("\r\n") && timer.elapsed() < ms) {
            if ((wait(POLLIN, 50) & POLLIN) == 0) continue;
            char buf[1024];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // End of file or an error, as after a hang-up: no more will come, so the wait ends
            // before the deadline.
            if (n <= 0) break;
            pending_.append(buf, static_cast<int>(n));
        }
        const int end = pending_.indexOf("\r\n");
        // Takes one line and leaves the rest for the next call, so two lines that arrive in one
        // read are still returned singly. Without a CR LF it gives up whatever is there, and the
        // buffer is empty afterwards.
        const QByteArray line = end < 0 ? pending_ : pending_.left(end + 2);
        pending_.remove(0, line.size());
        return line;
    }
    // True when nothing at all arrives within `ms`.
    bool quiet_for(int ms) const { return pending_.isEmpty() && (wait(POLLIN, ms) & POLLIN) == 0; }

private:
    int fd_ = -1;
    QByteArray pending_;
};

// Tries the condition about every 5 ms. It is tested before the clock, so it runs at least once,
// and a condition that is already true succeeds even with a limit of 0.
bool eventually(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Scenario lines(std::initializer_list<const char*> texts) {
    Scenario steps;
    for (const char* t : texts) steps.push_back(line(t));
    return steps;
}

// Runs the engine on its own thread, over a pseudo-terminal published in a temporary directory.
class PtyRoundTrip : public ::testing::Test {
protected:
    // Creating the port publishes the link at once, so a peer can open the path as soon as this
    // returns.
    void open_port() {
        link_ = env_.path(QStringLiteral("ttyMCU"));
        port_ = std::make_unique<PtyPort>(link_, 9600);
    }
    void start(const Scenario& scenario, SimSettings settings) {
        // A test may open the port itself beforehand, to have its peer attached before the first
        // line goes out.
        if (!port_) open_port();
        engine_ = std::make_unique<SimEngine>(*port_, settings);
        // The scenario is captured by value because the thread outlives this call. The engine is a
        // member, so the thread uses it through this.
        result_ = std::async(std::launch::async, [this, scenario] { return engine_->run(scenario); });
    }
    // Whether run() ended within the bound, and what it gave.
    std::optional<bool> finished(int ms = 5000) {
        // No value means the run is still going, which some tests expect. Once a value has been
        // returned the future is used up, so finished() must not be called again after that.
        if (result_.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) return std::nullopt;
        return result_.get();
    }
    void TearDown() override {
        if (engine_) {
            // The stop has to come before the wait: a run that waits for a poll might otherwise
            // never end. The future is no longer valid when the test has already fetched the
            // result.
            engine_->request_stop();
            if (result_.valid()) result_.wait();
        }
    }
    bool link_exists() const { return QFileInfo(link_).isSymLink(); }

    test::TempEnv env_;
    QString link_;
    // The order of these three members matters. They are destroyed from the last to the first, so
    // the future waits for its thread before the engine goes, and the engine goes before the port
    // it works on.
    std::unique_ptr<PtyPort> port_;
    std::unique_ptr<SimEngine> engine_;
    std::future<bool> result_;
};

TEST_F(PtyRoundTrip, OneLinePerPollAndNothingBeforeTheFirst) {
    SimSettings settings;
    settings.wait_for_poll = true;
    settings.record_path = env_.path(QStringLiteral("sent.txt"));
    start(lines({"ETO begins", "CYCLE NUMBER:7", "STATE1_BOILER_HEAT",
                 "# 24.0  40.0  -0.010  08/01/2017  21:00:02 #",
                 "# 24.5  40.1  -0.011  08/01/2017  21:00:04 #", "STATE7_CYCLE_COMPLETE"}),
          settings);
    ASSERT_TRUE(link_exists());
    EXPECT_EQ(QFileInfo(link_).symLinkTarget(), port_->slave_name());
    Peer peer(link_);
    ASSERT_TRUE(peer.is_open());
    // With wait_for_poll the first line is held back as well. The peer is attached by now, so a
    // line sent too early would be seen.
    EXPECT_TRUE(peer.quiet_for(500)) << "a line came before the first poll";

    peer.send("ok");
    EXPECT_EQ(peer.read_line(), QByteArray("ETO begins\r\n"));
    EXPECT_TRUE(peer.quiet_for(300));
    peer.send("ok\r\n");
    EXPECT_EQ(peer.read_line(), QByteArray("CYCLE NUMBER:7\r\n"));
    EXPECT_TRUE(peer.quiet_for(300));
    // Two polls in one write release two lines, and no more.
    peer.send("okok");
    EXPECT_EQ(peer.read_line(), QByteArray("STATE1_BOILER_HEAT\r\n"));
    EXPECT_EQ(peer.read_line(), QByteArray("# 24.0  40.0  -0.010  08/01/2017  21:00:02 #\r\n"));
    EXPECT_TRUE(peer.quiet_for(300));
    // A poll split over two writes still counts as one and releases a single line.
    peer.send("o");
    peer.send("k");
    EXPECT_EQ(peer.read_line(), QByteArray("# 24.5  40.1  -0.011  08/01/2017  21:00:04 #\r\n"));
    peer.send("ok");
    EXPECT_EQ(peer.read_line(), QByteArray("STATE7_CYCLE_COMPLETE\r\n"));
    // All six lines are out, but the run ends only with the poll that acknowledges the last one.
    EXPECT_EQ(finished(300), std::nullopt) << "ended before the last line was acknowledged";
    peer.send("ok");
    EXPECT_EQ(finished(), std::optional<bool>(true));

    EXPECT_EQ(engine_->lines_sent(), 6);
    // One more than the lines: the first poll only releases line one, and each of the six lines
    // then takes a poll as its acknowledgement.
    EXPECT_EQ(engine_->polls_received(), 7);
    EXPECT_EQ(engine_->ack_timeouts(), 0);
    // The record ends its lines with LF alone, while the peer received CR LF.
    EXPECT_EQ(
        test::read_file(env_.path(QStringLiteral("sent.txt"))),
        QByteArray("ETO begins\nCYCLE NUMBER:7\nSTATE1_BOILER_HEAT\n# 24.0  40.0  -0.010  08/01/2017  "
                   "21:00:02 #\n# 24.5  40.1  -0.011  08/01/2017  21:00:04 #\nSTATE7_CYCLE_COMPLETE\n"));
    port_.reset();
    EXPECT_FALSE(link_exists()) << "the link outlived the port";
}

TEST_F(PtyRoundTrip, WithoutPollsEachLineWaitsItsAckTimeoutAndCountsIt) {
    // The peer has to be attached before the engine starts, since a line that nobody reads is
    // lost.
    open_port();
    Peer peer(link_);
    ASSERT_TRUE(peer.is_open());
    SimSettings settings;
    settings.ack_timeout_sec = 0.2;
    QElapsedTimer timer;
    timer.start();
    start(lines({"A", "B", "C"}), settings);
    EXPECT_EQ(peer.read_line(), QByteArray("A\r\n"));
    EXPECT_EQ(peer.read_line(), QByteArray("B\r\n"));
    EXPECT_EQ(peer.read_line(), QByteArray("C\r\n"));
    EXPECT_EQ(finished(), std::optional<bool>(true));
    // Three waits come to 600 ms; the bound leaves 50 ms for timer tolerance.
    EXPECT_GE(timer.elapsed(), 550);  // three waits of 0.2 s
    EXPECT_EQ(engine_->lines_sent(), 3);
    EXPECT_EQ(engine_->polls_received(), 0);
    EXPECT_EQ(engine_->ack_timeouts(), 3);
}

TEST_F(PtyRoundTrip, WhatNobodyReadsIsLostNotQueued) {
    SimSettings settings;
    settings.ack_timeout_sec = 0.1;
    // Keeps the run alive after its last line, long enough for a late peer to attach. The test
    // itself ends the linger with a stop.
    settings.linger_sec = 60;
    start(lines({"A", "B"}), settings);
    // Two timeouts mean that both lines were sent and given up before the late peer opens the
    // terminal.
    ASSERT_TRUE(eventually([this] { return engine_->ack_timeouts() == 2; }));
    EXPECT_EQ(engine_->lines_sent(), 2);
    Peer late(link_);
    ASSERT_TRUE(late.is_open());
    EXPECT_TRUE(late.quiet_for(300));
    // The linger still counts polls and ends on a stop.
    late.send("ok\r\n");
    EXPECT_TRUE(eventually([this] { return engine_->polls_received() == 1; }));
    engine_->request_stop();
    // A run that was stopped gives false, even though its lines had all been sent; true stands for
    // one that came to its own end.
    EXPECT_EQ(finished(), std::optional<bool>(false));
}

TEST_F(PtyRoundTrip, PeerClosingAndReopeningIsNoUnplug) {
    SimSettings settings;
    settings.wait_for_poll = true;
    start(lines({"A", "B"}), settings);
    {
        Peer first(link_);
        first.send("ok");
        EXPECT_EQ(first.read_line(), QByteArray("A\r\n"));
    }
    // Nobody has the terminal open now; the board keeps waiting for A's acknowledgement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A bound of 0 only looks at the state: the run must still be waiting and not have taken the
    // closed terminal for an end.
    EXPECT_EQ(finished(0), std::nullopt);
    EXPECT_TRUE(link_exists());
    Peer second(link_);
    ASSERT_TRUE(second.is_open());
    // This poll acknowledges A, which the first peer read, and so releases B. The next one
    // acknowledges B and ends the run.
    second.send("ok");
    EXPECT_EQ(second.read_line(), QByteArray("B\r\n"));
    second.send("ok");
    EXPECT_EQ(finished(), std::optional<bool>(true));
    EXPECT_EQ(engine_->ack_timeouts(), 0);
}

TEST_F(PtyRoundTrip, UnplugHangsUpAndComesBackUnderTheSamePath) {
    SimSettings settings;
    settings.wait_for_poll = true;
    start({line("A"), timed(StepKind::Unplug, 1.0), line("B")}, settings);
    Peer before(link_);
    before.send("ok");
    EXPECT_EQ(before.read_line(), QByteArray("A\r\n"));
    // Acknowledges A, so the engine moves on to the unplug step.
    before.send("ok");

    // The old descriptor gets a hang-up or an error, and the path is gone meanwhile.
    EXPECT_NE(before.wait(POLLIN, 3000) & (POLLHUP | POLLERR), 0);
    EXPECT_TRUE(before.read_line(200).isEmpty());
    EXPECT_FALSE(link_exists());
    ASSERT_TRUE(eventually([this] { return link_exists(); })) << "the port did not come back";
    // After the return the link must lead to the port's current terminal, so the name is asked for
    // again here.
    EXPECT_EQ(QFileInfo(link_).symLinkTarget(), port_->slave_name());

    // The old descriptor belongs to the terminal that was hung up, so a new peer has to open the
    // path again.
    Peer after(link_);
    ASSERT_TRUE(after.is_open());
    after.send("ok");
    EXPECT_EQ(after.read_line(), QByteArray("B\r\n"));
    after.send("ok");
    EXPECT_EQ(finished(), std::optional<bool>(true));
    EXPECT_EQ(engine_->lines_sent(), 2);
    EXPECT_EQ(engine_->ack_timeouts(), 0);
}

TEST_F(PtyRoundTrip, StopEndsAWaitPromptly) {
    SimSettings settings;
    // Far beyond the 2 s allowed below, so only the stop can end the run in time.
    settings.ack_timeout_sec = 60;
    settings.wait_for_poll = true;
    start(lines({"A"}), settings);
    // Gives the thread time to enter its wait, which is the state the stop has to interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine_->request_stop();
    EXPECT_EQ(finished(2000), std::optional<bool>(false));
    EXPECT_EQ(engine_->lines_sent(), 0);
}

TEST_F(PtyRoundTrip, SpeedDividesTheWaitBeforeARow) {
    SimSettings settings;
    settings.wait_for_poll = true;
    // The wait before B becomes 4.0 / 10 = 0.4 s. The bounds allow 20 ms of tolerance below that
    // and stay under the 4 s that an undivided wait would take.
    settings.speed = 10;
    start({line("A"), line("B", 4.0)}, settings);
    Peer peer(link_);
    peer.send("ok");
    EXPECT_EQ(peer.read_line(), QByteArray("A\r\n"));
    QElapsedTimer timer;
    timer.start();
    peer.send("ok");
    EXPECT_EQ(peer.read_line(), QByteArray("B\r\n"));
    EXPECT_GE(timer.elapsed(), 380);  // 4 s of board time at speed 10
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(DevicePort, PlaysOverASerialDevice) {
    int master = -1;
    int slave = -1;
    // Gives a pair of connected ends: the port opens the slave by its name like a serial device,
    // and the test plays the monitor on the master.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    DevicePort port(QString::fromLocal8Bit(name), 19200);
    termios t{};
    // The settings belong to the terminal and not to one descriptor, so the test's own slave
    // descriptor shows what the port has set.
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // Line mode would hold back a poll that comes without a line break, and echo would send the
    // monitor's polls back to it as if they were board output.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    ::close(slave);

    SimSettings settings;
    settings.wait_for_poll = true;
    SimEngine engine(port, settings);
    auto result = std::async(std::launch::async, [&] { return engine.run(lines({"ETO begins"})); });
    ASSERT_EQ(::write(master, "ok", 2), 2);
    QByteArray got;
    // A read may return only part of the line, so the parts are collected up to the closing line
    // break. Each wait has its own limit of 5 s.
    while (!got.endsWith("\r\n")) {
        pollfd p{master, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0);
        char buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<int>(n));
    }
    EXPECT_EQ(got, QByteArray("ETO begins\r\n"));
    // The second poll acknowledges the only line and lets the run end.
    ASSERT_EQ(::write(master, "ok", 2), 2);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    ::close(master);
}

TEST(PtyPort, NeverReplacesAFileThatIsNotALink) {
    test::TempEnv env;
    const QString path = env.path(QStringLiteral("precious"));
    test::write_file(path, "keep me");
    // Refusing is not enough: the check below requires that the content is still there after the
    // exception.
    EXPECT_THROW(PtyPort(path, 9600), std::runtime_error);
    EXPECT_EQ(test::read_file(path), QByteArray("keep me"));
}

TEST(PtyPort, ReplacesAStaleLink) {
    test::TempEnv env;
    const QString path = env.path(QStringLiteral("ttyMCU"));
    // The target does not exist, as with a link left by a run that was killed. Such a link must be
    // replaced, although a plain existence check follows it and reports nothing there.
    ASSERT_EQ(::symlink("/nonexistent/pts/99", QFile::encodeName(path).constData()), 0);
    PtyPort port(path, 9600);
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), port.slave_name());
}

// ---------------------------------------------------------------------------------------------
// The program

struct SimRun {
    int exit_code;
    QByteArray out;
    QByteArray err;
};

// Runs the simulator to its end, for at most 10 s, and keeps its two output streams apart so a
// test can tell messages from results.
SimRun run_sim(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_MCU_SIM_EXE), args);
    EXPECT_TRUE(process.waitForFinished(10000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(Program, PlaysACycleAndPrintsTheSummary) {
    test::TempEnv env;
    const QString link = env.path(QStringLiteral("ttyMCU"));
    const QString record = env.path(QStringLiteral("sent.txt"));
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_MCU_SIM_EXE),
                  {"--link", link, "--rows", "30", "--speed", "1e6", "--wait-for-poll", "--record", record,
                   "--start", "2017-01-08T21:00:00"});
    // The link is the sign that the port is ready; opening the path before it appears would fail.
    ASSERT_TRUE(eventually([&] { return QFileInfo(link).isSymLink(); }));
    Peer peer(link);
    ASSERT_TRUE(peer.is_open());
    QByteArray received;
    int lines = 0;
    // Sends a poll before each read and one more after the last line, which makes 44 polls for 43
    // lines. That last poll is needed, as the program waits for the acknowledgement of its final
    // line. The limit of 100 ends the loop if the completion never comes.
    for (peer.send("ok"); !received.contains("STATE7_CYCLE_COMPLETE") && lines < 100; peer.send("ok")) {
        const QByteArray line = peer.read_line();
        ASSERT_TRUE(line.endsWith("\r\n")) << line.constData();
        // Rebuilt with LF in place of CR LF, the form the record has, so the two can be compared
        // byte for byte.
        received += line.chopped(2) + '\n';
        ++lines;
    }
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    // 6 opening lines, 6 state lines, 30 rows, the completion.
    EXPECT_EQ(lines, 43);
    EXPECT_EQ(process.readAllStandardOutput(),
              QByteArray("mcu-sim summary: lines_sent=43 polls_received=44 ack_timeouts=0\n"));
    EXPECT_EQ(test::read_file(record), received);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(Program, PlaysAScenarioFileAndLingers) {
    test::TempEnv env;
    const QString link = env.path(QStringLiteral("ttyMCU"));
    const QString file = env.path(QStringLiteral("s.txt"));
    // The doubled backslashes put the escapes into the file as text; the scenario parser turns
    // them into bytes.
    test::write_file(file, "@# a comment\nETO begins\n@raw \\x01garbage\\r\\n\n@line @home\n");
    QProcess process;
    process.start(
        QStringLiteral(ORVIDANE_MCU_SIM_EXE),
        {"--link", link, "--scenario-file", file, "--wait-for-poll", "--linger", "2", "--poll", "PING"});
    ASSERT_TRUE(eventually([&] { return QFileInfo(link).isSymLink(); }));
    Peer peer(link);
    peer.send("PING\r\n");
    EXPECT_EQ(peer.read_line(), QByteArray("ETO begins\r\n"));
    peer.send("PING\r\n");
    EXPECT_EQ(peer.read_line(), QByteArray("\x01garbage\r\n"));
    // Comes without another poll: raw bytes wait for no acknowledgement, so the line after them
    // follows at once.
    EXPECT_EQ(peer.read_line(), QByteArray("@home\r\n"));
    peer.send("PING\r\n");
    // Lingering: the port stays while the process waits.
    EXPECT_FALSE(process.waitForFinished(500));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Only PING counts here, since --poll replaced the usual payload; the ok in front of it is
    // ignored as noise.
    peer.send("ok PING");
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    // The raw step is not counted as a line, which leaves two. Four polls arrived: three during
    // play and one while lingering.
    EXPECT_EQ(process.readAllStandardOutput(),
              QByteArray("mcu-sim summary: lines_sent=2 polls_received=4 ack_timeouts=0\n"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(Program, BadScenarioFileIsReportedWithItsLine) {
    test::TempEnv env;
    const QString file = env.path(QStringLiteral("s.txt"));
    test::write_file(file, "ETO begins\n@wait 3\n");
    const SimRun run = run_sim({"--scenario-file", file, "--link", env.path(QStringLiteral("ttyMCU"))});
    // A bad scenario file gives 1, whereas bad arguments give 2. The check at the end shows that
    // the file is parsed before a link is created.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains((file + QStringLiteral(":2: unknown directive @wait")).toUtf8()))
        << run.err.constData();
    EXPECT_FALSE(QFileInfo(env.path(QStringLiteral("ttyMCU"))).exists());
}

TEST(Program, RecordThatCannotBeWrittenEndsTheRun) {
    test::TempEnv env;
    // On Linux /dev/full can be opened, but writing to it fails for lack of space, so the error
    // appears only once a line is recorded.
    const SimRun run = run_sim({"--link", env.path(QStringLiteral("ttyMCU")), "--record", "/dev/full",
                                "--ack-timeout", "0.1", "--rows", "5"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains("cannot write the record /dev/full")) << run.err.constData();
    // The first line had already gone out when recording failed. The run ends there without
    // waiting for its acknowledgement, so no timeout is counted, and the summary is still printed.
    EXPECT_EQ(run.out, QByteArray("mcu-sim summary: lines_sent=1 polls_received=0 ack_timeouts=0\n"));
}

TEST(Program, StopSignalEndsItWithTheSummary) {
    test::TempEnv env;
    const QString link = env.path(QStringLiteral("ttyMCU"));
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_MCU_SIM_EXE), {"--link", link, "--wait-for-poll"});
    ASSERT_TRUE(eventually([&] { return QFileInfo(link).isSymLink(); }));
    // Sends SIGTERM. The program has to handle it: a process ended by the signal itself would be
    // reported as a crash, print no summary and leave the link behind.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(),
              QByteArray("mcu-sim summary: lines_sent=0 polls_received=0 ack_timeouts=0\n"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(Program, HelpDocumentsScenariosAndFileFormat) {
    const SimRun run = run_sim({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* word : {"--link", "--device", "--speed", "--rows", "--duration", "--wait-for-poll",
                             "--linger", "--record", "--ack-timeout", "--poll", "second-begin", "@unplug",
                             "@raw", "@silence", "mcu-sim summary: lines_sent="}) {
        EXPECT_TRUE(run.out.contains(word)) << word;
    }
}

TEST(Program, VersionIsTheProgramsOwn) {
    const SimRun run = run_sim({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, (QStringLiteral("orvidane-mcu-sim ") + APP_VERSION + QLatin1Char('\n')).toUtf8());
}

struct UsageCase {
    const char* name;
    QStringList args;
    // A part of the expected error text; the rest of the output may differ.
    const char* message;
};

class ProgramUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ProgramUsage, RefusesWithExitCode2) {
    const SimRun run = run_sim(GetParam().args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(GetParam().message)) << run.err.constData();
    // Refused arguments play nothing, so not even the summary is printed.
    EXPECT_TRUE(run.out.isEmpty());
}

// One bad name in a list of scenarios is enough to refuse the whole list. In the last case a valid
// scenario name stands without its option and is refused as a stray argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramUsage,
    ::testing::Values(
        UsageCase{"unknown_scenario", {"--scenario", "complete,lunch"}, "unknown scenario \"lunch\""},
        UsageCase{"zero_speed", {"--speed", "0"}, "--speed needs a positive number of seconds"},
        UsageCase{"bad_duration", {"--duration", "6 weeks"}, "--duration needs a positive time"},
        UsageCase{"bad_start", {"--start", "yesterday"}, "--start needs a date and time"},
        UsageCase{"bad_line_ending", {"--line-ending", "crcr"}, "--line-ending must be"},
        UsageCase{"unknown_option", {"--sped", "2"}, "Unknown option 'sped'."},
        UsageCase{"missing_value", {"--speed"}, "Missing value after '--speed'."},
        UsageCase{"stray_argument", {"complete"}, "unexpected argument 'complete'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Program, PrintScenarioWritesTheFileFormat) {
    const SimRun run =
        run_sim({"--print-scenario", "--scenario", "wifi", "--rows", "8", "--start", "2017-01-08T21:00:00"});
    EXPECT_EQ(run.exit_code, 0);
    // Uses the same start and rows as the command line above. The other options are left at their
    // defaults on both sides, so the program's defaults have to agree with those of CycleOptions
    // for the bytes to match.
    ScenarioBuilder builder(small_cycle(8));
    builder.add_builtin(QStringLiteral("wifi"));
    EXPECT_EQ(run.out, format_scenario(builder.take()));
}

}  // namespace
}  // namespace orvidane::mcu_sim
