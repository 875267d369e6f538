// The controller's machine state, its line entry, the link, shutdown, settings and data roots.

#include "controller_fixture.h"

namespace orvidane {
namespace {
// ---- the state transition table, row by row ---------------------------------------------------

struct TransitionCase {
    // Becomes the last part of the generated test name through the lambda at the end of the table,
    // so it must be unique in the table and made of letters and digits.
    const char* name;
    // Brings the controller to the starting state. The changes it causes are dropped before the
    // event and are not compared.
    std::function<void(ControllerTest&)> setup;
    std::function<void(ControllerTest&)> event;
    // The labels of the changes the event causes, in order. An empty list asserts that no change
    // is told at all, which is stricter than comparing the final state.
    QStringList emitted;
    QString final_state;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

struct TransitionTest : ControllerTest, ::testing::WithParamInterface<TransitionCase> {};

// Runs one row of the table: setup, clear, event, then two comparisons. The list catches a change
// told twice or a passing state in between; the label catches a state that changed without being
// told, or the reverse.
TEST_P(TransitionTest, EmitsExactlyTheTabledChange) {
    const TransitionCase& c = GetParam();
    c.setup(*this);
    // Must stand between setup and event. running_, for example, passes through CONNECTED and
    // RUNNING, and both would otherwise be counted as the event's doing.
    states.clear();
    c.event(*this);
    EXPECT_EQ(states, c.emitted);
    EXPECT_EQ(ctl->state_label(), c.final_state);
}

const auto start_ = [](ControllerTest& t) { t.start(); };
const auto connected_ = [](ControllerTest& t) { t.connect_link(); };
// Two steps, because the begin marker is meant to arrive on an open link here. The marker arriving
// with no link is a row of its own.
const auto running_ = [](ControllerTest& t) {
    t.connect_link();
    t.begin();
};
const auto line_ = [](const char* text) {
    // The closure keeps the pointer, not a copy of the text, and runs long after line_ has
    // returned. That holds because the table passes string literals, which live as long as the
    // program. The text is read as Latin-1, so no other characters belong in these rows.
    return [text](ControllerTest& t) { t.line(QString::fromLatin1(text)); };
};

// The same helper serves as setup in one row and as event in another. No row that expects a begin
// marker to work without a link turns the relaxed handshake on, so the table relies on the fixture
// starting with it on. Such a marker gives the single change RUNNING, with no CONNECTED before it.
INSTANTIATE_TEST_SUITE_P(
    Table, TransitionTest,
    ::testing::Values(
        TransitionCase{"AttemptFromConnected", connected_, start_, {"NOT CONNECTED"}, "NOT CONNECTED"},
        TransitionCase{"AttemptFromRunning", running_, start_, {"NOT CONNECTED"}, "NOT CONNECTED"},
        TransitionCase{"PortOpenFromNotConnected",
                       start_,
                       [](ControllerTest& t) { t.open_port(); },
                       {"CONNECTED"},
                       "CONNECTED"},
        TransitionCase{"PortOpenFromRunning",
                       running_,
                       [](ControllerTest& t) { t.open_port(); },
                       {"CONNECTED"},
                       "CONNECTED"},
        TransitionCase{"AckLineWhileNotConnected", start_, line_("READY"), {"CONNECTED"}, "CONNECTED"},
        TransitionCase{"OtherLineWhileNotConnectedStrict",
                       [](ControllerTest& t) {
                           // The case needs the strict handshake: hello holds no acknowledgement,
                           // so it must leave the state alone and tell nothing.
                           t.ctl->config().relaxed_handshake = false;
                           t.start();
                       },
                       line_("hello"),
                       {},
                       "NOT CONNECTED"},
        TransitionCase{"AckBeginWhileNotConnected", start_, line_("ETO begins"), {"RUNNING"}, "RUNNING"},
        TransitionCase{"BeginWhileConnected", connected_, line_("ETO begins"), {"RUNNING"}, "RUNNING"},
        TransitionCase{"BeginWhileRunning", running_, line_("ETO begins"), {}, "RUNNING"},
        TransitionCase{"CycleLineWhileNotConnected",
                       [](ControllerTest& t) {
                           // Opens a cycle and then starts the link afresh, which leaves the state
                           // at NOT CONNECTED with the cycle still open. The state line then leads
                           // straight back to RUNNING, in one change.
                           running_(t);
                           t.start();
                       },
                       line_("STATE1_BOILER_HEAT"),
                       {"RUNNING"},
                       "RUNNING"},
        TransitionCase{"CycleLineWhileConnected",
                       [](ControllerTest& t) {
                           // The link is lost by a failure here instead of a new start. The cycle
                           // outlives that too, so the board's next state line is enough to return
                           // to RUNNING without another begin marker.
                           running_(t);
                           t.fail();
                       },
                       line_("STATE1_BOILER_HEAT"),
                       {"RUNNING"},
                       "RUNNING"},
        TransitionCase{"State7Ends", running_, line_("STATE7_CYCLE_COMPLETE"), {"CONNECTED"}, "CONNECTED"},
        TransitionCase{"NormalEndEnds", running_, line_("CYCLE COMPLETE"), {"CONNECTED"}, "CONNECTED"},
        TransitionCase{"AbortEnds", running_, line_("ABORT"), {"CONNECTED"}, "CONNECTED"},
        TransitionCase{
            "ErrorEnds", running_, line_("ERROR: Initialization ACK timeout..."), {"CONNECTED"}, "CONNECTED"},
        // The badge says what the link is: the open cycle does not make a lost port connected.
        TransitionCase{"FailureWithCycleOpen",
                       running_,
                       [](ControllerTest& t) { t.fail(); },
                       {"NOT CONNECTED"},
                       "NOT CONNECTED"},
        TransitionCase{"FailureWithoutCycle",
                       connected_,
                       [](ControllerTest& t) { t.fail(); },
                       {"NOT CONNECTED"},
                       "NOT CONNECTED"}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// ---- line entry -------------------------------------------------------------------------------

TEST_F(ControllerTest, StateChangesAreLogged) {
    connect_link();
    EXPECT_TRUE(log.contains(QtInfoMsg, "controller", "State -> CONNECTED"));
}

// A begin marker in an open cycle closes that cycle and opens another in one step. The state is
// RUNNING before and after, so no change is told, but the plot is cleared once for the new curves.
TEST_F(ControllerTest, SecondBeginSavesThePriorCycleIncompleteWithoutStateChange) {
    connect_link();
    begin();
    line(ROW);
    states.clear();
    messages.clear();
    const int clears_before = clears;
    // Gives the new cycle a stamp of its own: the first is 21:09:05, the second 21:10:05, hence
    // 210905 and 211005 in the file names.
    wall = wall.addSecs(60);
    begin();

    EXPECT_EQ(states, QStringList());
    EXPECT_EQ(messages, QStringList({"Prior cycle saved incomplete: cycle_20170108_210905_incomplete.csv",
                                     "New cycle started — logging to CSV (ETO begins)."}));
    EXPECT_EQ(clears, clears_before + 1);
    // A cycle cut short by the next one gets a file and a ledger row, but no summary.
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_EQ(cycle_files(),
              QStringList({"cycle_20170108_210905_incomplete.csv", "cycle_20170108_211005.active.csv"}));
    // The second marker belongs to the new cycle, so the prior file ends with its last row and
    // does not contain it.
    EXPECT_EQ(events("cycle_20170108_210905_incomplete.csv"), QStringList({"EVENT:ETO begins", "DATA:"}));
    // The ledger takes a file once it has its final name. The new cycle's .active.csv is therefore
    // not entered yet.
    EXPECT_EQ(ledger_entries(), QStringList({"csv:cycle_20170108_210905_incomplete.csv"}));
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_recorder",
                     "Prior cycle incomplete; saved: cycle_20170108_210905_incomplete.csv (new ETO begins)"));
}

// The parameter is the relaxed_handshake setting: false for strict, true for relaxed.
struct HandshakeTest : ControllerTest, ::testing::WithParamInterface<bool> {};

// In strict mode the begin markers that come before an acknowledgement open nothing, and READY is
// what connects. In relaxed mode the first marker already opens a cycle, so the two markers leave
// two files.
TEST_P(HandshakeTest, BeginMarkerWhileNotConnectedNeedsAnAcknowledgement) {
    const bool relaxed = GetParam();
    ctl->config().relaxed_handshake = relaxed;
    start();
    begin();
    EXPECT_EQ(ctl->state_label(), relaxed ? "RUNNING" : "NOT CONNECTED");
    EXPECT_EQ(cycle_files().size(), relaxed ? 1 : 0);
    // Another spelling of the marker holds no listed substring either; a listed one connects.
    line(QStringLiteral("ETO BEGINS"));
    // In relaxed mode the other spelling is taken as a begin marker as well: it closes the first
    // cycle and opens a second, so the count goes from 1 to 2.
    EXPECT_EQ(cycle_files().size(), relaxed ? 2 : 0);
    line(QStringLiteral("READY"));
    // An acknowledgement lifts NOT CONNECTED to CONNECTED but does not pull an open cycle down
    // from RUNNING.
    EXPECT_EQ(ctl->state_label(), relaxed ? "RUNNING" : "CONNECTED");
    // The markers that came too early are not made up for later. Recording starts with the marker
    // after the acknowledgement, and the one file is that cycle's.
    if (!relaxed) {
        begin();
        EXPECT_EQ(ctl->state_label(), "RUNNING");
        EXPECT_EQ(cycle_files().size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(RelaxedOffOn, HandshakeTest, ::testing::Bool());

TEST_F(ControllerTest, EmptyAckSubstringAcknowledgesEveryLine) {
    // Strict, so that the connection can only come from the substring list and not from the
    // relaxed handshake.
    ctl->config().relaxed_handshake = false;
    ctl->config().ack_substrings = QStringList{QStringLiteral("PONG"), QString()};
    start();
    line(QStringLiteral("xyz"));
    EXPECT_EQ(states, QStringList({"CONNECTED"}));
}

// The match is a substring anywhere in the line: pong is found inside "# PONG 1 #". The hello line
// goes first to show that an ordinary line does not connect by itself.
TEST_F(ControllerTest, AckSubstringsIgnoreLetterCase) {
    ctl->config().relaxed_handshake = false;
    ctl->config().ack_substrings = QStringList{QStringLiteral("pong")};
    start();
    line(QStringLiteral("hello"));
    EXPECT_EQ(ctl->state_label(), "NOT CONNECTED");
    line(QStringLiteral("# PONG 1 #"));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
}

// With no cycle open and none interrupted before, neither a row, a state line nor an end line
// opens one. After a restart in the middle of a cycle the same row would be recorded, as the
// resumed part.
TEST_F(ControllerTest, LinesOutsideACycleAreNotRecorded) {
    connect_link();
    line(ROW);
    line(QStringLiteral("STATE2_VACUUM"));
    line(QStringLiteral("ABORT"));
    EXPECT_TRUE(cycle_files().isEmpty());
    EXPECT_TRUE(samples.isEmpty());
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
}

TEST_F(ControllerTest, State7TwiceEndsOnceAndTheSecondOnlyRefreshesReception) {
    connect_link();
    begin();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    // The report's messages and the summary come after the end line returns. They have to be in
    // before the snapshots below, or they would look like effects of the second line.
    reports_told();
    const QStringList after_first = messages;
    const QStringList states_after_first = states;
    // Long enough that the watchdog check below can tell which of the two lines the silence is
    // counted from.
    mono += 100s;
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    EXPECT_EQ(messages, after_first);
    EXPECT_EQ(states, states_after_first);
    EXPECT_EQ(summaries.size(), 1);
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".csv"}));
    // 130 s after the first line but 30 s after the second: no silence.
    mono += 30s;
    ASSERT_TRUE(timers.fire("watchdog_timer"));
    EXPECT_EQ(messages, after_first);
}

// One line causes two changes: as a line of the still open cycle it first restores RUNNING, and as
// an end marker it then closes the cycle. The file gets the plain name of a complete cycle in
// spite of the failure.
TEST_F(ControllerTest, State7WhileConnectedAfterAFailureGoesThroughRunning) {
    connect_link();
    begin();
    fail();
    states.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    EXPECT_EQ(states, QStringList({"RUNNING", "CONNECTED"}));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".csv"}));
}

