// AppController driven through its line entry and the notices of a reader that needs no port; the
// monotonic and wall clocks are set by hand.

#include "base/sha256.h"
#include "device/device_line.h"
#include "monitor/controller.h"
#include "monitor/controller_p.h"
#include "records/cycle_check.h"
#include "records/cycle_ledger.h"
#include "records/data_root_lock.h"
#include "serial/serial_ports.h"
#include "serial/serial_reader.h"
#include "settings/config.h"
#include "support/ledger_rows.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

using test::LogCapture;
using namespace std::chrono_literals;

// A reader thread that opens nothing: it ends at once, or when released; a held one ignores stop
// requests, as one stuck in a driver would. The test emits its notices.
class FakeReader : public SerialReaderThread {
public:
    explicit FakeReader(bool hold) : hold_(hold) {}
    void release() { hold_ = false; }
    // False when the thread was killed instead of ending by itself.
    bool ran_to_the_end() const { return ran_to_the_end_; }

protected:
    void run() override {
        while (hold_) {
            QThread::msleep(1);
        }
        ran_to_the_end_ = true;
    }

private:
    std::atomic<bool> hold_;
    std::atomic<bool> ran_to_the_end_{false};
};

const QString ROW = QStringLiteral("# 37  47  -0.450  08/01/2017  21:09:11 #");
const QString FIRST_FILE = QStringLiteral("cycle_20170108_210905");

struct ControllerTest : ::testing::Test {
    test::TempEnv env;
    LogCapture log;
    std::chrono::steady_clock::time_point mono{1000s};
    QDateTime wall{QDate(2017, 1, 8), QTime(21, 9, 5)};
    // The link's watchdog_timer, reconnect_timer and connect_delay_timer, fired by hand.
    test::ManualTimers timers;
    bool hold_readers = false;
    QList<QPointer<FakeReader>> readers;
    // What the system lists: the settings' port by default, so that it is used as it is.
    QList<ComPortInfo> ports{{default_com_port(), QStringLiteral("USB Serial Port"), std::nullopt}};
    std::unique_ptr<AppController> ctl;

    QStringList states;
    QStringList messages;
    QStringList console;
    QList<CycleSummary> summaries;
    QList<QList<double>> samples;
    int clears = 0;
    int ledger_grew = 0;
    int cycle_starts = 0;
    QStringList phases;
    QList<CycleResult> results;
    QList<bool> link_losses;
    QStringList record_failures;
    int records_written = 0;

    ControllerTest() { make_controller(); }

    ~ControllerTest() override {
        for (const QPointer<FakeReader>& reader : qAsConst(readers)) {
            if (reader) {
                reader->release();
            }
        }
        ctl.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void make_controller() {
        ControllerEnvironment seams;
        seams.monotonic_now = [this] { return mono; };
        seams.wall_clock = [this] { return wall; };
        seams.make_reader = [this] {
            auto* reader = new FakeReader(hold_readers);
            readers.append(reader);
            return reader;
        };
        seams.list_ports = [this] { return ports; };
        seams.make_link_timer = timers.factory();
        ctl = std::make_unique<AppController>(std::move(seams));
        QObject::connect(ctl.get(), &AppController::state_changed,
                         [this](MachineState s) { states << machine_state_label(s); });
        QObject::connect(ctl.get(), &AppController::message, [this](const QString& m) { messages << m; });
        QObject::connect(ctl.get(), &AppController::serial_console_line,
                         [this](const QString& l) { console << l; });
        QObject::connect(ctl.get(), &AppController::cycle_summary_ready,
                         [this](const CycleSummary& s) { summaries << s; });
        QObject::connect(ctl.get(), &AppController::live_plot_sample,
                         [this](double t, double p, double c, double h) {
                             samples << QList<double>{t, p, c, h};
                         });
        QObject::connect(ctl.get(), &AppController::live_plot_clear, [this] { ++clears; });
        QObject::connect(ctl.get(), &AppController::ledger_grown, [this] { ++ledger_grew; });
        QObject::connect(ctl.get(), &AppController::cycle_started, [this] { ++cycle_starts; });
        QObject::connect(ctl.get(), &AppController::phase_changed,
                         [this](const DeviceLine& p) { phases << p.state; });
        QObject::connect(ctl.get(), &AppController::cycle_ended, [this](CycleResult r) { results << r; });
        QObject::connect(ctl.get(), &AppController::link_lost,
                         [this](bool in_cycle) { link_losses << in_cycle; });
        QObject::connect(ctl.get(), &AppController::records_failed,
                         [this](const QString& text) { record_failures << text; });
        QObject::connect(ctl.get(), &AppController::records_written, [this] { ++records_written; });
    }

    FakeReader* reader() const { return readers.last(); }

    // Delivers the reader's queued notices.
    static void flush() { QCoreApplication::sendPostedEvents(); }

    // A connection attempt; a reader that ends at once has its end delivered while NOT_CONNECTED.
    void start() {
        ctl->start_serial();
        if (!hold_readers) {
            reader()->wait(5000);
        }
        flush();
    }
    void open_port() {
        emit reader()->port_opened();
        flush();
    }
    void connect_link() {
        start();
        open_port();
    }
    void line(const QString& text) { AppControllerProbe::line(*ctl, classify_device_line(text)); }
    void begin() { line(QStringLiteral("ETO begins")); }
    // Reports are built on the recorder's worker; the event loop turns until each one's end is told.
    void reports_told() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !AppControllerProbe::report_pending(*ctl); }, 30000));
    }
    void fail() {
        emit reader()->io_error(QStringLiteral("device gone"));
        flush();
    }

    QString cycles_dir() const { return ctl->config().cycles_dir(); }
    QStringList cycle_files() const {
        return QDir(cycles_dir()).entryList({QStringLiteral("cycle_*")}, QDir::Files, QDir::Name);
    }
    // The ledger's rows as "kind:file"; each must hold the SHA-256 of its file as it is now.
    // The rows of the ledger as "kind:file", once the finisher has entered all it was given; without
    // `checks`, only those of files.
    QStringList ledger_entries(bool checks = true) const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !AppControllerProbe::report_pending(*ctl); }, 30000));
        QStringList entries;
        for (const LedgerRow& row : read_ledger(cycles_dir()).rows) {
            if (!checks && row.kind == LedgerKind::CHECK) {
                continue;
            }
            const QString dir = row.kind == LedgerKind::REPORT ? ctl->config().graphs_dir() : cycles_dir();
            EXPECT_EQ(row.sha256, file_sha256(QDir(dir).filePath(row.file))) << row.file.toStdString();
            entries << ledger_kind_text(row.kind) + ":" + row.file;
        }
        return entries;
    }
    QStringList rows(const QString& name) const {
        QStringList lines = QString::fromUtf8(test::read_file(QDir(cycles_dir()).filePath(name)))
                                .split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // The MESSAGE column of every row after the header.
    QStringList events(const QString& name) const {
        QStringList out;
        const QStringList all = rows(name);
        for (int i = 1; i < all.size(); ++i) {
            out << all[i].section(QLatin1Char(','), 0, 0) + QLatin1Char(':') +
                       all[i].section(QLatin1Char(','), 6);
        }
        return out;
    }
};

