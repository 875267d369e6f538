// The controller's cycles: their ends, checks, reports, live plot, file-system failures and restarts.

#include "controller_fixture.h"

namespace orvidane {
namespace {
// ---- cycle ends ---------------------------------------------------------------------------------

TEST_F(ControllerTest, SignalsOfABeginAndAState7EndComeInOrder) {
    // The link is connected before the handlers are, so its state change is not part of the
    // recorded order.
    connect_link();
    QStringList order;
    QObject::connect(ctl.get(), &AppController::state_changed,
                     [&](MachineState s) { order << "state " + machine_state_label(s); });
    QObject::connect(ctl.get(), &AppController::message, [&](const QString& m) { order << "message " + m; });
    QObject::connect(ctl.get(), &AppController::live_plot_clear, [&] { order << "clear"; });
    QObject::connect(ctl.get(), &AppController::cycle_summary_ready,
                     [&](const CycleSummary&) { order << "summary"; });
    begin();
    // The plot is cleared before the state changes, and the message comes last. A window that
    // reacts to RUNNING therefore already has an empty plot.
    EXPECT_EQ(order, QStringList({"clear", "state RUNNING",
                                  "message New cycle started — logging to CSV (ETO begins)."}));
    line(ROW);
    order.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    // Fifteen entries: the five compared below, the nine lines of the summary and the closing
    // message.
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
    // One message, because only the finalizing of the file happens inside the call. The state is
    // already CONNECTED as well, so the next cycle does not have to wait for the report.
    EXPECT_EQ(messages, QStringList({"Cycle ended; data finalized: cycle_20170108_210905.csv"}));
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_TRUE(AppControllerProbe::report_pending(*ctl));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    reports_told();
    EXPECT_EQ(messages.mid(0, 2), QStringList({"Cycle ended; data finalized: cycle_20170108_210905.csv",
                                               "Cycle report PDF saved: cycle_20170108_210905.pdf"}));
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    // The file's row stands before the report's: the CSV is entered when the cycle ends, the PDF
    // when it has been built.
    EXPECT_EQ(ledger_entries(false),
              QStringList({"csv:" + FIRST_FILE + ".csv", "pdf:" + FIRST_FILE + ".pdf"}));
}

// A cycle that begins while the last one's report is being built is recorded on its own; each
// report, summary and ledger row belongs to its cycle, and they come in the order the cycles ended.
TEST_F(ControllerTest, CycleBegunWhileAReportIsBuiltIsKeptApart) {
    connect_link();
    messages.clear();
    // Both cycles run through without a turn of the event loop, so nothing of the first report can
    // be told before the second cycle has ended. The names in the lines mark which cycle a summary
    // came from.
    for (const char* name : {"First", "Second"}) {
        begin();
        line(QStringLiteral("CYCLE: %1").arg(QLatin1String(name)));
        line(QStringLiteral("Customer Name: %1 Hospital").arg(QLatin1String(name)));
        line(ROW);
        line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    }
    // The clock stands still, so both cycles have the same stamp and the second gets a number.
    const QString second = FIRST_FILE + "_2";
    reports_told();
    // Four messages come at once, a begin and an end for each cycle. Each report then adds eleven:
    // the saved PDF, nine summary lines and the closing words. The first block is therefore
    // messages 4 to 14 and the second 15 to 25.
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
    // Both CSV rows come before both PDF rows, since the files are entered as their cycles end and
    // the reports follow.
    EXPECT_EQ(ledger_entries(false), QStringList({"csv:" + FIRST_FILE + ".csv", "csv:" + second + ".csv",
                                                  "pdf:" + FIRST_FILE + ".pdf", "pdf:" + second + ".pdf"}));
    // Each report names the file it was built from, by its hash.
    for (const QString& stem : {FIRST_FILE, second}) {
        const QByteArray pdf = test::read_file(QDir(ctl->config().graphs_dir()).filePath(stem + ".pdf"));
        // Computed from the file on disk, so a report that named the other cycle's hash, or one
        // taken before the file was final, would fail here.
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
    // Must not return before the worker has finished and the PDF is entered. No flush or
    // reports_told comes after it, so what is checked below was done inside this call.
    ctl->shutdown();
    EXPECT_FALSE(AppControllerProbe::report_pending(*ctl));
    EXPECT_TRUE(QFileInfo::exists(QDir(ctl->config().graphs_dir()).filePath(FIRST_FILE + ".pdf")));
    EXPECT_EQ(ledger_entries(false),
              QStringList({"csv:" + FIRST_FILE + ".csv", "pdf:" + FIRST_FILE + ".pdf"}));
    // The outcome of the report is in the log even though no event loop turned to bring it to the
    // window.
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_finisher", "Cycle report PDF saved: cycle_20170108_210905.pdf"));
}

TEST_F(ControllerTest, CycleWhoseFileHasGoneEndsWithoutAWordOfSuccess) {
    connect_link();
    begin();
    // Removed after the begin, so the controller believes it has a file and learns otherwise at
    // the end.
    ASSERT_TRUE(QFile::remove(QDir(cycles_dir()).filePath(FIRST_FILE + ".active.csv")));
    messages.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    // Without a file there is nothing to report on: no PDF, no summary and no closing words. The
    // cycle still ends and the state goes back to CONNECTED.
    EXPECT_EQ(messages, QStringList({"Cycle ended; no CSV file was produced."}));
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    EXPECT_TRUE(log.contains(QtInfoMsg, "cycle_recorder", "Cycle ended; no CSV file was produced."));
}

struct EndCase {
    // The board's line as it is sent. It is also expected unchanged as the last event in the file.
    const char* end_line;
    const char* file;  // the finalized CSV
    // True for the normal ends. An aborted or failed cycle gets its file, summary and check, but
    // no PDF.
    bool report;
    // Only the STATE7 line adds the closing message. The other normal ends have a report but
    // finish with the summary.
    bool state7;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.end_line; }

struct CycleEndTest : ControllerTest, ::testing::WithParamInterface<EndCase> {};

// Goes through everything one end line sets off: the messages in order, the file name and its
// contents, the report, the check, the ledger rows and the summary. The expected lists are built
// up from the two flags of the case.
TEST_P(CycleEndTest, FinalizesWithTheSuffixAndTellsEverythingInOrder) {
    const EndCase& c = GetParam();
    connect_link();
    begin();
    line(ROW);  // a report needs at least one row
    messages.clear();
    // Made before the end line is sent, so that a check that finishes early is not missed.
    QSignalSpy checked(ctl.get(), &AppController::cycle_checked);
    line(QString::fromLatin1(c.end_line));
    reports_told();

    QStringList expected = {QStringLiteral("Cycle ended; data finalized: %1").arg(c.file)};
    if (c.report) {
        expected << QStringLiteral("Cycle report PDF saved: %1.pdf").arg(FIRST_FILE);
    }
    // With no name, number or state lines the summary falls back to Unknown, a dash and two failed
    // tests. The total time runs from the first row to the last; with a single row both are
    // 21:09:11, the board's time, and not the 21:09:05 of the PC that is in the file name.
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
    // A complete cycle cannot be judged without a profile. One that was aborted or ended in an
    // error fails even so.
    EXPECT_EQ(checked[0][1].value<CheckOutcome>(), c.report ? CheckOutcome::NO_PROFILE : CheckOutcome::FAIL);
    EXPECT_EQ(messages, expected) << "the check adds no status message";
    QStringList entries = ledger_entries();
    // The check and the PDF are entered by different work and may come in either order. The file's
    // own row is always first and stays out of the sort; after it, check sorts before pdf, which
    // is the order expected below.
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

// ABORT alone gives _aborted, but ABORT: SYSTEM HALTED counts as an error. The halt outweighs the
// abort, so a change in how the end lines are matched must keep that order.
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
    // How often the start of a cycle is told. It is 2 when a begin marker cuts the first cycle
    // short.
    int starts;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

struct CycleResultTest : ControllerTest, ::testing::WithParamInterface<ResultCase> {};

// The start, the phases and the result are told while the line is being handled, so nothing has to
// be waited for before the comparison.
TEST_P(CycleResultTest, EachCycleTellsItsStartPhasesAndEnd) {
    const ResultCase& c = GetParam();
    connect_link();
    begin();
    line(ROW);
    // Sent in each case, so that phases has a first entry even where the case itself holds no
    // state line.
    line(QStringLiteral("STATE1_BOILER_HEAT"));
    for (const QString& text : c.lines) {
        line(text);
    }
    EXPECT_EQ(cycle_starts, c.starts);
    EXPECT_EQ(phases.first(), "STATE1_BOILER_HEAT");
    EXPECT_EQ(results, c.results);
}

// In the case cut short, the second marker ends the first cycle as incomplete and opens another.
// That one is still running at the end of the test, so there are two starts but one result.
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
    // Both signals write into one list, since the order between them is the point: an alarm raised
    // at the end must already have the line to name.
    QStringList told;
    QObject::connect(ctl.get(), &AppController::cycle_fault,
                     [&](const QString& line) { told << "fault:" + line; });
    QObject::connect(ctl.get(), &AppController::cycle_ended,
                     [&](CycleResult r) { told << cycle_result_text(r); });
    connect_link();
    begin();
    line(QStringLiteral("ERROR: Vacuum leak test failed"));
    begin();
    // A complete cycle tells its result without a fault before it, and the fault of the cycle
    // before is not told again.
    line(QStringLiteral("COMPLETE"));
    EXPECT_EQ(told, QStringList({"fault:ERROR: Vacuum leak test failed", "error", "complete"}));
}

// The first state line comes before any cycle and is not a phase, and neither is a row or a CYCLE:
// line. STATE7 is told as a phase although it also closes the cycle.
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
    // Whether the settings hold a profile under the name that the board sends.
    bool profile;
    const char* end_line;
    CheckOutcome outcome;
    // Compared as a whole, so both the wording and the order count.
    QStringList reasons;
};

void PrintTo(const CheckAtEndCase& c, std::ostream* os) { *os << c.name; }

struct CheckAtEndTest : ControllerTest, ::testing::WithParamInterface<CheckAtEndCase> {};

// Sends the same cycle in each case; only the end line and the profile differ. The outcome must be
// the same in the signal, in the ledger row and in the log.
TEST_P(CheckAtEndTest, TheFinishedFileIsCheckedAndTheCheckEnteredInTheLedger) {
    const CheckAtEndCase& c = GetParam();
    if (c.profile) {
        CycleProfile warm;
        // A profile is found by the name of the cycle, so this must equal the text after CYCLE: in
        // the lines below.
        warm.name = QStringLiteral("Warm Cycle");
        // The rows satisfy each limit. The two of STATE4 are at 21:41:00 and 22:41:00, exactly the
        // 60 minutes asked for, with 55.1 and 55.3 degrees inside 50 to 60, and the row after the
        // RH injection has 62 percent where 40 is the least.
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
    // Taken before waiting for the check, to show afterwards that the check added no status
    // message.
    const QStringList told = messages;
    ASSERT_TRUE(checked.count() == 1 || checked.wait(10000));
    const QString file = cycle_files().value(0);
    // The signal carries the full path, the outcome and the reasons, in that order.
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
    // The first row of the ledger is the file's own. The equal hash ties the check to these
    // contents and not just to the file name.
    EXPECT_EQ(checks[0].sha256, rows[0].sha256);
    // Reads the row back into a check, so the outcome and the reasons must survive being written
    // as ledger text.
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
    // 2105 characters, far more than the ledger keeps of a name.
    const QString name = QStringLiteral("Warm ") + QString(2100, QLatin1Char('W'));
    connect_link();
    begin();
    line(QStringLiteral("CYCLE: ") + name);
    line(ROW);
    line(QStringLiteral("ABORT"));
    // A second cycle, because the harm of an overlong row would show when the next rows are added
    // after it.
    begin();
    line(ROW);
    line(QStringLiteral("ABORT"));

    const QStringList entries = ledger_entries();
    // Two for each cycle, its file and its check. Aborted cycles have no PDF.
    EXPECT_EQ(entries.size(), 4) << entries.join('\n').toStdString();
    // Reading the ledger also verifies how its rows follow from one another, so an altered or cut
    // row would show up as a break.
    EXPECT_FALSE(read_ledger(cycles_dir()).chain_break);
    EXPECT_TRUE(events(FIRST_FILE + "_aborted.csv").contains("EVENT:CYCLE: " + name));
    const QList<LedgerRow> rows = read_ledger(cycles_dir()).rows;
    ASSERT_EQ(rows.size(), 4);
    const std::optional<CycleCheck> check = CycleCheck::from_row(rows[1]);
    ASSERT_TRUE(check);
    // The limit includes the ellipsis at the end. With that one character chopped off, what is
    // left must be the beginning of the real name.
    EXPECT_EQ(check->cycle_name.size(), MAX_LEDGER_CYCLE_NAME);
    EXPECT_TRUE(name.startsWith(check->cycle_name.chopped(1)));
    EXPECT_TRUE(check->cycle_name.endsWith(QChar(0x2026)));
    EXPECT_FALSE(messages.join('\n').contains("not recorded")) << messages.join('\n').toStdString();
}

// For an aborted cycle the reasons are the same with and without a profile: neither the lack of
// one nor its limits add a reason.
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
    // One row for each phase that the summary tells of, with times far from the PC's 21:09:05. A
    // phase that took its start or end from the arrival of the state line would show that time
    // instead.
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
    // An event has no temperature, humidity or pressure, hence the empty fields, and it bears the
    // PC's time. The rows below keep the board's date and time.
    const QString e = QStringLiteral("EVENT,,,,08/01/2017,21:09:05,");
    // Numbers are written anew and not copied: 0.010 becomes 0.01, 55 becomes 55.0 and 0.000
    // becomes 0.0. The board's column header line is kept too, as an event like any other.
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
    // The log has this line from the recorder besides the finisher's, so both parts have reported
    // a complete cycle.
    EXPECT_TRUE(
        log.contains(QtInfoMsg, "cycle_recorder", "Cycle complete (STATE7_CYCLE_COMPLETE); PDF created."));
}

TEST_F(ControllerTest, FailedReportStillFinalizesAndSummarizes) {
    // A file where the graphs folder should be makes every report fail.
    test::write_file(ctl->config().graphs_dir(), "not a folder");
    // No row is sent in this cycle either, so the summary below has no times to show.
    connect_link();
    begin();
    messages.clear();
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    // No word of a saved report when there is none.
    ASSERT_EQ(messages.size(), 11);
    // The eleven are this one, the failure and the nine summary lines. A saved report would have
    // had the closing words as the twelfth.
    EXPECT_EQ(messages[0], "Cycle ended; data finalized: cycle_20170108_210905.csv");
    EXPECT_TRUE(messages[1].startsWith("PDF generation failed: ")) << messages[1].toStdString();
    // The reason must follow the prefix; an empty one would tell the operator nothing.
    EXPECT_GT(messages[1].size(), int(qstrlen("PDF generation failed: ")));
    EXPECT_EQ(messages.mid(2, 9), nine_lines("Unknown", "-", "Failed", "Failed"));
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + ".csv"}));
    EXPECT_EQ(summaries.size(), 1);
    // Compared by its beginning, because the details after the line break depend on the system.
    EXPECT_TRUE(log.starts_with(QtCriticalMsg, "cycle_finisher", "PDF generation failed\n"));
}