// ---- link -------------------------------------------------------------------------------------

struct DelayCase {
    // Seconds, with fractions allowed. Zero and negative values both mean no wait.
    double delay;
    const char* message;  // nullptr: none
    // Compared only when a message is expected.
    int wait_ms;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.delay; }

struct ConnectDelayTest : ControllerTest, ::testing::WithParamInterface<DelayCase> {};

// The first start_serial waits for a timer before it makes a reader; the second makes its reader
// at once and says nothing, though the setting is unchanged.
TEST_P(ConnectDelayTest, OnlyTheFirstStartWaits) {
    const DelayCase& c = GetParam();
    ctl->config().serial_connect_delay_sec = c.delay;
    ctl->start_serial();
    const QString delay = QStringLiteral("connect_delay_timer");
    // Without a delay the reader exists when start_serial returns, and the timer is not even
    // started.
    if (c.message == nullptr) {
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(readers.size(), 1);
        EXPECT_FALSE(timers.active(delay));
    } else {
        // The message ends in an ellipsis character, so the literal must be read as UTF-8.
        EXPECT_EQ(messages, QStringList({QString::fromUtf8(c.message)}));
        EXPECT_TRUE(readers.isEmpty());
        EXPECT_TRUE(timers.active(delay));
        EXPECT_FALSE(timers.repeating(delay));
        EXPECT_EQ(timers.interval(delay), std::chrono::milliseconds(c.wait_ms));
        ASSERT_TRUE(timers.fire(delay));
        EXPECT_EQ(readers.size(), 1);
    }
    messages.clear();
    ctl->start_serial();
    EXPECT_EQ(readers.size(), 2);
    EXPECT_TRUE(messages.isEmpty());
}