QStringList nine_lines(const QString& name, const QString& no, const QString& heating, const QString& leak,
                       const QString& total = QStringLiteral("Start: -    End: -")) {
    return {QStringLiteral("Sterilization cycle - %1").arg(name),
            QStringLiteral("Cycle No. - %1").arg(no),
            QStringLiteral("Heating phase - %1").arg(heating),
            QStringLiteral("Vaccum phase - Start: -    End: -"),
            QStringLiteral("Leakage test - %1").arg(leak),
            QStringLiteral("RH injection phase - Start: -    End: -"),
            QStringLiteral("Actual expose time - Start: -    End: -"),
            QStringLiteral("Actual Aeration time - Start: -    End: -"),
            QStringLiteral("Total time - %1").arg(total)};
}

// ---- the state transition table, row by row ---------------------------------------------------

struct TransitionCase {
    const char* name;
    std::function<void(ControllerTest&)> setup;
    std::function<void(ControllerTest&)> event;
    QStringList emitted;
    QString final_state;
};

void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

struct TransitionTest : ControllerTest, ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, EmitsExactlyTheTabledChange) {
    const TransitionCase& c = GetParam();
    c.setup(*this);
    states.clear();
    c.event(*this);
    EXPECT_EQ(states, c.emitted);
    EXPECT_EQ(ctl->state_label(), c.final_state);
}

const auto start_ = [](ControllerTest& t) { t.start(); };
const auto connected_ = [](ControllerTest& t) { t.connect_link(); };
const auto running_ = [](ControllerTest& t) {
    t.connect_link();
    t.begin();
};
const auto line_ = [](const char* text) {
    return [text](ControllerTest& t) { t.line(QString::fromLatin1(text)); };
};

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
                           running_(t);
                           t.start();
                       },
                       line_("STATE1_BOILER_HEAT"),
                       {"RUNNING"},
                       "RUNNING"},
        TransitionCase{"CycleLineWhileConnected",
                       [](ControllerTest& t) {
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

TEST_F(ControllerTest, SecondBeginSavesThePriorCycleIncompleteWithoutStateChange) {
    connect_link();
    begin();
    line(ROW);
    states.clear();
    messages.clear();
    const int clears_before = clears;
    wall = wall.addSecs(60);
    begin();

    EXPECT_EQ(states, QStringList());
    EXPECT_EQ(messages, QStringList({"Prior cycle saved incomplete: cycle_20170108_210905_incomplete.csv",
                                     "New cycle started — logging to CSV (ETO begins)."}));
    EXPECT_EQ(clears, clears_before + 1);
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_EQ(cycle_files(),
              QStringList({"cycle_20170108_210905_incomplete.csv", "cycle_20170108_211005.active.csv"}));
    EXPECT_EQ(events("cycle_20170108_210905_incomplete.csv"), QStringList({"EVENT:ETO begins", "DATA:"}));
    EXPECT_EQ(ledger_entries(), QStringList({"csv:cycle_20170108_210905_incomplete.csv"}));
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_recorder",
                     "Prior cycle incomplete; saved: cycle_20170108_210905_incomplete.csv (new ETO begins)"));
}

struct HandshakeTest : ControllerTest, ::testing::WithParamInterface<bool> {};

TEST_P(HandshakeTest, BeginMarkerWhileNotConnectedNeedsAnAcknowledgement) {
    const bool relaxed = GetParam();
    ctl->config().relaxed_handshake = relaxed;
    start();
    begin();
    EXPECT_EQ(ctl->state_label(), relaxed ? "RUNNING" : "NOT CONNECTED");
    EXPECT_EQ(cycle_files().size(), relaxed ? 1 : 0);
    // Another spelling of the marker holds no listed substring either; a listed one connects.
    line(QStringLiteral("ETO BEGINS"));
    EXPECT_EQ(cycle_files().size(), relaxed ? 2 : 0);
    line(QStringLiteral("READY"));
    EXPECT_EQ(ctl->state_label(), relaxed ? "RUNNING" : "CONNECTED");
    if (!relaxed) {
        begin();
        EXPECT_EQ(ctl->state_label(), "RUNNING");
        EXPECT_EQ(cycle_files().size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(RelaxedOffOn, HandshakeTest, ::testing::Bool());

TEST_F(ControllerTest, EmptyAckSubstringAcknowledgesEveryLine) {
    ctl->config().relaxed_handshake = false;
    ctl->config().ack_substrings = QStringList{QStringLiteral("PONG"), QString()};
    start();
    line(QStringLiteral("xyz"));
    EXPECT_EQ(states, QStringList({"CONNECTED"}));
}

TEST_F(ControllerTest, AckSubstringsIgnoreLetterCase) {
    ctl->config().relaxed_handshake = false;
    ctl->config().ack_substrings = QStringList{QStringLiteral("pong")};
    start();
    line(QStringLiteral("hello"));
    EXPECT_EQ(ctl->state_label(), "NOT CONNECTED");
    line(QStringLiteral("# PONG 1 #"));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
}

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
    reports_told();
    const QStringList after_first = messages;
    const QStringList states_after_first = states;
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

TEST_F(ControllerTest, State7WhileConnectedAfterAFailureGoesThroughRunning) {
    connect_link();
    begin();
    fail();
    states.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    EXPECT_EQ(states, QStringList({"RUNNING", "CONNECTED"}));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".csv"}));
}

// ---- cycle ends ---------------------------------------------------------------------------------

TEST_F(ControllerTest, SignalsOfABeginAndAState7EndComeInOrder) {
    connect_link();
    QStringList order;
    QObject::connect(ctl.get(), &AppController::state_changed,
                     [&](MachineState s) { order << "state " + machine_state_label(s); });
    QObject::connect(ctl.get(), &AppController::message, [&](const QString& m) { order << "message " + m; });
    QObject::connect(ctl.get(), &AppController::live_plot_clear, [&] { order << "clear"; });
    QObject::connect(ctl.get(), &AppController::cycle_summary_ready,
                     [&](const CycleSummary&) { order << "summary"; });
    begin();
    EXPECT_EQ(order, QStringList({"clear", "state RUNNING",
                                  "message New cycle started — logging to CSV (ETO begins)."}));
    line(ROW);
    order.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    ASSERT_EQ(order.size(), 15);
    EXPECT_EQ(order.mid(0, 5),
              QStringList({"clear", "state CONNECTED",
                           "message Cycle ended; data finalized: cycle_20170108_210905.csv",
                           "message Cycle report PDF saved: cycle_20170108_210905.pdf", "summary"}));
    EXPECT_EQ(order.last(), "message Cycle complete — report PDF saved.");
}