struct MetadataCase {
    const char* name;
    QStringList lines;
    // The key in the summary that the lines are expected to have set.
    const char* key;
    const char* value;
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

struct MetadataTest : ControllerTest, ::testing::WithParamInterface<MetadataCase> {};

// Each line is recorded word for word as an event, whether or not it sets anything. The value is
// read from the summary that comes with the end of the cycle.
TEST_P(MetadataTest, SetsTheSummaryAndRecordsTheLine) {
    const MetadataCase& c = GetParam();
    connect_link();
    begin();
    QStringList expected_events = {"EVENT:ETO begins"};
    for (const QString& text : c.lines) {
        line(text);
        expected_events << "EVENT:" + text;
    }
    // An abort builds no report, so the summary is there as soon as the call returns and nothing
    // has to be waited for.
    line(QStringLiteral("ABORT"));
    expected_events << "EVENT:ABORT";
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].value(QLatin1String(c.key)), QLatin1String(c.value));
    EXPECT_EQ(events(FIRST_FILE + "_aborted.csv"), expected_events);
}

// The keywords match in either case, while the value keeps its own, as St. Mary does. Empty values
// differ: CYCLE: with nothing after it keeps the earlier name, but an empty DEPARTMENT: resets the
// entry to a dash. A number without a colon is not taken.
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
    // The wait before the first row must not count: that row defines zero, not the begin marker.
    mono += 90s;
    line(ROW);
    mono += 1s;
    // Two hours after the first row by the board's clock but one second later by the PC's. The
    // sample must be at 7200, the board's difference.
    line(QStringLiteral("# 38  47  -0.450  08/01/2017  23:09:11 #"));
    mono += 4s;
    line(QStringLiteral("#38 46 -0.400 23:09:20#"));  // no date: the PC's 4 s
    ASSERT_EQ(samples.size(), 3);
    EXPECT_DOUBLE_EQ(samples[0][0], 0.0);
    // The pressure is converted for the plot, so it is compared with a tolerance. The other two
    // values are taken as sent.
    EXPECT_NEAR(samples[0][1], 55.0, 1e-9);
    EXPECT_EQ(samples[0][2], 37.0);
    EXPECT_EQ(samples[0][3], 47.0);
    EXPECT_DOUBLE_EQ(samples[1][0], 7200.0);
    // The 4 s of the PC are added to the place of the row before it: 7200 + 4.
    EXPECT_DOUBLE_EQ(samples[2][0], 7204.0);

    QList<QDateTime> lost;
    int back = 0;
    int gaps = 0;
    QObject::connect(ctl.get(), &AppController::cycle_link_lost, [&](const QDateTime& at) { lost << at; });
    QObject::connect(ctl.get(), &AppController::cycle_link_back, [&] { ++back; });
    QObject::connect(ctl.get(), &AppController::live_plot_gap, [&] { ++gaps; });
    const int clears_before = clears;
    // Moved so that the time of the failure and the time of the last data differ. The loss must be
    // told with the second, 21:09:05.
    wall = wall.addSecs(60);
    fail();
    EXPECT_EQ(clears, clears_before) << "the curves so far stay";
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(lost, QList<QDateTime>({QDateTime(QDate(2017, 1, 8), QTime(21, 9, 5))}));
    EXPECT_EQ(back, 0);
    // The first data after the loss ends the outage. The board's clock spans it: 23:19:11 is 7800
    // s after the first row at 21:09:11, so the curve goes on at its true place.
    line(QStringLiteral("# 38  47  -0.450  08/01/2017  23:19:11 #"));
    EXPECT_EQ(back, 1);
    ASSERT_EQ(samples.size(), 4);
    EXPECT_DOUBLE_EQ(samples[3][0], 7800.0);
}