// The text shows whole seconds with halves going to the even number, so 2.5 reads 2s and 3.5 reads
// 4s. The timer keeps the exact time, 2500 and 3500 ms.
INSTANTIATE_TEST_SUITE_P(Delays, ConnectDelayTest,
                         ::testing::Values(DelayCase{0.0, nullptr, 0}, DelayCase{-3.0, nullptr, 0},
                                           DelayCase{5.0, "Waiting 5s for USB serial adapter…", 5000},
                                           DelayCase{2.5, "Waiting 2s for USB serial adapter…", 2500},
                                           DelayCase{3.5, "Waiting 4s for USB serial adapter…", 3500}));

// The change of settings does not wait for the delay and does not cancel it either. One reader is
// made by the restart and a second when the delay timer fires.
TEST_F(ControllerTest, SettingsChangeDuringTheDelayConnectsAtOnceAndAgainAfterIt) {
    ctl->config().serial_connect_delay_sec = 5.0;
    ctl->start_serial();
    ctl->restart_after_config_change();
    EXPECT_EQ(readers.size(), 1);
    ASSERT_TRUE(timers.fire("connect_delay_timer"));
    EXPECT_EQ(readers.size(), 2);
}

// The configured name is COM7, but at first only /dev/ttyUSB1 is listed. Its vendor, product and
// serial number equal com_port_usb_id, so the adapter is followed to its other name and the window
// is told.
TEST_F(ControllerTest, PortOpenedLogsAndShowsTheOpenedPortAndLogsTheConfiguredOne) {
    ctl->config().com_port = QStringLiteral("COM7");
    ctl->config().com_port_usb_id = QStringLiteral("0403:6001:A10K1ABC");
    ports = {{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("USB serial"),
              UsbIdentity{0x0403, 0x6001, "A10K1ABC"}}};
    start();
    const QString note = QStringLiteral(
        "Port COM7 not found; using /dev/ttyUSB1 (USB serial), the same USB adapter (USB 0403:6001 serial "
        "A10K1ABC).");
    EXPECT_EQ(messages, QStringList({note}));
    EXPECT_TRUE(log.contains(QtWarningMsg, "link_supervisor", note));
    open_port();
    EXPECT_EQ(messages.last(), "Connected on /dev/ttyUSB1");
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "link_supervisor", "Serial port open on /dev/ttyUSB1 (configured: COM7)"));

    // The named port is used without a word in the window; the log says which it is.
    ports << ComPortInfo{QStringLiteral("COM7"), QStringLiteral("USB serial"), std::nullopt};
    messages.clear();
    // Both ports are listed now. COM7 wins by its name although it has no USB identity and the
    // adapter that matches the stored id is still there.
    start();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "link_supervisor", "Using port COM7 (USB serial), as set in the settings."));
    open_port();
    EXPECT_TRUE(log.contains(QtInfoMsg, "link_supervisor", "Serial port open on COM7"));
}