// The end line is taken at once: the report is built on the worker, and its outcome, the summary
// and the last words follow when the event loop turns.
TEST_F(ControllerTest, ReportIsBuiltWhileTheEventLoopGoesOn) {
    connect_link();
    begin();
    line(ROW);
    messages.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    EXPECT_EQ(messages, QStringList({"Cycle ended; data finalized: cycle_20170108_210905.csv"}));
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_TRUE(AppControllerProbe::report_pending(*ctl));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    reports_told();
    EXPECT_EQ(messages.mid(0, 2), QStringList({"Cycle ended; data finalized: cycle_20170108_210905.csv",
                                               "Cycle report PDF saved: cycle_20170108_210905.pdf"}));
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    EXPECT_EQ(ledger_entries(false),
              QStringList({"csv:" + FIRST_FILE + ".csv", "pdf:" + FIRST_FILE + ".pdf"}));
}

// A cycle that begins while the last one's report is being built is recorded on its own; each
// report, summary and ledger row belongs to its cycle, and they come in the order the cycles ended.
TEST_F(ControllerTest, CycleBegunWhileAReportIsBuiltIsKeptApart) {
    connect_link();
    messages.clear();
    for (const char* name : {"First", "Second"}) {
        begin();
        line(QStringLiteral("CYCLE: %1").arg(QLatin1String(name)));
        line(QStringLiteral("Customer Name: %1 Hospital").arg(QLatin1String(name)));
        line(ROW);
        line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    }
    const QString second = FIRST_FILE + "_2";
    reports_told();
    ASSERT_EQ(messages.size(), 4 + 2 * 11);
    EXPECT_EQ(messages.mid(0, 5), QStringList({"New cycle started — logging to CSV (ETO begins).",
                                               "Cycle ended; data finalized: " + FIRST_FILE + ".csv",
                                               "New cycle started — logging to CSV (ETO begins).",
                                               "Cycle ended; data finalized: " + second + ".csv",
                                               "Cycle report PDF saved: " + FIRST_FILE + ".pdf"}));
    EXPECT_EQ(messages[5], "Sterilization cycle - First");
    EXPECT_EQ(messages[14], "Cycle complete — report PDF saved.");
    EXPECT_EQ(messages[15], "Cycle report PDF saved: " + second + ".pdf");
    EXPECT_EQ(messages[16], "Sterilization cycle - Second");
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_EQ(summaries[0].value("customer_name"), "First Hospital");
    EXPECT_EQ(summaries[1].value("customer_name"), "Second Hospital");
    EXPECT_EQ(ledger_entries(false), QStringList({"csv:" + FIRST_FILE + ".csv", "csv:" + second + ".csv",
                                                  "pdf:" + FIRST_FILE + ".pdf", "pdf:" + second + ".pdf"}));
    // Each report names the file it was built from, by its hash.
    for (const QString& stem : {FIRST_FILE, second}) {
        const QByteArray pdf = test::read_file(QDir(ctl->config().graphs_dir()).filePath(stem + ".pdf"));
        const QByteArray csv_hash = file_sha256(QDir(cycles_dir()).filePath(stem + ".csv"));
        EXPECT_TRUE(pdf.contains("SHA-256 of " + stem.toLatin1() + ".csv: " + csv_hash))
            << stem.toStdString();
    }
}

// A program that ends while a report is being built waits for it: the report and its ledger row
// are there, though the event loop never turned again.
TEST_F(ControllerTest, ShutdownFinishesTheReportBeingBuilt) {
    connect_link();
    begin();
    line(ROW);
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    ctl->shutdown();
    EXPECT_FALSE(AppControllerProbe::report_pending(*ctl));
    EXPECT_TRUE(QFileInfo::exists(QDir(ctl->config().graphs_dir()).filePath(FIRST_FILE + ".pdf")));
    EXPECT_EQ(ledger_entries(false),
              QStringList({"csv:" + FIRST_FILE + ".csv", "pdf:" + FIRST_FILE + ".pdf"}));
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_finisher", "Cycle report PDF saved: cycle_20170108_210905.pdf"));
}

TEST_F(ControllerTest, CycleWhoseFileHasGoneEndsWithoutAWordOfSuccess) {
    connect_link();
    begin();
    ASSERT_TRUE(QFile::remove(QDir(cycles_dir()).filePath(FIRST_FILE + ".active.csv")));
    messages.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    EXPECT_EQ(messages, QStringList({"Cycle ended; no CSV file was produced."}));
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    EXPECT_TRUE(log.contains(QtInfoMsg, "cycle_recorder", "Cycle ended; no CSV file was produced."));
}

struct EndCase {
    const char* end_line;
    const char* file;  // the finalized CSV
    bool report;
    bool state7;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.end_line; }

struct CycleEndTest : ControllerTest, ::testing::WithParamInterface<EndCase> {};