// A port error during a cycle is an outage at once, on the record: a row when it is lost, one when
// the cycle's data comes again; a second failure within the same outage adds nothing.
TEST_F(ControllerTest, APortLostInACycleIsRecordedAtOnceAndItsEndToo) {
    // The reader is held so that the loss is queued before its thread ends, as it would be in use.
    hold_readers = true;
    connect_link();
    begin();
    line(ROW);
    QList<QDateTime> lost;
    QObject::connect(ctl.get(), &AppController::cycle_link_lost, [&](const QDateTime& at) { lost << at; });
    // The last data came at this time; the loss is noticed 2 s later. The record must name the
    // former.
    const QDateTime last_line = wall;
    wall = wall.addSecs(2);
    // Queued before the reader's end, as when it reports the loss and is then stopped.
    emit reader()->port_lost(QStringLiteral("Input/output error"));
    reader()->release();
    hold_readers = false;
    flush();
    // One entry, though the end of the reader follows the loss in the same flush.
    EXPECT_EQ(link_losses, QList<bool>({true})) << "told at once, not at the silence timeout";
    EXPECT_EQ(lost, QList<QDateTime>({last_line}));
    EXPECT_TRUE(log.contains(QtWarningMsg, "link_supervisor", "Serial lost: Input/output error"));
    EXPECT_TRUE(timers.active("reconnect_timer"));

    // Brings up a new reader whose thread ends at once. Its end is delivered before open_port, so
    // it is not taken for another failure.
    ASSERT_TRUE(timers.fire("reconnect_timer"));
    ASSERT_TRUE(reader()->wait(5000));
    flush();
    open_port();
    fail();  // a silent line after the reopening: the same outage
    // The outage lasts until data of the cycle arrives. The port has opened again, but no row
    // came, so the second failure is part of the first.
    EXPECT_EQ(lost.size(), 1);
    ASSERT_TRUE(timers.fire("reconnect_timer"));
    ASSERT_TRUE(reader()->wait(5000));
    flush();
    open_port();
    wall = wall.addSecs(150);
    line(ROW);
    // One pair of entries for the two failures, with the reason of the first. The end is 21:09:05
    // plus 2 s and 150 s, which is 21:11:37.
    EXPECT_EQ(events(FIRST_FILE + ".active.csv"),
              QStringList({"EVENT:ETO begins", "DATA:",
                           "EVENT:[monitor] Link lost: no data since 08/01/2017 21:09:05 (Serial lost: "
                           "Input/output error)",
                           "EVENT:[monitor] Link back: data again at 08/01/2017 21:11:37", "DATA:"}));
    EXPECT_EQ(states.last(), "RUNNING");
}

