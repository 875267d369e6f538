// The desktop program end to end: orvidane-mcu-sim plays a whole cycle on a pseudo-terminal. The
// real orvidane runs on the X server this test is started under (xvfb-run) and is watched through its
// window title; the window itself, built here against the same kind of board, is read widget by widget.

#include "app/app_composition.h"
#include "settings/config.h"
#include "settings/version.h"
#include "support/temp_env.h"
#include "ui/cycle_data_page.h"
#include "ui/cycle_table_model.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

// Two tests follow one simulated sterilization cycle from the board's polled lines to the files it
// leaves in the data root. The fixture saves settings that name a link in its temporary folder;
// start_sim makes a board appear there, and each test calls it before starting a monitor, so that
// the port exists by then. One test runs the program as a separate process and can judge it just
// by window titles, files and exit codes. The other builds the monitor and the window in its own
// process and reads labels and table cells. Both wait by polling with long limits, since the steps
// end at no fixed time.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

const QString CYCLE_NAME = QStringLiteral("E2E Warm");

// env is declared first because the initializer of link already asks it for a path.
struct DesktopEndToEnd : ::testing::Test {
    test::TempEnv env;
    QString link = env.path(QStringLiteral("ttyMCU"));
    QProcess sim;

    DesktopEndToEnd() {
        env.set("ETO_SKIP_UPDATE", QByteArray("1"));
        // Loads before saving so that the fields not set here keep their loaded values. The
        // started program shares no memory with the test and can learn these settings only from
        // what is saved.
        AppConfig cfg = load_config();
        cfg.com_port = link;
        cfg.baud_rate = 115200;
        cfg.start_with_windows = false;
        cfg.check_for_updates = false;
        save_config(cfg);
    }

    ~DesktopEndToEnd() override { end(sim); }

    // Uses kill, which a Unix process cannot ignore, then waits up to 10 seconds so that the
    // process is gone before the fixture's members are destroyed. Does nothing when the process
    // never started or has already ended.
    static void end(QProcess& process) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // A complete two-hour cycle in about seven seconds, once the monitor polls.
    void start_sim() {
        sim.setProgram(QStringLiteral(ORVIDANE_MCU_SIM_EXE));
        // At speed 1000 the two hours, 7200 seconds, pass in about 7.2 seconds.
        sim.setArguments({"--link", link, "--baud", "115200", "--scenario", "complete", "--duration", "2h",
                          "--speed", "1000", "--wait-for-poll", "--linger", "120", "--cycle-name",
                          CYCLE_NAME});
        sim.start();
        ASSERT_TRUE(sim.waitForStarted(10000));
        // A started process has not necessarily made its link yet, so this waits for the link
        // itself. A new QFileInfo is built at each poll because one object caches what it read
        // first.
        ASSERT_TRUE(QTest::qWaitFor([this] { return QFileInfo(link).isSymLink(); }, 10000));
    }

    QFileInfoList files(const char* folder, const char* pattern) const {
        return QDir(QDir(env.data_root()).filePath(QLatin1String(folder)))
            .entryInfoList({QLatin1String(pattern)}, QDir::Files);
    }
};

// The titles of the visible windows whose title names the program.
QStringList window_titles() {
    QProcess search;
    // The search prints one window id per line. With no match the output is empty and so is the
    // returned list, which callers read as no window yet.
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "Orvidane v"});
    search.waitForFinished(10000);
    QStringList titles;
    const QStringList ids = QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QProcess name;
        name.start(QStringLiteral("xdotool"), {"getwindowname", id});
        name.waitForFinished(10000);
        titles << QString::fromUtf8(name.readAllStandardOutput()).trimmed();
    }
    return titles;
}

// The parent owns the returned process: when the parent is destroyed, QProcess's destructor kills
// a program that is still running, so a test that stops early leaves none behind. The caller must
// still wait for the start.
QProcess* start_orvidane(QObject* parent, const QString& data_dir) {
    auto* process = new QProcess(parent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // xdotool sees just the windows of an X server, so an inherited platform such as offscreen
    // must be overridden.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("ORVIDANE_SPLASH_MS"), QStringLiteral("300"));
    // The local server's socket goes to the temporary directory: keep it in the test's own.
    environment.insert(QStringLiteral("TMPDIR"), data_dir);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(ORVIDANE_EXE), QStringList());
    return process;
}