TEST_P(CycleEndTest, FinalizesWithTheSuffixAndTellsEverythingInOrder) {
    const EndCase& c = GetParam();
    connect_link();
    begin();
    line(ROW);  // a report needs at least one row
    messages.clear();
    QSignalSpy checked(ctl.get(), &AppController::cycle_checked);
    line(QString::fromLatin1(c.end_line));
    reports_told();

    QStringList expected = {QStringLiteral("Cycle ended; data finalized: %1").arg(c.file)};
    if (c.report) {
        expected << QStringLiteral("Cycle report PDF saved: %1.pdf").arg(FIRST_FILE);
    }
    expected << nine_lines("Unknown", "-", "Failed", "Failed",
                           QStringLiteral("Start: 08/01/2017 21:09:11    End: 08/01/2017 21:09:11"));
    if (c.state7) {
        expected << QStringLiteral("Cycle complete — report PDF saved.");
    }
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(cycle_files(), QStringList({QString::fromLatin1(c.file)}));
    EXPECT_EQ(events(c.file),
              QStringList({"EVENT:ETO begins", "DATA:", QStringLiteral("EVENT:%1").arg(c.end_line)}));
    EXPECT_EQ(QFileInfo::exists(QDir(ctl->config().graphs_dir()).filePath(FIRST_FILE + ".pdf")), c.report);
    // The check is entered from a worker: after the file's own row, beside the report's.
    ASSERT_TRUE(checked.count() == 1 || checked.wait(10000));
    EXPECT_EQ(checked[0][1].value<CheckOutcome>(), c.report ? CheckOutcome::NO_PROFILE : CheckOutcome::FAIL);
    EXPECT_EQ(messages, expected) << "the check adds no status message";
    QStringList entries = ledger_entries();
    std::sort(entries.begin() + 1, entries.end());
    QStringList expected_entries = {"csv:" + QString::fromLatin1(c.file),
                                    "check:" + QString::fromLatin1(c.file)};
    if (c.report) {
        expected_entries << "pdf:" + FIRST_FILE + ".pdf";
    }
    EXPECT_EQ(entries, expected_entries);
    // Each row told as it is entered, the check's too, so that the archive takes it at once.
    EXPECT_EQ(ledger_grew, c.report ? 3 : 2);
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].value("cycle_name"), "Unknown");
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    EXPECT_TRUE(log.contains(QtInfoMsg, "cycle_recorder", expected[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CycleEndTest,
    ::testing::Values(EndCase{"STATE7_CYCLE_COMPLETE", "cycle_20170108_210905.csv", true, true},
                      EndCase{"CYCLE COMPLETE", "cycle_20170108_210905.csv", true, false},
                      EndCase{"ETO ENDS", "cycle_20170108_210905.csv", true, false},
                      EndCase{"ABORT", "cycle_20170108_210905_aborted.csv", false, false},
                      EndCase{"ABORT: SYSTEM HALTED", "cycle_20170108_210905_error.csv", false, false},
                      EndCase{"ERROR: Initialization ACK timeout...", "cycle_20170108_210905_error.csv",
                              false, false},
                      EndCase{"SYSTEM HALTED", "cycle_20170108_210905_error.csv", false, false}));

struct ResultCase {
    const char* name;
    QStringList lines;  // after a begin marker and one row
    QList<CycleResult> results;
    int starts;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

struct CycleResultTest : ControllerTest, ::testing::WithParamInterface<ResultCase> {};

TEST_P(CycleResultTest, EachCycleTellsItsStartPhasesAndEnd) {
    const ResultCase& c = GetParam();
    connect_link();
    begin();
    line(ROW);
    line(QStringLiteral("STATE1_BOILER_HEAT"));
    for (const QString& text : c.lines) {
        line(text);
    }
    EXPECT_EQ(cycle_starts, c.starts);
    EXPECT_EQ(phases.first(), "STATE1_BOILER_HEAT");
    EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleResultTest,
    ::testing::Values(ResultCase{"complete", {"STATE7_CYCLE_COMPLETE"}, {CycleResult::complete}, 1},
                      ResultCase{"eto_ends", {"ETO ENDS"}, {CycleResult::complete}, 1},
                      ResultCase{"abort", {"ABORT"}, {CycleResult::aborted}, 1},
                      ResultCase{"error", {"ERROR: Vacuum leak test failed"}, {CycleResult::error}, 1},
                      ResultCase{"cut_short_by_the_next", {"ETO begins"}, {CycleResult::incomplete}, 2},
                      ResultCase{"still_running", {"STATE2_VACUUM"}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The board's own words for an abort or an error come with the end, for the alarm to name.
TEST_F(ControllerTest, AFaultEndTellsTheBoardsLineBeforeTheEnd) {
    QStringList told;
    QObject::connect(ctl.get(), &AppController::cycle_fault,
                     [&](const QString& line) { told << "fault:" + line; });
    QObject::connect(ctl.get(), &AppController::cycle_ended,
                     [&](CycleResult r) { told << cycle_result_text(r); });
    connect_link();
    begin();
    line(QStringLiteral("ERROR: Vacuum leak test failed"));
    begin();
    line(QStringLiteral("COMPLETE"));
    EXPECT_EQ(told, QStringList({"fault:ERROR: Vacuum leak test failed", "error", "complete"}));
}

TEST_F(ControllerTest, PhasesAreTheBoardsStateLinesOfTheOpenCycleOnly) {
    connect_link();
    line(QStringLiteral("STATE1_BOILER_HEAT"));  // outside a cycle
    begin();
    line(QStringLiteral("STATE2_VACUUM"));
    line(ROW);
    line(QStringLiteral("CYCLE: Warm"));
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    EXPECT_EQ(phases, QStringList({"STATE2_VACUUM", "STATE7_CYCLE_COMPLETE"}));
}
// ---- the check of a finished cycle --------------------------------------------------------------

struct CheckAtEndCase {
    const char* name;
    bool profile;
    const char* end_line;
    CheckOutcome outcome;
    QStringList reasons;
};

void PrintTo(const CheckAtEndCase& c, std::ostream* os) { *os << c.name; }

struct CheckAtEndTest : ControllerTest, ::testing::WithParamInterface<CheckAtEndCase> {};

TEST_P(CheckAtEndTest, TheFinishedFileIsCheckedAndTheCheckEnteredInTheLedger) {
    const CheckAtEndCase& c = GetParam();
    if (c.profile) {
        CycleProfile warm;
        warm.name = QStringLiteral("Warm Cycle");
        warm.exposure_min_minutes = 60;
        warm.exposure_temp_min_c = 50;
        warm.exposure_temp_max_c = 60;
        warm.conditioning_rh_min_percent = 40;
        warm.heating_must_pass = true;
        warm.leak_test_must_pass = true;
        ctl->config().cycle_profiles = {warm};
    }
    connect_link();
    QSignalSpy checked(ctl.get(), &AppController::cycle_checked);
    for (const char* text : {"ETO begins", "CYCLE: Warm Cycle", "STATE1_BOILER_HEAT", "STATE2_VACUUM",
                             "STATE3_RH_INJECTION", "# 55 62 -0.75 08/01/2017 21:40:00 #",
                             "STATE4_GAS_INJECTION", "# 55.1 61.9 -0.412 08/01/2017 21:41:00 #",
                             "# 55.3 61.0 -0.410 08/01/2017 22:41:00 #", c.end_line}) {
        line(QString::fromLatin1(text));
    }
    reports_told();
    const QStringList told = messages;
    ASSERT_TRUE(checked.count() == 1 || checked.wait(10000));
    const QString file = cycle_files().value(0);
    EXPECT_EQ(checked[0][0].toString(), QDir(cycles_dir()).filePath(file));
    EXPECT_EQ(checked[0][1].value<CheckOutcome>(), c.outcome);
    EXPECT_EQ(checked[0][2].toStringList(), c.reasons);
    EXPECT_EQ(messages, told);

    // One row of kind check, naming the file by the hash its own row has.
    const QList<LedgerRow> rows = read_ledger(cycles_dir()).rows;
    QList<LedgerRow> checks;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(checks),
                 [](const LedgerRow& row) { return row.kind == LedgerKind::CHECK; });
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].file, file);
    EXPECT_EQ(checks[0].sha256, rows[0].sha256);
    const std::optional<CycleCheck> entered = CycleCheck::from_row(checks[0]);
    ASSERT_TRUE(entered.has_value());
    EXPECT_EQ(entered->outcome, c.outcome);
    EXPECT_EQ(entered->reasons, c.reasons);
    EXPECT_TRUE(log.contains(QtInfoMsg, "cycle_finisher",
                             QStringLiteral("Cycle check of %1: %2").arg(file, entered->summary())));
}

// A name the board sends may be as long as a line: the cycle file keeps it whole, the check's row
// keeps a cut of it, and the ledger reads intact and takes the next cycle's rows.
TEST_F(ControllerTest, AVeryLongNameFromTheBoardLeavesALedgerThatReadsAndTakesRows) {
    const QString name = QStringLiteral("Warm ") + QString(2100, QLatin1Char('W'));
    connect_link();
    begin();
    line(QStringLiteral("CYCLE: ") + name);
    line(ROW);
    line(QStringLiteral("ABORT"));
    begin();
    line(ROW);
    line(QStringLiteral("ABORT"));

    const QStringList entries = ledger_entries();
    EXPECT_EQ(entries.size(), 4) << entries.join('\n').toStdString();
    EXPECT_FALSE(read_ledger(cycles_dir()).chain_break);
    EXPECT_TRUE(events(FIRST_FILE + "_aborted.csv").contains("EVENT:CYCLE: " + name));
    const QList<LedgerRow> rows = read_ledger(cycles_dir()).rows;
    ASSERT_EQ(rows.size(), 4);
    const std::optional<CycleCheck> check = CycleCheck::from_row(rows[1]);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->cycle_name.size(), MAX_LEDGER_CYCLE_NAME);
    EXPECT_TRUE(name.startsWith(check->cycle_name.chopped(1)));
    EXPECT_TRUE(check->cycle_name.endsWith(QChar(0x2026)));
    EXPECT_FALSE(messages.join('\n').contains("not recorded")) << messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CheckAtEndTest,
    ::testing::Values(
        CheckAtEndCase{"complete_with_profile", true, "STATE7_CYCLE_COMPLETE", CheckOutcome::PASS, {}},
        CheckAtEndCase{"complete_without_profile",
                       false,
                       "STATE7_CYCLE_COMPLETE",
                       CheckOutcome::NO_PROFILE,
                       {"No profile for cycle \"Warm Cycle\" in the settings"}},
        CheckAtEndCase{"aborted_with_profile",
                       true,
                       "ABORT",
                       CheckOutcome::FAIL,
                       {"The file is marked aborted", "The cycle ended with \"ABORT\""}},
        CheckAtEndCase{"aborted_without_profile",
                       false,
                       "ABORT",
                       CheckOutcome::FAIL,
                       {"The file is marked aborted", "The cycle ended with \"ABORT\""}}),
    [](const ::testing::TestParamInfo<CheckAtEndCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, CompleteCycleGivesTheExactFileSummaryAndMessages) {
    connect_link();
    messages.clear();
    const QStringList input = {"ETO begins",
                               "CYCLE: Warm Cycle",
                               "CYCLE NUMBER:55",
                               "DEPARTMENT: CSSD",
                               "Customer Name: City Hospital",
                               "TEMP RH% PRESS TIME",
                               "STATE1_BOILER_HEAT",
                               "# 30.0 40.0 0.010 08/01/2017 21:10:00 #",
                               "STATE2_VACUUM",
                               "# 54.8 35.5 -0.850 08/01/2017 21:20:00 #",
                               "STATE3_RH_INJECTION",
                               "# 55 62 -0.75 08/01/2017 21:40:00 #",
                               "STATE4_GAS_INJECTION",
                               "# 55.1 61.9 -0.412 08/01/2017 22:40:00 #",
                               "STATE6_AERATION",
                               "# 50 30 0.000 08/01/2017 23:40:00 #",
                               "STATE7_CYCLE_COMPLETE"};
    for (const QString& text : input) {
        line(text);
    }
    reports_told();
    // The state lines arrive at 21:09:05 on the PC's clock; each phase has a row, so both of its
    // ends are the board's times.
    EXPECT_EQ(messages,
              QStringList({"New cycle started — logging to CSV (ETO begins).",
                           "Cycle ended; data finalized: cycle_20170108_210905.csv",
                           "Cycle report PDF saved: cycle_20170108_210905.pdf",
                           "Sterilization cycle - Warm Cycle", "Cycle No. - 55", "Heating phase - Pass",
                           "Vaccum phase - Start: 08/01/2017 21:20:00    End: 08/01/2017 21:20:00",
                           "Leakage test - Pass",
                           "RH injection phase - Start: 08/01/2017 21:40:00    End: 08/01/2017 21:40:00",
                           "Actual expose time - Start: 08/01/2017 22:40:00    End: 08/01/2017 22:40:00",
                           "Actual Aeration time - Start: 08/01/2017 23:40:00    End: 08/01/2017 23:40:00",
                           "Total time - Start: 08/01/2017 21:10:00    End: 08/01/2017 23:40:00",
                           "Cycle complete — report PDF saved."}));
    const QString e = QStringLiteral("EVENT,,,,08/01/2017,21:09:05,");
    EXPECT_EQ(rows("cycle_20170108_210905.csv"),
              QStringList({"TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE", e + "ETO begins", e + "CYCLE: Warm Cycle",
                           e + "CYCLE NUMBER:55", e + "DEPARTMENT: CSSD", e + "Customer Name: City Hospital",
                           e + "TEMP RH% PRESS TIME", e + "STATE1_BOILER_HEAT",
                           "DATA,30.0,40.0,0.01,08/01/2017,21:10:00,", e + "STATE2_VACUUM",
                           "DATA,54.8,35.5,-0.85,08/01/2017,21:20:00,", e + "STATE3_RH_INJECTION",
                           "DATA,55.0,62.0,-0.75,08/01/2017,21:40:00,", e + "STATE4_GAS_INJECTION",
                           "DATA,55.1,61.9,-0.412,08/01/2017,22:40:00,", e + "STATE6_AERATION",
                           "DATA,50.0,30.0,0.0,08/01/2017,23:40:00,", e + "STATE7_CYCLE_COMPLETE"}));
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].value("department"), "CSSD");
    EXPECT_EQ(summaries[0].value("customer_name"), "City Hospital");
    EXPECT_TRUE(log.contains(QtInfoMsg, "cycle_recorder", "New cycle CSV started (ETO begins)."));
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_finisher", "Cycle report PDF saved: cycle_20170108_210905.pdf"));
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_recorder", "Cycle complete (STATE7_CYCLE_COMPLETE); PDF created."));
}

TEST_F(ControllerTest, FailedReportStillFinalizesAndSummarizes) {
    // A file where the graphs folder should be makes every report fail.
    test::write_file(ctl->config().graphs_dir(), "not a folder");
    connect_link();
    begin();
    messages.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    // No word of a saved report when there is none.
    ASSERT_EQ(messages.size(), 11);
    EXPECT_EQ(messages[0], "Cycle ended; data finalized: cycle_20170108_210905.csv");
    EXPECT_TRUE(messages[1].startsWith("PDF generation failed: ")) << messages[1].toStdString();
    EXPECT_GT(messages[1].size(), int(qstrlen("PDF generation failed: ")));
    EXPECT_EQ(messages.mid(2, 9), nine_lines("Unknown", "-", "Failed", "Failed"));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".csv"}));
    EXPECT_EQ(summaries.size(), 1);
    EXPECT_TRUE(log.starts_with(QtCriticalMsg, "cycle_finisher", "PDF generation failed\n"));
}