// ---- file-system failures of the cycle log ------------------------------------------------------

TEST_F(ControllerTest, DamagedLedgerIsReportedAndLeftAsItIsWhileTheCycleEnds) {
    // Set up before the cycle begins. The first line is not the header, so the ledger must refuse
    // each entry instead of adding to a file it cannot verify.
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
    // The check's refusal may come before or after the other messages. It is waited for by itself
    // and then taken out, so that the order of the rest can be compared.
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
    // A ledger that cannot be written does not stop the cycle: the file and the report are saved
    // and the end is told as usual.
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    // Byte for byte as before: neither repaired nor replaced.
    EXPECT_EQ(test::read_file(ledger), "not a ledger\r\n");
}

TEST_F(ControllerTest, CycleFolderThatCannotBeMadeGivesNoSuccessAndLosesTheCycleHonestly) {
    // A file with the folder's name makes it impossible to create the folder, whatever rights the
    // test runs with.
    test::write_file(cycles_dir(), "not a folder");
    connect_link();
    messages.clear();
    begin();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Cycle file cycle_20170108_210905.active.csv could not be created: "))
        << messages[0].toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "cycle_recorder", messages[0]));
    // The state tells what the board does, not whether it can be recorded.
    EXPECT_EQ(ctl->state_label(), "RUNNING");
    line(ROW);
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    // The row added no message of its own. The trouble is told at the begin and again at the end,
    // when the data is finally lost.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].startsWith("Cycle data could not be saved: Cannot create directory "))
        << messages[1].toStdString();
    EXPECT_FALSE(messages.contains("Cycle complete — report PDF saved."));
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    // No file means no summary, so nothing suggests a saved cycle.
    EXPECT_TRUE(summaries.isEmpty());
}