// The reader's signals reach the controller through the event loop. Nothing may have arrived
// before flush, and afterwards each notice has gone to its own place: the console, the status
// message or the state.
TEST_F(ControllerTest, ReaderNoticesAreForwarded) {
    start();
    emit reader()->handshake_log(QStringLiteral("RECV: READY"));
    emit reader()->port_status(QStringLiteral("Cannot open /dev/x: gone. Retrying…"));
    emit reader()->line_received(classify_device_line(QStringLiteral("READY")));
    EXPECT_TRUE(console.isEmpty()) << "notices are queued";
    flush();
    EXPECT_EQ(console, QStringList({"RECV: READY"}));
    EXPECT_EQ(messages, QStringList({"Cannot open /dev/x: gone. Retrying…"}));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
}

// The silence must exceed the timeout, not merely reach it: with 120 s set, exactly 120 s after
// the last reception does nothing and 120001 ms is a timeout.
TEST_F(ControllerTest, WatchdogActsOnlyAfterSilenceExceedsTheTimeout) {
    ctl->config().silence_timeout_sec = 120.0;
    start();
    EXPECT_TRUE(timers.active("watchdog_timer"));
    EXPECT_TRUE(timers.repeating("watchdog_timer"));
    EXPECT_EQ(timers.interval("watchdog_timer"), 500ms);

    // Not connected, or nothing received yet: idle whatever the time.
    mono += 1000s;
    ASSERT_TRUE(timers.fire("watchdog_timer"));
    open_port();
    // Bytes alone count as reception here; no complete line has been handled.
    emit reader()->serial_activity();
    flush();
    // The clock already stands 1000 s on, so the steps below are set from this moment and do not
    // add up.
    const auto last_rx = mono;

    mono = last_rx + 120s;
    ASSERT_TRUE(timers.fire("watchdog_timer"));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    mono = last_rx + 120001ms;
    messages.clear();
    ASSERT_TRUE(timers.fire("watchdog_timer"));
    EXPECT_EQ(messages, QStringList({"Communication timeout (no serial data)."}));
    EXPECT_EQ(ctl->state_label(), "NOT CONNECTED");
    EXPECT_TRUE(log.contains(QtWarningMsg, "link_supervisor", "Communication timeout (no serial data)."));
    EXPECT_TRUE(timers.active("reconnect_timer"));
}