struct MetadataCase {
    const char* name;
    QStringList lines;
    const char* key;
    const char* value;
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

struct MetadataTest : ControllerTest, ::testing::WithParamInterface<MetadataCase> {};

TEST_P(MetadataTest, SetsTheSummaryAndRecordsTheLine) {
    const MetadataCase& c = GetParam();
    connect_link();
    begin();
    QStringList expected_events = {"EVENT:ETO begins"};
    for (const QString& text : c.lines) {
        line(text);
        expected_events << "EVENT:" + text;
    }
    line(QStringLiteral("ABORT"));
    expected_events << "EVENT:ABORT";
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].value(QLatin1String(c.key)), QLatin1String(c.value));
    EXPECT_EQ(events(FIRST_FILE + "_aborted.csv"), expected_events);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MetadataTest,
    ::testing::Values(
        MetadataCase{"CycleNumber", {"CYCLE NUMBER:55"}, "cycle_no", "55"},
        MetadataCase{"CycleCount", {"CYCLE_COUNT: 7"}, "cycle_no", "7"},
        MetadataCase{"CycleNumberWithoutColon", {"CYCLE NUMBER 55"}, "cycle_no", "-"},
        MetadataCase{"CycleName", {"cycle: Warm Cycle"}, "cycle_name", "Warm Cycle"},
        MetadataCase{"EmptyCycleNameKeepsTheName", {"CYCLE: Cold", "CYCLE:"}, "cycle_name", "Cold"},
        MetadataCase{"EmptyDepartment", {"DEPARTMENT: CSSD", "DEPARTMENT:"}, "department", "-"},
        MetadataCase{"CustomerKeepsCase", {"CUSTOMER NAME: St. Mary"}, "customer_name", "St. Mary"},
        MetadataCase{"ColumnHeader", {"TEMP RH% PRESS TIME"}, "cycle_name", "Unknown"},
        MetadataCase{"TimeError", {"TIME ERROR"}, "cycle_name", "Unknown"},
        MetadataCase{"OtherLine", {"DOOR LOCKED"}, "cycle_name", "Unknown"},
        // Not a normal end: the cycle goes on and is ended by the ABORT below.
        MetadataCase{
            "IncompleteIsNoEnd", {"CYCLE INCOMPLETE", "STATE7_CYCLE_INCOMPLETE"}, "cycle_name", "Unknown"}),
    [](const ::testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.name); });