TEST_F(ControllerTest, CycleFolderThatBecomesWritableGetsEveryRowKeptMeanwhile) {
    test::write_file(cycles_dir(), "not a folder");
    connect_link();
    begin();
    line(ROW);
    ASSERT_EQ(record_failures.size(), 1) << "one failure told, not one per row";
    EXPECT_TRUE(record_failures[0].contains("could not be created")) << record_failures[0].toStdString();
    // The sign that recording works must not be given while the rows are only held in memory.
    EXPECT_EQ(records_written, 0);
    // From here on the folder can be made. Nothing is tried until the next line arrives, and that
    // line writes out what was kept.
    ASSERT_TRUE(QFile::remove(cycles_dir()));
    messages.clear();
    line(QStringLiteral("STATE2_VACUUM"));
    EXPECT_EQ(messages, QStringList({"Cycle file cycle_20170108_210905.active.csv is written again; the rows "
                                     "kept meanwhile are in it."}));
    EXPECT_EQ(records_written, 1);
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    EXPECT_EQ(messages.last(), "Cycle complete — report PDF saved.");
    // The begin marker and the row come from before the folder could be made. They stand in their
    // proper place, ahead of the line that brought the file about.
    EXPECT_EQ(events(FIRST_FILE + ".csv"), QStringList({"EVENT:ETO begins", "DATA:", "EVENT:STATE2_VACUUM",
                                                        "EVENT:STATE7_CYCLE_COMPLETE"}));
}