TEST_F(DesktopEndToEnd, TheProgramShowsTheCycleAndASecondCopyLeavesQuietly) {
    // Without a display the xcb platform cannot start, so this fails at once instead of after the
    // 60 second wait for a window.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    start_sim();
    QObject owner;
    QProcess* first = start_orvidane(&owner, env.data_root());
    ASSERT_TRUE(first->waitForStarted(10000));

    QStringList seen;  // each title once, in the order they appeared
    const auto watch = [&seen] {
        const QStringList titles = window_titles();
        for (const QString& title : titles) {
            // Drops a title only when it equals the last one noted: A, A, B, A is kept as A, B, A.
            // A state that returns later is therefore noted again, which the wait for CONNECTED
            // after RUNNING depends on.
            if (seen.isEmpty() || seen.last() != title) {
                seen << title;
            }
        }
        return titles.size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch() == 1; }, 60000)) << "no main window";

    QProcess second;
    // The second copy gets the same environment, TMPDIR included, so both look for the local
    // server's socket in the same folder.
    QProcessEnvironment environment = first->processEnvironment();
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(ORVIDANE_EXE), QStringList());
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    const QString running = QStringLiteral("RUNNING — Orvidane v") + APP_VERSION;
    const QString connected = QStringLiteral("CONNECTED — Orvidane v") + APP_VERSION;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            watch();
            const int at = seen.indexOf(running);
            // CONNECTED may also be noted before the cycle, so it counts only after RUNNING. With
            // CONNECTED, RUNNING the first index is 1 and the search from there gives -1; a
            // further CONNECTED gives 2, which is greater than 1.
            return at >= 0 && seen.indexOf(connected, at) > at;
        },
        120000))
        << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(window_titles().size(), 1);  // the second copy showed nothing

    const QFileInfoList csv = files("cycles", "cycle_*.csv");
    ASSERT_EQ(csv.size(), 1);
    // The state turns CONNECTED once the file is final; the report follows it.
    const QString pdf =
        QDir(env.data_root()).filePath(QStringLiteral("graphs/%1.pdf").arg(csv.first().completeBaseName()));
    EXPECT_TRUE(QTest::qWaitFor([&pdf] { return QFileInfo::exists(pdf); }, 60000));

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    // A process ended by an unhandled SIGTERM is reported as CrashExit, so NormalExit with code 0
    // shows that the program took the signal and left by its own exit.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(DesktopEndToEnd, TheWindowFillsTheSummaryAndListsTheCycleWithItsReport) {
    start_sim();
    AppComposition monitor;
    monitor.recover_interrupted_cycles();
    MainWindowEnvironment window_env;
    window_env.tray_available = [] { return false; };
    // The window is given the monitor's controller and archive link, so the monitor is declared
    // first and is destroyed after the window.
    MainWindow window(QCoreApplication::applicationFilePath(), monitor.controller(), monitor.archive_link(),
                      std::move(window_env));
    monitor.start();
    window.show();
    auto* state = window.findChild<QLabel*>(QStringLiteral("state_label"));
    auto* summary = window.findChild<QLabel*>(QStringLiteral("cycle_summary_label"));
    QStringList states;
    const auto note_state = [&] {
        if (states.isEmpty() || states.last() != state->text()) {
            states << state->text();
        }
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            note_state();
            return summary->text().startsWith(QStringLiteral("Sterilization cycle - %1\n").arg(CYCLE_NAME));
        },
        120000))
        << states.join(QStringLiteral(" | ")).toStdString();
    note_state();
    // Cuts off the states before the cycle, then demands exactly two: a link that dropped and came
    // back during the cycle would add entries and fail here.
    EXPECT_EQ(states.mid(states.indexOf(QStringLiteral("RUNNING"))),
              (QStringList{QStringLiteral("RUNNING"), QStringLiteral("CONNECTED")}));
    EXPECT_FALSE(summary->text().contains(QStringLiteral("...")));
    EXPECT_FALSE(summary->text().contains(QStringLiteral("Pass or Failed")));
    // The settings hold no profile for the cycle: the check under the summary says so, never PASS.
    auto* check = window.findChild<QLabel*>(QStringLiteral("cycle_check_label"));
    // A widget counts as visible only when its window is shown too, so this needs the earlier
    // show().
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isVisible(); }, 30000));
    EXPECT_EQ(
        check->text(),
        QStringLiteral("Check: NO PROFILE\n• No profile for cycle \"%1\" in the settings").arg(CYCLE_NAME));

    auto* page = window.findChild<CycleDataPage*>();
    QSignalSpy scanned(page, &CycleDataPage::scan_finished);
    window.findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(2);
    // wait() counts only signals that arrive after it is called, so the end of the scan has to
    // come through the event loop, not from within setCurrentIndex.
    ASSERT_TRUE(scanned.wait(30000));
    QAbstractItemModel* rows = page->findChild<QTableView*>()->model();
    const QFileInfoList csv = files("cycles", "cycle_*.csv");
    ASSERT_EQ(csv.size(), 1);
    ASSERT_EQ(rows->rowCount(), 1);
    // Reads the shown text of the single row; the enum's value is used directly as the column
    // number, so its order must match the model's columns.
    const auto cell = [rows](CycleColumn column) { return rows->index(0, int(column)).data().toString(); };
    EXPECT_EQ(cell(CycleColumn::file), csv.first().fileName());
    EXPECT_EQ(cell(CycleColumn::cycle_name), CYCLE_NAME);
    EXPECT_EQ(cell(CycleColumn::result), QStringLiteral("complete"));
    EXPECT_EQ(cell(CycleColumn::report), QStringLiteral("PDF"));
    EXPECT_EQ(cell(CycleColumn::check), QStringLiteral("NO PROFILE"));
    EXPECT_EQ(cell(CycleColumn::release), QString());

    // The window's monitor entered both files and the check in the ledger; its own check finds them intact.
    QSignalSpy checked(page, &CycleDataPage::records_checked);
    page->verify_records();
    ASSERT_TRUE(checked.wait(30000));
    EXPECT_EQ(cell(CycleColumn::record_status), QStringLiteral("intact"));
    // The cycle file and the PDF are the 2 intact records; the check adds a row to the chain but
    // no file to that count, hence 3 rows.
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("check_label"))
                    ->text()
                    .endsWith(QStringLiteral(
                        ": 2 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain intact (3 rows).")));
}

}  // namespace
}  // namespace orvidane