// ---- live plot ----------------------------------------------------------------------------------

// Time since the cycle's first row: the board's clock between rows that carry it (however fast the
// PC receives them), the PC's for a row without one; an outage leaves a gap, not an empty plot.
TEST_F(ControllerTest, LiveSamplesRunOnTheBoardsClockWhereTheRowsCarryIt) {
    connect_link();
    begin();
    mono += 90s;
    line(ROW);
    mono += 1s;
    line(QStringLiteral("# 38  47  -0.450  08/01/2017  23:09:11 #"));
    mono += 4s;
    line(QStringLiteral("#38 46 -0.400 23:09:20#"));  // no date: the PC's 4 s
    ASSERT_EQ(samples.size(), 3);
    EXPECT_DOUBLE_EQ(samples[0][0], 0.0);
    EXPECT_NEAR(samples[0][1], 55.0, 1e-9);
    EXPECT_EQ(samples[0][2], 37.0);
    EXPECT_EQ(samples[0][3], 47.0);
    EXPECT_DOUBLE_EQ(samples[1][0], 7200.0);
    EXPECT_DOUBLE_EQ(samples[2][0], 7204.0);

    QList<QDateTime> lost;
    int back = 0;
    int gaps = 0;
    QObject::connect(ctl.get(), &AppController::cycle_link_lost, [&](const QDateTime& at) { lost << at; });
    QObject::connect(ctl.get(), &AppController::cycle_link_back, [&] { ++back; });
    QObject::connect(ctl.get(), &AppController::live_plot_gap, [&] { ++gaps; });
    const int clears_before = clears;
    wall = wall.addSecs(60);
    fail();
    EXPECT_EQ(clears, clears_before) << "the curves so far stay";
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(lost, QList<QDateTime>({QDateTime(QDate(2017, 1, 8), QTime(21, 9, 5))}));
    EXPECT_EQ(back, 0);
    line(QStringLiteral("# 38  47  -0.450  08/01/2017  23:19:11 #"));
    EXPECT_EQ(back, 1);
    ASSERT_EQ(samples.size(), 4);
    EXPECT_DOUBLE_EQ(samples[3][0], 7800.0);
}

// A port error during a cycle is an outage at once, on the record: a row when it is lost, one when
// the cycle's data comes again; a second failure within the same outage adds nothing.
TEST_F(ControllerTest, APortLostInACycleIsRecordedAtOnceAndItsEndToo) {
    hold_readers = true;
    connect_link();
    begin();
    line(ROW);
    QList<QDateTime> lost;
    QObject::connect(ctl.get(), &AppController::cycle_link_lost, [&](const QDateTime& at) { lost << at; });
    const QDateTime last_line = wall;
    wall = wall.addSecs(2);
    // Queued before the reader's end, as when it reports the loss and is then stopped.
    emit reader()->port_lost(QStringLiteral("Input/output error"));
    reader()->release();
    hold_readers = false;
    flush();
    EXPECT_EQ(link_losses, QList<bool>({true})) << "told at once, not at the silence timeout";
    EXPECT_EQ(lost, QList<QDateTime>({last_line}));
    EXPECT_TRUE(log.contains(QtWarningMsg, "link_supervisor", "Serial lost: Input/output error"));
    EXPECT_TRUE(timers.active("reconnect_timer"));

    ASSERT_TRUE(timers.fire("reconnect_timer"));
    ASSERT_TRUE(reader()->wait(5000));
    flush();
    open_port();
    fail();  // a silent line after the reopening: the same outage
    EXPECT_EQ(lost.size(), 1);
    ASSERT_TRUE(timers.fire("reconnect_timer"));
    ASSERT_TRUE(reader()->wait(5000));
    flush();
    open_port();
    wall = wall.addSecs(150);
    line(ROW);
    EXPECT_EQ(events(FIRST_FILE + ".active.csv"),
              QStringList({"EVENT:ETO begins", "DATA:",
                           "EVENT:[monitor] Link lost: no data since 08/01/2017 21:09:05 (Serial lost: "
                           "Input/output error)",
                           "EVENT:[monitor] Link back: data again at 08/01/2017 21:11:37", "DATA:"}));
    EXPECT_EQ(states.last(), "RUNNING");
}

// ---- link -------------------------------------------------------------------------------------

struct DelayCase {
    double delay;
    const char* message;  // nullptr: none
    int wait_ms;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.delay; }

struct ConnectDelayTest : ControllerTest, ::testing::WithParamInterface<DelayCase> {};

TEST_P(ConnectDelayTest, OnlyTheFirstStartWaits) {
    const DelayCase& c = GetParam();
    ctl->config().serial_connect_delay_sec = c.delay;
    ctl->start_serial();
    const QString delay = QStringLiteral("connect_delay_timer");
    if (c.message == nullptr) {
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(readers.size(), 1);
        EXPECT_FALSE(timers.active(delay));
    } else {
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

INSTANTIATE_TEST_SUITE_P(Delays, ConnectDelayTest,
                         ::testing::Values(DelayCase{0.0, nullptr, 0}, DelayCase{-3.0, nullptr, 0},
                                           DelayCase{5.0, "Waiting 5s for USB serial adapter…", 5000},
                                           DelayCase{2.5, "Waiting 2s for USB serial adapter…", 2500},
                                           DelayCase{3.5, "Waiting 4s for USB serial adapter…", 3500}));

TEST_F(ControllerTest, SettingsChangeDuringTheDelayConnectsAtOnceAndAgainAfterIt) {
    ctl->config().serial_connect_delay_sec = 5.0;
    ctl->start_serial();
    ctl->restart_after_config_change();
    EXPECT_EQ(readers.size(), 1);
    ASSERT_TRUE(timers.fire("connect_delay_timer"));
    EXPECT_EQ(readers.size(), 2);
}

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
    start();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "link_supervisor", "Using port COM7 (USB serial), as set in the settings."));
    open_port();
    EXPECT_TRUE(log.contains(QtInfoMsg, "link_supervisor", "Serial port open on COM7"));
}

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
    emit reader()->serial_activity();
    flush();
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