TEST_F(ControllerTest, FinalNameThatCannotBeTakenKeepsTheCycleAndItsLivePlotUntilItCan) {
    connect_link();
    begin();
    line(ROW);
    // Every final name of the stamp is taken (the first by a folder, which no rename can replace).
    const QString blocker = QDir(cycles_dir()).filePath(FIRST_FILE + "_aborted.csv");
    // The file inside makes this a folder that is not empty.
    test::write_file(blocker + "/inside", "x");
    // Takes the numbered names 2 to 1000 as well, so that with the plain name a thousand are gone
    // and the search for a free one gives up.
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
    // An end that could not be carried out is no end: the state stays RUNNING and no summary is
    // told, so that the board's next end line can try again.
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(ctl->state_label(), "RUNNING");
    EXPECT_TRUE(summaries.isEmpty());
    // The cycle goes on, and so does its live plot.
    EXPECT_EQ(clears, clears_before);
    // Shows that the sample is added to the same plot, which was not cleared by the failed end.
    const int samples_before = int(samples.size());
    line(ROW);
    EXPECT_EQ(samples.size(), samples_before + 1);

    // Frees the plain name, so the second ABORT succeeds where the first did not, and under the
    // name without a number.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    line(QStringLiteral("ABORT"));
    EXPECT_EQ(messages[1], "Cycle ended; data finalized: cycle_20170108_210905_aborted.csv");
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
    EXPECT_EQ(summaries.size(), 1);
}

