// The alarm board fed by a real controller's signals (emitted by the test) and a real data-root
// check: each condition raises its alarm once and clears it as the operator or the machine does.

#include "monitor/alarm_board.h"
#include "monitor/controller.h"
#include "settings/config.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/temp_env.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvidane {
namespace {

using test::LogCapture;

// Drives an alarm board without a device: the tests emit the controller's signals themselves, or
// hand the board a settings copy to check, then read what the board holds, signals and logs. The
// fixture connects board and controller in its constructor, so a signal emitted in a test body
// reaches the board. Conditions with a simple raise and clear are rows of a table, as are the
// events that must stay quiet; their steps receive the running fixture by reference. The separate
// tests cover what a row cannot: the probe timer, an alarm that outlives later events, a board
// that starts watching late, and several alarms at once.
struct AlarmBoardTest : ::testing::Test {
    test::TempEnv env;
    LogCapture log;
    // Declared after env, so the temporary environment is in place before the controller is built
    // and outlives it.
    AppController controller{ControllerEnvironment::program_default()};
    AlarmBoard board;

    AlarmBoardTest() { board.watch(controller); }

    // A data root under a plain file: no folder can be made there, whoever runs the test.
    AppConfig unwritable_root() {
        test::write_file(env.path(QStringLiteral("a-file")), "x");
        // Changes a copy, so the controller's own settings keep the writable root that the
        // clearing step checks afterwards. A repeated call gives the same path, which makes the
        // second raise the same condition again.
        AppConfig cfg = controller.config();
        cfg.data_root = env.path(QStringLiteral("a-file/Orvidane"));
        return cfg;
    }
};

using Step = std::function<void(AlarmBoardTest&)>;

// One row: raise is run twice and must give a single alarm, then clear is run once and must leave
// none. The name serves only to tell the rows apart in the test output.
struct AlarmCase {
    const char* name;
    Step raise;
    Alarm alarm;
    const char* text;  // the start of the alarm's text
    Step clear;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside the type; without it
// a failing row would be printed as raw bytes.
void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }

struct Raises : AlarmBoardTest, ::testing::WithParamInterface<AlarmCase> {};

TEST_P(Raises, OnceAndClears) {
    const AlarmCase& c = GetParam();
    // Created before the first raise so that it counts both. No event loop turns in this test, so
    // the board has to have answered by the time raise returns.
    QSignalSpy raised(&board, &AlarmBoard::raised);
    c.raise(*this);
    c.raise(*this);  // a repeated condition is no new alarm

    ASSERT_EQ(raised.size(), 1);
    // The signal carries the alarm first and its full text second; the table gives just the start
    // of that text, since some texts go on with a path of the test's folder.
    EXPECT_EQ(raised[0][0].value<Alarm>(), c.alarm);
    const QString text = raised[0][1].toString();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text))) << text.toStdString();
    ASSERT_EQ(board.active().size(), 1);
    EXPECT_EQ(board.active()[0].alarm, c.alarm);
    // The count is exactly 1 after two raises, so the repeat was not logged either.
    EXPECT_EQ(log.count(QtCriticalMsg, "alarm_board", QStringLiteral("Alarm: %1").arg(text)), 1);

    // The link down, a new link and a new cycle neither acknowledge nor resolve it.
    emit controller.state_changed(MachineState::NOT_CONNECTED);
    emit controller.state_changed(MachineState::CONNECTED);
    emit controller.cycle_started();
    EXPECT_TRUE(board.is_raised(c.alarm));

    // Created only now, so the changes made by raising are not counted and the clear alone must
    // give exactly one.
    QSignalSpy changed(&board, &AlarmBoard::changed);
    c.clear(*this);
    EXPECT_FALSE(board.is_raised(c.alarm));
    EXPECT_TRUE(board.active().isEmpty());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(log.starts_with(QtInfoMsg, "alarm_board", QStringLiteral("Alarm cleared")));
}