struct FailureTest : ControllerTest, ::testing::WithParamInterface<bool> {};

TEST_P(FailureTest, OneReconnectionAndTheStoppedReaderIsNotUnexpected) {
    const bool in_cycle = GetParam();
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
    flush();

    EXPECT_EQ(messages, QStringList({"Serial error: device gone"}));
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
    ctl->shutdown();
    ctl->shutdown();
    const QStringList states_before = states;
    const QStringList messages_before = messages;
    const int clears_before = clears;
    emit last->port_opened();
    emit last->io_error(QStringLiteral("late"));
    flush();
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

TEST_F(ControllerTest, ShutdownDuringTheConnectDelayStartsNoReader) {
    ctl->config().serial_connect_delay_sec = 0.2;
    ctl->start_serial();
    ctl->shutdown();
    EXPECT_FALSE(timers.fire("connect_delay_timer"));
    EXPECT_TRUE(readers.isEmpty());
}

TEST_F(ControllerTest, StuckReaderIsReportedOnceKeptUntilItEndsAndNeverKilled) {
    hold_readers = true;
    ctl->start_serial();
    QPointer<FakeReader> stuck = reader();
    // 15 s for the stop; a thread killed in a driver would keep the port until the program ends.
    ctl->shutdown();
    EXPECT_EQ(log.count(QtCriticalMsg, "link_supervisor",
                        "Serial thread did not finish within 15s; port may be stuck."),
              1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(stuck.isNull());
    EXPECT_TRUE(stuck->isRunning());

    stuck->release();
    ASSERT_TRUE(stuck->wait(5000));
    EXPECT_TRUE(stuck->ran_to_the_end());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.isNull(); }, 5000)) << "an ended reader is deleted";
}

TEST_F(ControllerTest, DamagedSettingsAreTheFirstStatusMessage) {
    ctl.reset();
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
    EXPECT_EQ(load_config().baud_rate, 115200);
    EXPECT_EQ(readers.size(), 2);
    EXPECT_EQ(states.last(), "NOT CONNECTED");
}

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
    line(ROW);
    EXPECT_TRUE(cycle_files().isEmpty());
}

// ---- file-system failures of the cycle log ------------------------------------------------------

TEST_F(ControllerTest, DamagedLedgerIsReportedAndLeftAsItIsWhileTheCycleEnds) {
    test::write_file(QDir(cycles_dir()).filePath("ledger.csv"), "not a ledger\r\n");
    connect_link();
    begin();
    line(ROW);
    messages.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    const QString ledger = QDir(cycles_dir()).filePath("ledger.csv");
    // The check, entered from a worker, is refused the same way and says so, at its own moment.
    const QString check_refused =
        QStringLiteral(
            "Cycle check of cycle_20170108_210905.csv not recorded: Ledger %1 is damaged (line 1 is "
            "not its header); it is left as it is and cycle_20170108_210905.csv is not entered")
            .arg(ledger);
    EXPECT_TRUE(QTest::qWaitFor([&] { return messages.contains(check_refused); }, 10000))
        << messages.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "cycle_finisher", check_refused));
    messages.removeAll(check_refused);
    // The file is entered by the writer queue once finalized, so its failure follows the end.
    EXPECT_EQ(
        messages.mid(0, 4),
        QStringList(
            {"Cycle ended; data finalized: cycle_20170108_210905.csv",
             QStringLiteral("Ledger could not record cycle_20170108_210905.csv: Ledger %1 is damaged (line "
                            "1 is not its header); it is left as it is and "
                            "cycle_20170108_210905.csv is not entered")
                 .arg(ledger),
             QStringLiteral("Ledger could not record cycle_20170108_210905.pdf: Ledger %1 is damaged (line "
                            "1 is not its header); it is left as it is and "
                            "cycle_20170108_210905.pdf is not entered")
                 .arg(ledger),
             "Cycle report PDF saved: cycle_20170108_210905.pdf"}));
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    EXPECT_EQ(test::read_file(ledger), "not a ledger\r\n");
}

TEST_F(ControllerTest, CycleFolderThatCannotBeMadeGivesNoSuccessAndLosesTheCycleHonestly) {
    test::write_file(cycles_dir(), "not a folder");
    connect_link();
    messages.clear();
    begin();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Cycle file cycle_20170108_210905.active.csv could not be created: "))
        << messages[0].toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "cycle_recorder", messages[0]));
    EXPECT_EQ(ctl->state_label(), "RUNNING");
    line(ROW);
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].startsWith("Cycle data could not be saved: Cannot create directory "))
        << messages[1].toStdString();
    EXPECT_FALSE(messages.contains("Cycle complete — report PDF saved."));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    EXPECT_TRUE(summaries.isEmpty());
}

TEST_F(ControllerTest, CycleFolderThatBecomesWritableGetsEveryRowKeptMeanwhile) {
    test::write_file(cycles_dir(), "not a folder");
    connect_link();
    begin();
    line(ROW);
    ASSERT_EQ(record_failures.size(), 1) << "one failure told, not one per row";
    EXPECT_TRUE(record_failures[0].contains("could not be created")) << record_failures[0].toStdString();
    EXPECT_EQ(records_written, 0);
    ASSERT_TRUE(QFile::remove(cycles_dir()));
    messages.clear();
    line(QStringLiteral("STATE2_VACUUM"));
    EXPECT_EQ(messages, QStringList({"Cycle file cycle_20170108_210905.active.csv is written again; the rows "
                                     "kept meanwhile are in it."}));
    EXPECT_EQ(records_written, 1);
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    EXPECT_EQ(events(FIRST_FILE + ".csv"), QStringList({"EVENT:ETO begins", "DATA:", "EVENT:STATE2_VACUUM",
                                                        "EVENT:STATE7_CYCLE_COMPLETE"}));
}