// The parameter says whether a cycle is open when the link fails.
struct FailureTest : ControllerTest, ::testing::WithParamInterface<bool> {};

// One loss reaches the controller twice, as an error and as the end of the reader. It must lead to
// one message, one state change and one reconnection, with or without an open cycle.
TEST_P(FailureTest, OneReconnectionAndTheStoppedReaderIsNotUnexpected) {
    const bool in_cycle = GetParam();
    // Keeps the reader's thread running until release(), so that the test decides the order of the
    // error and the end.
    hold_readers = true;
    connect_link();
    if (in_cycle) {
        begin();
        line(ROW);
    }
    states.clear();
    messages.clear();
    // The error is queued before the reader's end, as when the reader reports and then finishes.
    emit reader()->io_error(QStringLiteral("device gone"));
    reader()->release();
    ASSERT_TRUE(reader()->wait(5000));
    hold_readers = false;
    // Delivers the error and the end together. The error comes first and stops the reader, so the
    // end that follows is an expected one.
    flush();

    EXPECT_EQ(messages, QStringList({"Serial error: device gone"}));
    // The flag told with the loss is whether a cycle was open.
    EXPECT_EQ(link_losses, QList<bool>({in_cycle}));
    EXPECT_EQ(states, QStringList({"NOT CONNECTED"}));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "link_supervisor", "Serial error: device gone"));
    EXPECT_TRUE(timers.active("reconnect_timer"));
    EXPECT_FALSE(timers.repeating("reconnect_timer"));
    EXPECT_EQ(timers.interval("reconnect_timer"), 1000ms);

    ASSERT_TRUE(timers.fire("reconnect_timer"));
    ASSERT_EQ(readers.size(), 2);
    // The new reader ends at once, before its port opened; nothing more is started.
    ASSERT_TRUE(reader()->wait(5000));
    flush();
    EXPECT_EQ(readers.size(), 2);
    EXPECT_FALSE(timers.active("reconnect_timer"));
    EXPECT_FALSE(messages.contains("Serial thread ended unexpectedly."));
    EXPECT_EQ(states.last(), "NOT CONNECTED");

    // A reopened port alone does not return to RUNNING; the row of the open cycle does. Without a
    // cycle the same row changes nothing and no file is made.
    open_port();
    line(ROW);
    if (in_cycle) {
        EXPECT_EQ(states.last(), "RUNNING");
        // The same file goes on, with the outage between its rows.
        EXPECT_EQ(events(FIRST_FILE + ".active.csv"),
                  QStringList({"EVENT:ETO begins", "DATA:",
                               "EVENT:[monitor] Link lost: no data since 08/01/2017 21:09:05 (Serial error: "
                               "device gone)",
                               "EVENT:[monitor] Link back: data again at 08/01/2017 21:09:05", "DATA:"}));
    } else {
        EXPECT_EQ(states.last(), "CONNECTED");
        EXPECT_TRUE(cycle_files().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(InAndOutOfCycle, FailureTest, ::testing::Bool());

// No error came before this end, and the port was open, so the end itself is the failure and a
// reconnection is scheduled.
TEST_F(ControllerTest, ReaderEndingOnItsOwnIsAFailure) {
    hold_readers = true;
    connect_link();
    messages.clear();
    reader()->release();
    ASSERT_TRUE(reader()->wait(5000));
    hold_readers = false;
    flush();
    EXPECT_EQ(messages, QStringList({"Serial thread ended unexpectedly."}));
    EXPECT_EQ(ctl->state_label(), "NOT CONNECTED");
    EXPECT_TRUE(timers.active("reconnect_timer"));
}

// A reader that ends while the port has not opened says nothing new about the link, so there is
// neither a message nor a reconnection.
TEST_F(ControllerTest, ReaderEndingBeforeThePortOpenedIsIgnored) {
    start();  // the fake has ended and its end was delivered while NOT_CONNECTED
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(timers.active("reconnect_timer"));
}

// ---- shutdown ---------------------------------------------------------------------------------

TEST_F(ControllerTest, ShutdownTwiceSilencesEverythingAndLeavesTheCycleActive) {
    connect_link();
    begin();
    line(ROW);
    FakeReader* last = reader();
    emit last->line_received(classify_device_line(ROW));  // queued before the shutdown, never handled
    // The second call must change nothing: both the destructor's path and a caller's may lead
    // here.
    ctl->shutdown();
    ctl->shutdown();
    const QStringList states_before = states;
    const QStringList messages_before = messages;
    const int clears_before = clears;
    // These come from the reader of a link that is already shut down. They may still be emitted,
    // but they must have no effect.
    emit last->port_opened();
    emit last->io_error(QStringLiteral("late"));
    flush();
    // Even an end marker handed in directly is ignored now. Otherwise the cycle would be closed as
    // complete by a controller that has stopped.
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    // Nothing is counting that could start the link again.
    for (const char* name : {"watchdog_timer", "reconnect_timer", "connect_delay_timer"}) {
        EXPECT_FALSE(timers.fire(name)) << name;
    }
    flush();

    EXPECT_EQ(states, states_before);
    EXPECT_EQ(messages, messages_before);
    EXPECT_EQ(clears, clears_before);
    EXPECT_EQ(readers.size(), 1);
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".active.csv"}));
    // One DATA entry: the row that was queued before the shutdown did not get into the file.
    EXPECT_EQ(events(FIRST_FILE + ".active.csv"), QStringList({"EVENT:ETO begins", "DATA:"}));

    // The next start finalizes it as incomplete.
    ctl.reset();
    messages.clear();
    make_controller();
    ctl->startup_recovery();
    EXPECT_EQ(messages,
              QStringList({"Recovered incomplete cycle file: cycle_20170108_210905_incomplete.csv"}));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + "_incomplete.csv"}));
    EXPECT_EQ(ledger_entries(), QStringList({"csv:" + FIRST_FILE + "_incomplete.csv"}));
    EXPECT_TRUE(log.contains(QtInfoMsg, "cycle_recorder",
                             "Recovered incomplete cycle file: cycle_20170108_210905_incomplete.csv"));
}