// Captures the alarm by value because the step runs long after this function has returned.
Step acknowledge_it(Alarm alarm) {
    return [alarm](AlarmBoardTest& t) { t.board.acknowledge(alarm); };
}

// The table expects this UTC time as 10:32:05, so a text converted to local time would fail in
// another time zone.
const QDateTime LAST_DATA{QDate(2026, 12, 19), QTime(10, 32, 5), Qt::UTC};

// A named step because it serves both the table and the test of the standing alarm.
void lose_link(AlarmBoardTest& t) { emit t.controller.cycle_link_lost(LAST_DATA); }

INSTANTIATE_TEST_SUITE_P(
    Table, Raises,
    ::testing::Values(
        AlarmCase{"aborted, acknowledged",
                  [](AlarmBoardTest& t) { emit t.controller.cycle_ended(CycleResult::aborted); },
                  Alarm::cycle_aborted, "Cycle aborted", acknowledge_it(Alarm::cycle_aborted)},
        AlarmCase{"error, acknowledged",
                  [](AlarmBoardTest& t) { emit t.controller.cycle_ended(CycleResult::error); },
                  Alarm::cycle_error, "Cycle ended in error", acknowledge_it(Alarm::cycle_error)},
        AlarmCase{"error with the board's line, acknowledged",
                  [](AlarmBoardTest& t) {
                      // The fault comes before the end of the cycle: the board has to remember the
                      // reported line and quote it in the text of the alarm that the error end
                      // raises.
                      emit t.controller.cycle_fault(QStringLiteral("ERROR: Vacuum leak test failed"));
                      emit t.controller.cycle_ended(CycleResult::error);
                  },
                  Alarm::cycle_error,
                  "Cycle ended in error: the sterilizer reported \"ERROR: Vacuum leak test failed\".",
                  acknowledge_it(Alarm::cycle_error)},
        AlarmCase{"link lost in a cycle, acknowledged", lose_link, Alarm::link_lost,
                  "Link to the sterilizer lost during a cycle: no data since 10:32:05.",
                  acknowledge_it(Alarm::link_lost)},
        AlarmCase{"records not written, written again",
                  [](AlarmBoardTest& t) {
                      // This alarm can go in two ways: here the controller reports that writing
                      // works again, in the next row the operator acknowledges it.
                      emit t.controller.records_failed(QStringLiteral("Cycle file x could not be written"));
                  },
                  Alarm::records_failing, "Records not written. Cycle file x could not be written",
                  [](AlarmBoardTest& t) { emit t.controller.records_written(); }},
        AlarmCase{"records not written, acknowledged",
                  [](AlarmBoardTest& t) {
                      emit t.controller.records_failed(QStringLiteral("Ledger could not record x"));
                  },
                  Alarm::records_failing, "Records not written. Ledger could not record x",
                  acknowledge_it(Alarm::records_failing)},
        AlarmCase{"data root unwritable, writable again",
                  [](AlarmBoardTest& t) { t.board.check_data_root(t.unwritable_root()); },
                  Alarm::data_root_unwritable,
                  "Records not written. The data root cannot be written: the folder",
                  [](AlarmBoardTest& t) { t.board.check_data_root(t.controller.config()); }},
        AlarmCase{"data root unwritable, acknowledged",
                  [](AlarmBoardTest& t) { t.board.check_data_root(t.unwritable_root()); },
                  Alarm::data_root_unwritable, "Records not written. The data root cannot be written",
                  acknowledge_it(Alarm::data_root_unwritable)}));