// ---- records are never replaced -----------------------------------------------------------------

TEST_F(ControllerTest, ThreeBeginsInOneSecondKeepThreeRecords) {
    // The clock does not move, so the three cycles share one stamp. The temperatures 37, 38 and 39
    // tell their rows apart.
    connect_link();
    for (const char* row : {"# 37 47 -0.450 08/01/2017 21:09:11 #", "# 38 47 -0.450 08/01/2017 21:09:12 #",
                            "# 39 47 -0.450 08/01/2017 21:09:13 #"}) {
        begin();
        line(QString::fromLatin1(row));
    }
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    reports_told();
    // The number follows the stamp and comes before the ending, as in _2_incomplete. It is chosen
    // when the cycle begins and kept at its end, so the third cycle becomes _3.csv although no
    // plain .csv of that stamp exists.
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + "_2_incomplete.csv", FIRST_FILE + "_3.csv",
                                          FIRST_FILE + "_incomplete.csv"}));
    EXPECT_TRUE(rows(FIRST_FILE + "_incomplete.csv").contains("DATA,37.0,47.0,-0.45,08/01/2017,21:09:11,"));
    EXPECT_TRUE(rows(FIRST_FILE + "_2_incomplete.csv").contains("DATA,38.0,47.0,-0.45,08/01/2017,21:09:12,"));
    EXPECT_TRUE(rows(FIRST_FILE + "_3.csv").contains("DATA,39.0,47.0,-0.45,08/01/2017,21:09:13,"));
    // The two cycles cut short have no report. The one that was completed has the stem of its CSV,
    // number included.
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
    // The contents are kept, because a replaced file would still have the same name and only its
    // bytes would tell.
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
    // The report takes the number of its file, so the two cycles' reports stay apart just as their
    // records do.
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
        // Two minutes later, so that a new file has the stamp 211105 and not that of the earlier
        // part.
        wall = wall.addSecs(120);
        make_controller();
        ctl->startup_recovery();
        connect_link();
        // Drops what the recovery and the connection have told; the tests look at what follows.
        messages.clear();
        states.clear();
    }
};