// The delay timer is stopped by the shutdown, so it cannot make a reader afterwards.
TEST_F(ControllerTest, ShutdownDuringTheConnectDelayStartsNoReader) {
    ctl->config().serial_connect_delay_sec = 0.2;
    ctl->start_serial();
    ctl->shutdown();
    EXPECT_FALSE(timers.fire("connect_delay_timer"));
    EXPECT_TRUE(readers.isEmpty());
}

TEST_F(ControllerTest, StuckReaderIsReportedOnceKeptUntilItEndsAndNeverKilled) {
    hold_readers = true;
    // A QPointer turns null when its object is deleted, which lets the test see the moment without
    // holding the reader alive.
    ctl->start_serial();
    QPointer<FakeReader> stuck = reader();
    // 15 s for the stop; a thread killed in a driver would keep the port until the program ends.
    ctl->shutdown();
    EXPECT_EQ(log.count(QtCriticalMsg, "link_supervisor",
                        "Serial thread did not finish within 15s; port may be stuck."),
              1);
    // Carries out any deletion already requested with deleteLater. If the shutdown had asked for
    // one while the thread runs, the pointer would be null here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(stuck.isNull());
    EXPECT_TRUE(stuck->isRunning());

    stuck->release();
    ASSERT_TRUE(stuck->wait(5000));
    // The thread left its own run function and was not terminated in the middle of it.
    EXPECT_TRUE(stuck->ran_to_the_end());
    // The deletion follows through the event loop after the thread has ended, so it has to be
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.isNull(); }, 5000)) << "an ended reader is deleted";
}