// Has no alarm or clearing step, as nothing may be raised.
struct QuietCase {
    const char* name;
    Step step;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

struct RaisesNothing : AlarmBoardTest, ::testing::WithParamInterface<QuietCase> {};

// Checks the spy as well as the active list: an alarm raised and cleared again within the step
// would leave the list empty but still show in the spy.
TEST_P(RaisesNothing, WhenAllIsWell) {
    QSignalSpy raised(&board, &AlarmBoard::raised);
    GetParam().step(*this);
    EXPECT_TRUE(raised.isEmpty());
    EXPECT_TRUE(board.active().isEmpty());
}

// These are the near neighbours of the raising rows: the same cycle_ended signal with other
// results, link_lost with false instead of cycle_link_lost, and the data-root check on a folder
// that can be written.
INSTANTIATE_TEST_SUITE_P(
    Table, RaisesNothing,
    ::testing::Values(
        QuietCase{"a complete cycle",
                  [](AlarmBoardTest& t) { emit t.controller.cycle_ended(CycleResult::complete); }},
        QuietCase{"a cycle cut short by the next",
                  [](AlarmBoardTest& t) { emit t.controller.cycle_ended(CycleResult::incomplete); }},
        QuietCase{"the link lost outside a cycle",
                  [](AlarmBoardTest& t) { emit t.controller.link_lost(false); }},
        QuietCase{"a writable data root",
                  [](AlarmBoardTest& t) { t.board.check_data_root(t.controller.config()); }}));

// Rows go to a file opened before the folder failed, so only a probe notices while a cycle runs:
// it raises the alarm, clears it when writing works again, and runs only during a cycle.
TEST_F(AlarmBoardTest, TheDataRootIsProbedWhileACycleRuns) {
    test::ManualTimers timers;
    // A second board with timers fired by hand. The fixture's own board watches the same
    // controller, but the spies listen only to this one.
    AlarmBoard probing(nullptr, timers.factory());
    probing.watch(controller);
    QSignalSpy raised(&probing, &AlarmBoard::raised);
    QSignalSpy cleared(&probing, &AlarmBoard::cleared);
    const QString timer = QStringLiteral("records_probe_timer");
    EXPECT_FALSE(timers.active(timer));

    emit controller.state_changed(MachineState::RUNNING);
    ASSERT_TRUE(timers.active(timer));
    EXPECT_TRUE(timers.repeating(timer));
    EXPECT_EQ(timers.interval(timer), AlarmBoard::PROBE_INTERVAL);
    // The first probe meets a healthy folder and must stay silent, so the alarm below can come
    // only from the change made in between.
    ASSERT_TRUE(timers.fire(timer));
    EXPECT_TRUE(raised.isEmpty());

    const QString cycles = controller.config().cycles_dir();
    // Puts a plain file where the cycles folder was. The folder can then neither be written nor be
    // made again, even by a user whom permissions do not stop.
    ASSERT_TRUE(QDir(cycles).removeRecursively());
    test::write_file(cycles, "not a folder");
    ASSERT_TRUE(timers.fire(timer));
    ASSERT_EQ(raised.size(), 1);
    EXPECT_EQ(raised[0][0].value<Alarm>(), Alarm::data_root_unwritable);
    const QString text = raised[0][1].toString();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Records not written. The data root cannot be written: the folder %1")
                            .arg(QDir::toNativeSeparators(cycles))))
        << text.toStdString();
    ASSERT_TRUE(timers.fire(timer));
    EXPECT_EQ(raised.size(), 1) << "told once while it stands";

    // Removes the file but does not make the folder again. The next probe still clears the alarm,
    // so a missing folder that can be made counts as writable.
    ASSERT_TRUE(QFile::remove(cycles));
    ASSERT_TRUE(timers.fire(timer));
    ASSERT_EQ(cleared.size(), 1);
    // The cleared signal repeats the text the alarm was raised with, so a listener can tell which
    // notice has ended.
    EXPECT_EQ(cleared[0][1].toString(), text);
    EXPECT_TRUE(probing.active().isEmpty());

    // Leaving RUNNING must stop the timer; the alarm is already gone by then, so this tests the
    // state alone.
    emit controller.state_changed(MachineState::CONNECTED);
    EXPECT_FALSE(timers.active(timer));
}