TEST_F(ResumeTest, TheRestOfTheCycleIsRecordedAsAResumedPartWithoutReport) {
    restart_mid_cycle();
    // There is no begin marker. A row from the board is enough to show that the cycle goes on, and
    // this row is the first one recorded in the new part.
    line(QStringLiteral("# 55 60 -0.420 08/01/2017 21:11:11 #"));
    EXPECT_EQ(states, QStringList({"RUNNING"}));
    line(QStringLiteral("STATE6_AERATION"));
    line(QStringLiteral("STATE7_CYCLE_COMPLETE"));

    const QString resumed = QStringLiteral("cycle_20170108_211105_resumed.csv");
    EXPECT_EQ(cycle_files(), QStringList({FIRST_FILE + "_incomplete.csv", resumed}));
    // The first event names the earlier file, so the two parts can be found from the later one.
    // The row that opened the part comes right after it and is not lost.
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
    // A summary or report from this part alone would pass for the whole cycle, so neither is made.
    // The graphs folder is not even created.
    EXPECT_TRUE(summaries.isEmpty());
    EXPECT_FALSE(QDir(ctl->config().graphs_dir()).exists());
    EXPECT_EQ(ctl->state_label(), "CONNECTED");
}

// After a recovery the begin marker has precedence: the interrupted cycle is over, and what
// follows is an ordinary cycle with no link to the earlier file.
TEST_F(ResumeTest, ABeginMarkerStartsANewCycleInstead) {
    restart_mid_cycle();
    line(QStringLiteral("CYCLE: Warm Cycle"));  // neither a row nor a state line: still outside
    begin();
    line(ROW);
    // The plain stamp without _resumed shows that it was not taken for a continuation.
    EXPECT_EQ(cycle_files(),
              QStringList({FIRST_FILE + "_incomplete.csv", "cycle_20170108_211105.active.csv"}));
    // The CYCLE: line came before the marker and is therefore not in the file.
    EXPECT_EQ(events("cycle_20170108_211105.active.csv"), QStringList({"EVENT:ETO begins", "DATA:"}));
}

}  // namespace
}  // namespace orvidane