// The damage is noticed when the controller is made, but the message is held until the first
// start. The controller works with default settings meanwhile, such as 9600 baud.
TEST_F(ControllerTest, DamagedSettingsAreTheFirstStatusMessage) {
    ctl.reset();
    // Written while no controller exists, so that the next one reads it as it is made.
    test::write_file(config_path(), "{ not json");
    make_controller();
    EXPECT_TRUE(messages.isEmpty());
    start();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages[0].startsWith("The settings file was damaged (")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("config.json.damaged-"));
    EXPECT_EQ(ctl->config().baud_rate, 9600);
    messages.clear();
    start();
    EXPECT_TRUE(messages.isEmpty()) << "told once";
}

// ---- settings ---------------------------------------------------------------------------------

TEST_F(ControllerTest, ApplyConfigSavesAndRestartsTheLink) {
    connect_link();
    AppConfig cfg = ctl->config();
    cfg.baud_rate = 115200;
    ctl->apply_config(cfg);
    // Reads the file on disk, which proves that the settings were saved and not just taken over in
    // memory.
    EXPECT_EQ(load_config().baud_rate, 115200);
    EXPECT_EQ(readers.size(), 2);
    // The second reader has not opened its port yet.
    EXPECT_EQ(states.last(), "NOT CONNECTED");
}

// A restart of the link for new settings is not an outage. With the data root unchanged the same
// file goes on: both rows are in it, with no link lost or link back entry between them.
TEST_F(ControllerTest, ApplyConfigKeepsRecordingACycleInTheSameFolder) {
    connect_link();
    begin();
    line(ROW);
    AppConfig cfg = ctl->config();
    cfg.silence_timeout_sec = 60;
    ctl->apply_config(cfg);
    start();
    open_port();
    line(ROW);
    line(QStringLiteral("ABORT"));
    EXPECT_EQ(events(FIRST_FILE + "_aborted.csv"),
              QStringList({"EVENT:ETO begins", "DATA:", "DATA:", "EVENT:ABORT"}));
}