// The outage is a fact of the cycle: the data coming again, the cycle's end and the link's own
// recovery leave the alarm standing until someone acknowledges it.
TEST_F(AlarmBoardTest, ALostLinkStandsUntilAcknowledgedWhateverFollows) {
    lose_link(*this);
    // Each of these three signals could be taken for the end of the outage; the alarm has to
    // outlast them in this order, even a cycle that ends complete.
    emit controller.cycle_link_back();
    emit controller.state_changed(MachineState::RUNNING);
    emit controller.cycle_ended(CycleResult::complete);
    EXPECT_TRUE(board.is_raised(Alarm::link_lost));
    board.acknowledge(Alarm::link_lost);
    EXPECT_FALSE(board.is_raised(Alarm::link_lost));
}

// A cycle that the program's end cut short is told at the next start, when the board begins to
// watch, not only in the log.
TEST(AlarmBoardAtStart, ACycleRecoveredAsIncompleteIsANoticeUntilAcknowledged) {
    // Sets up its own environment instead of using the fixture, whose constructor watches at once;
    // here the recovery must come first.
    test::TempEnv env;
    AppController controller{ControllerEnvironment::program_default()};
    // Stands for a cycle left open: recovery turns the .active.csv ending into _incomplete.csv,
    // and the alarm names the file by that new name. The header row alone is enough.
    test::write_file(QDir(controller.config().cycles_dir()).filePath("cycle_20261219_103000.active.csv"),
                     "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n");
    // Recovery is over before the board exists, so the board cannot have heard a signal about it
    // and has to ask the controller when it begins to watch.
    controller.startup_recovery();
    AlarmBoard board;
    QSignalSpy raised(&board, &AlarmBoard::raised);
    board.watch(controller);
    ASSERT_EQ(raised.size(), 1);
    EXPECT_EQ(raised[0][0].value<Alarm>(), Alarm::cycle_recovered);
    EXPECT_EQ(raised[0][1].toString(),
              "The program ended during a cycle; its record was saved as incomplete: "
              "cycle_20261219_103000_incomplete.csv. Its load has no complete record.");
    board.acknowledge(Alarm::cycle_recovered);
    EXPECT_TRUE(board.active().isEmpty());

    // Uses the same data root: the first recovery has already renamed the file, so a second
    // controller finds no open cycle and its board has nothing to tell.
    AlarmBoard quiet;
    AppController clean{ControllerEnvironment::program_default()};
    clean.startup_recovery();
    quiet.watch(clean);
    EXPECT_TRUE(quiet.active().isEmpty()) << "nothing was left: no notice";
}

TEST_F(AlarmBoardTest, AlarmsStandTogetherInTheOrderRaisedAndANewTextReplacesTheOld) {
    emit controller.records_failed(QStringLiteral("first"));
    emit controller.cycle_ended(CycleResult::aborted);
    // Both spies start after the first two alarms, so they count only what the second failure and
    // the later abort bring.
    QSignalSpy raised(&board, &AlarmBoard::raised);
    QSignalSpy changed(&board, &AlarmBoard::changed);
    // The same alarm with a new text gives one change and no new raise, and keeps its place:
    // records_failing stays at index 0, ahead of the abort raised after it.
    emit controller.records_failed(QStringLiteral("second"));
    EXPECT_TRUE(raised.isEmpty());
    EXPECT_EQ(changed.size(), 1);
    ASSERT_EQ(board.active().size(), 2);
    EXPECT_EQ(board.active()[0].alarm, Alarm::records_failing);
    EXPECT_EQ(board.active()[0].text, QStringLiteral("Records not written. second"));
    EXPECT_EQ(board.active()[1].alarm, Alarm::cycle_aborted);

    board.acknowledge(Alarm::cycle_aborted);
    // The acknowledgement removed the first abort, so this one counts as new. It is the single
    // entry in the spy, as the replaced text added none.
    emit controller.cycle_ended(CycleResult::aborted);
    EXPECT_EQ(raised.size(), 1) << "a new abort after the acknowledgement is a new alarm";
}

}  // namespace
}  // namespace orvidane