TEST_F(ControllerTest, FinalNameThatCannotBeTakenKeepsTheCycleAndItsLivePlotUntilItCan) {
    connect_link();
    begin();
    line(ROW);
    // Every final name of the stamp is taken (the first by a folder, which no rename can replace).
    const QString blocker = QDir(cycles_dir()).filePath(FIRST_FILE + "_aborted.csv");
    test::write_file(blocker + "/inside", "x");
    for (int n = 2; n <= 1000; ++n) {
        test::write_file(
            QDir(cycles_dir()).filePath(QStringLiteral("%1_%2_aborted.csv").arg(FIRST_FILE).arg(n)), "taken");
    }
    messages.clear();
    states.clear();
    const int clears_before = clears;
    line(QStringLiteral("ABORT"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(
        messages[0].startsWith("Cycle file cycle_20170108_210905.active.csv could not be finalized: "))
        << messages[0].toStdString();
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(ctl->state_label(), "RUNNING");
    EXPECT_TRUE(summaries.isEmpty());
    // The cycle goes on, and so does its live plot.
    EXPECT_EQ(clears, clears_before);
    const int samples_before = int(samples.size());
    line(ROW);
    EXPECT_EQ(samples.size(), samples_before + 1);

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    line(QStringLiteral("ABORT"));
    EXPECT_EQ(messages[1], "Cycle ended; data finalized: cycle_20170108_210905_aborted.csv");
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    EXPECT_EQ(summaries.size(), 1);
}

// ---- records are never replaced -----------------------------------------------------------------

TEST_F(ControllerTest, ThreeBeginsInOneSecondKeepThreeRecords) {
    connect_link();
    for (const char* row : {"# 37 47 -0.450 08/01/2017 21:09:11 #", "# 38 47 -0.450 08/01/2017 21:09:12 #",
                            "# 39 47 -0.450 08/01/2017 21:09:13 #"}) {
        begin();
        line(QString::fromLatin1(row));
    }
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + "_2_incomplete.csv", FIRST_FILE + "_3.csv",
                                          FIRST_FILE + "_incomplete.csv"}));
    EXPECT_TRUE(rows(FIRST_FILE + "_incomplete.csv").contains("DATA,37.0,47.0,-0.45,08/01/2017,21:09:11,"));
    EXPECT_TRUE(rows(FIRST_FILE + "_2_incomplete.csv").contains("DATA,38.0,47.0,-0.45,08/01/2017,21:09:12,"));
    EXPECT_TRUE(rows(FIRST_FILE + "_3.csv").contains("DATA,39.0,47.0,-0.45,08/01/2017,21:09:13,"));
    EXPECT_EQ(QDir(ctl->config().graphs_dir()).entryList(QDir::Files), QStringList({FIRST_FILE + "_3.pdf"}));
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
}

TEST_F(ControllerTest, AClockSetBackNeverReplacesAnEarlierRecordOrReport) {
    connect_link();
    begin();
    line(ROW);
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    const QString pdf = QDir(ctl->config().graphs_dir()).filePath(FIRST_FILE + ".pdf");
    const QByteArray first_csv = test::read_file(QDir(cycles_dir()).filePath(FIRST_FILE + ".csv"));
    const QByteArray first_pdf = test::read_file(pdf);
    // The same wall-clock second again (end of daylight saving, an NTP step).
    begin();
    line(QStringLiteral("# 40 50 -0.300 08/01/2017 21:09:11 #"));
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".csv", FIRST_FILE + "_2.csv"}));
    EXPECT_EQ(test::read_file(QDir(cycles_dir()).filePath(FIRST_FILE + ".csv")), first_csv);
    EXPECT_EQ(test::read_file(pdf), first_pdf);
    EXPECT_TRUE(QFileInfo::exists(QDir(ctl->config().graphs_dir()).filePath(FIRST_FILE + "_2.pdf")));
}

// ---- a restart in the middle of a cycle -----------------------------------------------------------

struct ResumeTest : ControllerTest {
    // A cycle left active by a monitor that ended in its middle, and a new monitor that recovered it.
    void restart_mid_cycle() {
        connect_link();
        begin();
        line(ROW);
        ctl.reset();
        wall = wall.addSecs(120);
        make_controller();
        ctl->startup_recovery();
        connect_link();
        messages.clear();
        states.clear();
    }
};

TEST_F(ResumeTest, TheRestOfTheCycleIsRecordedAsAResumedPartWithoutReport) {
    restart_mid_cycle();
    line(QStringLiteral("# 55 60 -0.420 08/01/2017 21:11:11 #"));
    EXPECT_EQ(states, QStringList({"RUNNING"}));
    line(QStringLiteral("STATE6_AERATION"));
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));

    const QString resumed = QStringLiteral("cycle_20170108_211105_resumed.csv");
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + "_incomplete.csv", resumed}));
    EXPECT_EQ(
        events(resumed),
        QStringList(
            {"EVENT:Recording resumed after restart; earlier part: cycle_20170108_210905_incomplete.csv",
             "DATA:", "EVENT:STATE6_AERATION", "EVENT:STATE7_CYCLE_COMPLETE"}));
    EXPECT_EQ(
        messages,
        QStringList(
            {"Recording resumed after restart — logging to CSV: cycle_20170108_211105_resumed.active.csv "
             "(earlier part: cycle_20170108_210905_incomplete.csv).",
             "Cycle ended; data finalized: " + resumed,
             "No report for a cycle recorded in two parts: cycle_20170108_210905_incomplete.csv and " +
                 resumed + ".",
             "Cycle complete — the resumed part is saved, without a report."}));
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_FALSE(QDir(ctl->config().graphs_dir()).exists());
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
}

TEST_F(ResumeTest, ABeginMarkerStartsANewCycleInstead) {
    restart_mid_cycle();
    line(QStringLiteral("CYCLE: Warm Cycle"));  // neither a row nor a state line: still outside
    begin();
    line(ROW);
    EXPECT_EQ(cycle_files(),
              QStringList({FIRST_FILE + "_incomplete.csv", "cycle_20170108_211105.active.csv"}));
    EXPECT_EQ(events("cycle_20170108_211105.active.csv"), QStringList({"EVENT:ETO begins", "DATA:"}));
}

// ---- one monitor per data root, and no folder forgotten --------------------------------------------

TEST_F(ControllerTest, ASecondMonitorOnTheSameDataRootRecordsNothingThere) {
    connect_link();
    begin();
    line(ROW);
    QStringList second_messages;
    AppController second;
    QObject::connect(&second, &AppController::message, [&](const QString& m) { second_messages << m; });
    second.startup_recovery();
    AppControllerProbe::line(second, classify_device_line(QStringLiteral("ETO begins")));
    const QString refusal =
        QStringLiteral("another monitor is recording in %1; this one records nothing there")
            .arg(QDir::toNativeSeparators(ctl->config().data_root));
    EXPECT_EQ(second_messages, QStringList({"Cycles are not recorded: " + refusal + ".",
                                            "Cycle data could not be saved: " + refusal}));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".active.csv"}));
    line(ROW);
    EXPECT_EQ(events(FIRST_FILE + ".active.csv"), QStringList({"EVENT:ETO begins", "DATA:", "DATA:"}));
}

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
    EXPECT_EQ(
        QDir(env.path(QStringLiteral("stick/cycles"))).entryList({QStringLiteral("cycle_*")}, QDir::Files),
        QStringList({FIRST_FILE + "_incomplete.csv"}));
}

}  // namespace
}  // namespace orvidane