TEST_F(ControllerTest, ApplyConfigWithAnotherDataRootSavesTheOpenCycleIncompleteWhereItIs) {
    connect_link();
    begin();
    // Taken before the change, because the checks below look into the former folder.
    const QString old_cycles = cycles_dir();
    AppConfig cfg = ctl->config();
    cfg.data_root = env.path(QStringLiteral("elsewhere"));
    messages.clear();
    ctl->apply_config(cfg);
    EXPECT_EQ(messages.first(), "Prior cycle saved incomplete: cycle_20170108_210905_incomplete.csv");
    // Entered in the ledger of the folder it stays in.
    reports_told();
    EXPECT_EQ(QDir(old_cycles).entryList(QDir::Files),
              QStringList({FIRST_FILE + "_incomplete.csv", QStringLiteral("ledger.csv")}));
    EXPECT_EQ(read_ledger(old_cycles).rows.value(0).file, FIRST_FILE + "_incomplete.csv");
    open_port();
    // The closed cycle is not carried over: a row that comes after the change opens no file in the
    // new folder.
    line(ROW);
    EXPECT_TRUE(cycle_files().isEmpty());
}

// ---- one monitor per data root, and no folder forgotten --------------------------------------------

TEST_F(ControllerTest, ASecondMonitorOnTheSameDataRootRecordsNothingThere) {
    connect_link();
    begin();
    line(ROW);
    QStringList second_messages;
    // Works on the data root that the fixture's controller already holds.
    AppController second;
    QObject::connect(&second, &AppController::message, [&](const QString& m) { second_messages << m; });
    second.startup_recovery();
    AppControllerProbe::line(second, classify_device_line(QStringLiteral("ETO begins")));
    const QString refusal =
        QStringLiteral("another monitor is recording in %1; this one records nothing there")
            .arg(QDir::toNativeSeparators(ctl->config().data_root));
    // The refusal is told twice, once at startup and once when a begin marker finds that its cycle
    // cannot be recorded.
    EXPECT_EQ(second_messages, QStringList({"Cycles are not recorded: " + refusal + ".",
                                            "Cycle data could not be saved: " + refusal}));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".active.csv"}));
    // The first monitor goes on with its file as if the other were not there.
    line(ROW);
    EXPECT_EQ(events(FIRST_FILE + ".active.csv"), QStringList({"EVENT:ETO begins", "DATA:", "DATA:"}));
}

// The former folder cannot be reached when the data root changes, so its active file cannot be
// finalized then. The folder has to be remembered beyond the life of that controller, so that a
// later startup finds the file and recovers it.
TEST_F(ControllerTest, ACycleLeftInAFormerDataRootIsRecoveredWhenItCanBeReached) {
    AppConfig cfg = ctl->config();
    cfg.data_root = env.path(QStringLiteral("stick"));
    ctl->apply_config(cfg);
    connect_link();
    begin();
    line(ROW);
    // The stick is pulled, and the data root moved to the disk while the cycle runs.
    ASSERT_TRUE(QDir().rename(env.path(QStringLiteral("stick")), env.path(QStringLiteral("stick-out"))));
    cfg.data_root = env.path(QStringLiteral("disk"));
    ctl->apply_config(cfg);
    ctl.reset();

    ASSERT_TRUE(QDir().rename(env.path(QStringLiteral("stick-out")), env.path(QStringLiteral("stick"))));
    // The lock the first monitor left on the stick is stale once its process has ended; within this
    // one test process it would still look alive.
    ASSERT_TRUE(QFile::remove(data_root_lock_path(env.path(QStringLiteral("stick")))));
    messages.clear();
    make_controller();
    ctl->startup_recovery();
    EXPECT_EQ(messages,
              QStringList({"Recovered incomplete cycle file: cycle_20170108_210905_incomplete.csv"}));
    // Looks on the stick, not in the current data root: the recovered file stays where it was
    // recorded.
    EXPECT_EQ(
        QDir(env.path(QStringLiteral("stick/cycles"))).entryList({QStringLiteral("cycle_*")}, QDir::Files),
        QStringList({FIRST_FILE + "_incomplete.csv"}));
}

}  // namespace
}  // namespace orvidane
