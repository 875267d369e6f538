// The main window on real widgets (offscreen), on a monitor whose controller reads an in-memory serial
// line.
// The ways of quitting run inside the application's own event loop, as in the program.

#include "app/app_composition.h"
#include "device/device_line.h"
#include "monitor/controller.h"
#include "records/data_root_lock.h"
#include "serial/serial_reader.h"
#include "settings/config.h"
#include "settings/version.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/temp_env.h"
#include "ui/archive_link_label.h"
#include "ui/cycle_data_page.h"
#include "ui/cycle_table_model.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Drives the main window as a user, a device or the controller would, and reads back what its
// labels, title, tray, console and data page show. Most tests take a window from make_window, emit
// the controller's signals or act on widgets, then compare; effects that arrive through queued
// connections need the event loop to run first. Widgets are found by object name, so those names
// are part of what is checked. The in-memory line counts opens, closes and writes, which the
// quitting tests read after quits_after has run the loop. PrintTo sits in the global namespace,
// beside QString, so that GoogleTest finds it and prints readable text in failures.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

// The reader factory in make_window captures this fixture, so a Program must not outlive it. The
// tests keep theirs as locals of the test body, which end before the fixture does.
struct MainWindowTest : ::testing::Test {
    // Declared first, so it is built before the other members and destroyed after them.
    test::TempEnv env;
    // The fixture keeps its own share of the line, so the open and close counts can still be read
    // after the link has been shut down.
    std::shared_ptr<test::FakeSerialLine> line = std::make_shared<test::FakeSerialLine>();
    // The link's timers: the connect delay is none, so they matter only to what comes after.
    test::ManualTimers link_timers;

    // Runs before the test body, so the variable is already set when a test builds its monitor and
    // window.
    MainWindowTest() { env.set("ETO_SKIP_UPDATE", QByteArray("1")); }

    // The window on a monitor built as the program builds it; the window goes first.
    struct Program {
        std::unique_ptr<AppComposition> monitor;
        // Declared after the monitor because members are destroyed in reverse order: the window
        // was built on the monitor's controller and archive link, and must be gone before they
        // are.
        std::unique_ptr<MainWindow> window;
        // Lets a test treat the Program as the window: an arrow reaches MainWindow, a dot reaches
        // the Program itself, as in window.controller(). It is const because the tests hold their
        // Program as const.
        MainWindow* operator->() const { return window.get(); }
        MainWindow& operator*() const { return *window; }
        AppController* controller() const { return &monitor->controller(); }
    };

    // Builds the monitor, lets it recover interrupted cycles, builds the window, and starts the
    // monitor last. Recovery thus speaks before the window can listen, while the link's first
    // messages find the window in place. The flag is the answer the window gets when it asks for a
    // system tray, whatever the desktop running the tests offers.
    Program make_window(bool tray = true) {
        CompositionEnvironment monitor_env;
        monitor_env.controller.make_reader = [this] {
            // The port factory is set before the reader is handed over, so its first open already
            // goes to the in-memory line and not to a real port.
            auto* reader = new SerialReaderThread();
            reader->set_port_factory(line->factory());
            return reader;
        };
        // One fixed port under the default name, so the ports of the machine running the tests do
        // not matter.
        monitor_env.controller.list_ports = [] {
            return QList<ComPortInfo>{{default_com_port(), QStringLiteral("Test line"), std::nullopt}};
        };
        monitor_env.controller.make_link_timer = link_timers.factory();
        Program program;
        program.monitor = std::make_unique<AppComposition>(std::move(monitor_env));
        // Must stay ahead of the window's construction: the test of the startup recovery expects
        // these messages in the log and not in the status line.
        program.monitor->recover_interrupted_cycles();
        MainWindowEnvironment window_env;
        window_env.tray_available = [tray] { return tray; };
        program.window = std::make_unique<MainWindow>(QCoreApplication::applicationFilePath(),
                                                      program.monitor->controller(),
                                                      program.monitor->archive_link(), std::move(window_env));
        // Comes last so that the window hears the link from its first message on.
        program.monitor->start();
        return program;
    }

    // Gives null when the window has no QLabel of that object name. Callers mostly dereference the
    // result at once, so a label renamed in the window has to be renamed in the tests too.
    static QLabel* label(MainWindow& window, const char* name) {
        return window.findChild<QLabel*>(QLatin1String(name));
    }
    // Compares the raw text with its mnemonic mark, so the caller passes "E&xit" and not "Exit". A
    // miss is recorded as a test failure before null is returned, which names the text that was
    // looked for.
    static QAction* menu_action(MainWindow& window, const QString& text) {
        for (QAction* action : window.menuBar()->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
    // Null when the window made no tray icon, which the test without a system tray relies on.
    static QSystemTrayIcon* tray(MainWindow& window) { return window.findChild<QSystemTrayIcon*>(); }

    // Runs the application's event loop with `trigger` posted into it; true when the loop ended by
    // itself within a generous bound.
    static bool quits_after(const std::function<void()>& trigger) {
        bool timed_out = false;
        // A zero timer holds the trigger back until exec() is running. A quit requested before the
        // loop has started would be lost, and the loop would then run until the guard stops it.
        QTimer::singleShot(0, trigger);
        QTimer guard;
        guard.setSingleShot(true);
        // The lambda writes to a local by reference. That holds because the guard is declared
        // after the flag and is destroyed before it.
        QObject::connect(&guard, &QTimer::timeout, [&timed_out] {
            timed_out = true;
            QCoreApplication::exit(1);
        });
        // 30 seconds is the bound for a loop that nobody ends; a shutdown that works never gets
        // near it.
        guard.start(30000);
        const int code = QApplication::exec();
        // An ordinary quit ends the loop with 0 and the guard ends it with 1, so a trigger that
        // does nothing gives false instead of hanging the test run.
        return !timed_out && code == 0;
    }
};

// One row of the state table. The colours are compared as text inside the style sheet, so even a
// change of letter case, such as #8B0000 for #8b0000, would fail the test.
struct StateCase {
    MachineState value;
    const char* state;
    const char* color;
    const char* background;
};

class StateStyles : public MainWindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateStyles, StateSetsLabelColoursTitleAndTooltip) {
    const StateCase& c = GetParam();
    const auto window = make_window();
    // No events are processed between this and the checks, so the window has to take a state
    // change directly within the emit. Messages for the status line differ: they are queued.
    emit window.controller()->state_changed(c.value);

    EXPECT_EQ(label(*window, "state_label")->text(), QLatin1String(c.state));
    EXPECT_EQ(label(*window, "state_label")->styleSheet(),
              QStringLiteral("color: %1; background-color: %2; border-radius: 12px; padding: 24px;")
                  .arg(QLatin1String(c.color), QLatin1String(c.background)));
    // For RUNNING the title is "RUNNING", a dash and the program's name with its version, while
    // the tray's tooltip is the bare state as long as no link has been lost.
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("%1 — Orvidane v%2").arg(QLatin1String(c.state), APP_VERSION));
    EXPECT_EQ(tray(*window)->toolTip(), QLatin1String(c.state));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateStyles,
    ::testing::Values(StateCase{MachineState::NOT_CONNECTED, "NOT CONNECTED", "#8b0000", "#f2dede"},
                      StateCase{MachineState::CONNECTED, "CONNECTED", "#0b5345", "#d5f5e3"},
                      StateCase{MachineState::RUNNING, "RUNNING", "#7e5109", "#fdebd0"}));

TEST_F(MainWindowTest, StartsWithItsTabsLabelsAndActions) {
    const auto window = make_window();
    // The expected size is cut to the screen in each direction on its own: an available area of
    // 800 x 1000 gives 800 x 680. The test therefore holds on small screens as well.
    EXPECT_EQ(window->size(),
              QSize(900, 680).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("NOT CONNECTED — Orvidane v%1").arg(APP_VERSION));
    // Still the opening text, because no events have been processed since the monitor was started
    // and queued messages have not arrived yet.
    EXPECT_EQ(label(*window, "status_label")->text(), QStringLiteral("Opening serial port…"));
    EXPECT_EQ(label(*window, "company_label")->text(), QStringLiteral("Quenvale"));
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabs"));
    // Asserted, not just expected, since the lines below read tabs 0 to 2.
    ASSERT_EQ(tabs->count(), 3);
    // "&&" is shown as one ampersand.
    EXPECT_EQ((QStringList{tabs->tabText(0), tabs->tabText(1), tabs->tabText(2)}),
              (QStringList{QStringLiteral("Monitor"), QStringLiteral("Serial console"),
                           QStringLiteral("Data && reports")}));
    EXPECT_NE(qobject_cast<CycleDataPage*>(tabs->widget(2)), nullptr);
    QStringList actions;
    for (QAction* action : window->menuBar()->actions()) {
        actions << action->text();
    }
    EXPECT_EQ(actions, (QStringList{QStringLiteral("&Settings…"), QStringLiteral("&Data && reports…"),
                                    QStringLiteral("Check for &updates…"), QStringLiteral("E&xit")}));
    QStringList tray_entries;
    for (QAction* action : tray(*window)->contextMenu()->actions()) {
        // A separator has no text of its own, so it is written as "-" to have its place in the
        // order checked too.
        tray_entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    // The order matters beyond this test: the quitting tests reach the tray's exit entry as the
    // last action of the menu.
    EXPECT_EQ(tray_entries,
              (QStringList{QStringLiteral("&Show"), QStringLiteral("&Settings…"),
                           QStringLiteral("&Data && reports…"), QStringLiteral("Check for &updates…"),
                           QStringLiteral("-"), QStringLiteral("E&xit")}));
    EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("serial_log"))->maximumBlockCount(), 12000);
}

// A screen smaller than the window's contents (1366 x 768 at 200 % is 683 x 384): the window fits it,
// its contents scroll, and the plot keeps its height.
TEST_F(MainWindowTest, AWindowSmallerThanItsContentsScrollsThemAndThePlotKeepsItsHeight) {
    const auto window = make_window();
    // Smaller than the contents need in both directions. Without the scroll area their minimum
    // size would push the window back up, which the two upper bounds below would show.
    window->resize(480, 300);
    window->show();
    // The layout and the scroll range are settled once the window is shown, so the sizes are read
    // after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window.get()));
    EXPECT_LE(window->height(), 300);
    EXPECT_LE(window->width(), 480);
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("window_scroll"));
    ASSERT_NE(scroll, nullptr);
    // A maximum above 0 means that part of the contents lies outside the view and can be scrolled
    // to.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(window->findChild<QWidget*>(QStringLiteral("live_plot"))->height(), 170);
}

TEST_F(MainWindowTest, StatusLineShowsTrimmedMessagesAndIgnoresBlankOnes) {
    const auto window = make_window();
    QLabel* status = label(*window, "status_label");
    EXPECT_EQ(status->text(), QStringLiteral("Opening serial port…"));
    // The link's own first message comes first, so it cannot land after the ones below.
    ASSERT_TRUE(QTest::qWaitFor([status] { return status->text().startsWith(QLatin1String("Connected on")); },
                                30000));
    // Capture starts after the link's message has been seen, so the exact list at the end holds
    // the two messages sent here and nothing earlier.
    test::LogCapture log;
    emit window.controller()->message(QStringLiteral("  Padded text \t"));
    // Queued: shown once the event loop has run.
    EXPECT_TRUE(status->text().startsWith(QLatin1String("Connected on")));
    QCoreApplication::processEvents();
    EXPECT_EQ(status->text(), QStringLiteral("Padded text"));
    // Trimming leaves nothing of this message, so the label must keep the previous text and not go
    // blank.
    emit window.controller()->message(QStringLiteral("   "));
    QCoreApplication::processEvents();
    EXPECT_EQ(status->text(), QStringLiteral("Padded text"));
    // The log takes the messages as they were sent, with their spaces and including the blank one;
    // trimming and skipping concern the label alone.
    EXPECT_EQ(log.texts("app_composition"),
              (std::vector<QString>{QStringLiteral("  Padded text \t"), QStringLiteral("   ")}));
}

TEST_F(MainWindowTest, MessagesOfTheStartupRecoveryReachOnlyTheLog) {
    // The file must exist before make_window, because recovery runs inside it. It holds a header
    // and no rows, and is still renamed from .active.csv to _incomplete.csv.
    test::write_file(
        QDir(env.data_root()).filePath(QStringLiteral("cycles/cycle_20240101_080000.active.csv")),
        "TYPE,DATE,TIME,PRESSURE,TEMPERATURE,HUMIDITY,EVENT\r\n");
    // Started before the window is made, since the recovery message is logged during make_window.
    test::LogCapture log;
    const auto window = make_window();
    // A write on the line shows that the link is up. The pause that follows runs the event loop,
    // so queued messages are delivered before the checks that something did not arrive.
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    QTest::qWait(100);
    const QString recovered =
        QStringLiteral("Recovered incomplete cycle file: cycle_20240101_080000_incomplete.csv");
    EXPECT_TRUE(QFileInfo::exists(
        QDir(env.data_root()).filePath(QStringLiteral("cycles/cycle_20240101_080000_incomplete.csv"))));
    EXPECT_THAT(log.texts("cycle_recorder"), ::testing::Contains(recovered));
    // The recorder logs the recovery under its own category. Under app_composition it would mean
    // that the message had also taken the path to the window.
    EXPECT_THAT(log.texts("app_composition"), ::testing::Not(::testing::Contains(recovered)));
    EXPECT_NE(label(*window, "status_label")->text(), recovered);
    // The window does hear the link's messages that follow.
    EXPECT_THAT(log.texts("app_composition"),
                ::testing::Contains(QStringLiteral("Connected on %1").arg(load_config().com_port)));
}

TEST_F(MainWindowTest, SummaryPanelTellsAMissingKeyFromAnEmptyOne) {
    const auto window = make_window();
    QLabel* panel = label(*window, "cycle_summary_label");
    EXPECT_EQ(panel->text(), detail::format_cycle_summary(std::nullopt));

    // The summary has a name and no "cycle_no" key at all, so the second line must fall back to
    // its dots.
    CycleSummary summary{{QStringLiteral("cycle_name"), QStringLiteral("Warm 55")}};
    emit window.controller()->cycle_summary_ready(summary);
    QCoreApplication::processEvents();
    EXPECT_EQ(
        panel->text().split(QLatin1Char('\n')).mid(0, 2),
        (QStringList{QStringLiteral("Sterilization cycle - Warm 55"), QStringLiteral("Cycle No. - ...")}));

    // The key is now present with an empty value: known to be empty, and so shown as nothing after
    // the dash instead of the dots.
    summary.insert(QStringLiteral("cycle_no"), QString());
    emit window.controller()->cycle_summary_ready(summary);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->text().split(QLatin1Char('\n')).at(1), QStringLiteral("Cycle No. - "));
}

// Each outcome in its words and colour under the summary, until the next cycle begins.
TEST_F(MainWindowTest, TheLastCyclesCheckStaysUnderTheSummaryUntilTheNextCycle) {
    const auto window = make_window();
    auto* check = window->findChild<QLabel*>(QStringLiteral("cycle_check_label"));
    ASSERT_NE(check, nullptr);
    // The window is never shown in this test, so isVisible() would be false throughout.
    // isVisibleTo(window) tells whether the label would be seen if the window were.
    EXPECT_FALSE(check->isVisibleTo(window.window.get()));
    struct Case {
        CheckOutcome outcome;
        QStringList reasons;
        const char* text;
        const char* colour;
    };
    // The first line names the outcome and each reason follows on a line of its own behind a
    // bullet. PASS has no reasons and stays a single line; FAIL with two reasons gives three.
    const Case cases[] = {
        {CheckOutcome::PASS, {}, "Check: PASS", "#1b5e20"},
        {CheckOutcome::FAIL,
         {QStringLiteral("Exposure 52 min, profile needs 60 min"),
          QStringLiteral("The file is marked aborted")},
         "Check: FAIL\n• Exposure 52 min, profile needs 60 min\n• The file is marked aborted",
         "#b00020"},
        {CheckOutcome::NO_PROFILE,
         {QStringLiteral("No profile for cycle \"Cold\" in the settings")},
         "Check: NO PROFILE\n• No profile for cycle \"Cold\" in the settings",
         "#8a5a00"},
    };
    for (const Case& c : cases) {
        emit window.controller()->cycle_checked(QStringLiteral("cycle.csv"), c.outcome, c.reasons);
        QCoreApplication::processEvents();
        EXPECT_TRUE(check->isVisibleTo(window.window.get()));
        // Decoded as UTF-8 because of the bullets, which are not Latin-1 characters.
        EXPECT_EQ(check->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(check->styleSheet().contains(QStringLiteral("color: %1;").arg(QLatin1String(c.colour))))
            << check->styleSheet().toStdString();
    }
    // The machine going back to CONNECTED does not clear the result of the last cycle; RUNNING
    // does. Both are checked without processing events, as state changes act within the emit.
    emit window.controller()->state_changed(MachineState::CONNECTED);
    EXPECT_TRUE(check->isVisibleTo(window.window.get()));
    emit window.controller()->state_changed(MachineState::RUNNING);
    EXPECT_FALSE(check->isVisibleTo(window.window.get()));
}

TEST(FormatCycleSummary, NineLinesWithPlaceholdersOrValues) {
    // With no summary at all, the name line, the two pass-or-fail lines and the other lines have
    // different placeholders, so the whole text is compared.
    EXPECT_EQ(detail::format_cycle_summary(std::nullopt),
              QStringLiteral("Sterilization cycle - <Cycle Name>\n"
                             "Cycle No. - ...\n"
                             "Heating phase - Pass or Failed\n"
                             "Vaccum phase - Start: ...    End: ...\n"
                             "Leakage test - Pass or Failed\n"
                             "RH injection phase - Start: ...    End: ...\n"
                             "Actual expose time - Start: ...    End: ...\n"
                             "Actual Aeration time - Start: ...    End: ...\n"
                             "Total time - Start: ...    End: ..."));
    CycleSummary full;
    // Each key gets its own name in capitals as its value, so two keys mixed up in the formatter
    // would show: "vacuum_start" must turn up as VACUUM_START behind Start. The keys "department"
    // and "customer_name" are given too, yet appear in none of the nine lines.
    const char* const keys[] = {"cycle_name",    "cycle_no",     "department",   "customer_name",
                                "heating_phase", "vacuum_start", "vacuum_end",   "leakage_test",
                                "rh_start",      "rh_end",       "expose_start", "expose_end",
                                "aer_start",     "aer_end",      "total_start",  "total_end"};
    for (const char* key : keys) {
        full.insert(QLatin1String(key), QString::fromLatin1(key).toUpper());
    }
    EXPECT_EQ(detail::format_cycle_summary(full),
              QStringLiteral("Sterilization cycle - CYCLE_NAME\n"
                             "Cycle No. - CYCLE_NO\n"
                             "Heating phase - HEATING_PHASE\n"
                             "Vaccum phase - Start: VACUUM_START    End: VACUUM_END\n"
                             "Leakage test - LEAKAGE_TEST\n"
                             "RH injection phase - Start: RH_START    End: RH_END\n"
                             "Actual expose time - Start: EXPOSE_START    End: EXPOSE_END\n"
                             "Actual Aeration time - Start: AER_START    End: AER_END\n"
                             "Total time - Start: TOTAL_START    End: TOTAL_END"));
}

TEST_F(MainWindowTest, ConsoleAppendsWholeLinesAtTheEndWhereverTheCursorIs) {
    const auto window = make_window();
    auto* console = window->findChild<QPlainTextEdit*>(QStringLiteral("serial_log"));
    // The text already ends in a line end, and that must not add a blank line to the one the
    // console writes itself.
    emit window.controller()->serial_console_line(QStringLiteral("abc\r\n"));
    QCoreApplication::processEvents();
    // The user selects the first line; the next text still goes to the end.
    QTextCursor cursor = console->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    console->setTextCursor(cursor);
    // Sent without a line end, and still has to stand on a line of its own.
    emit window.controller()->serial_console_line(QStringLiteral("abc"));
    // The whole run of carriage returns and line feeds at the end counts as one line end.
    emit window.controller()->serial_console_line(QStringLiteral("PRESS raw -0.45\r\r\n\n"));
    QCoreApplication::processEvents();
    // The text ends in a newline, so the document's last block is an empty one. Tests that look
    // for the last line have to step back from it.
    EXPECT_EQ(console->toPlainText(), QStringLiteral("abc\nabc\nPRESS raw -0.45\n"));
}

// A user reading further up keeps the place and the selection; at the end the view follows.
TEST_F(MainWindowTest, ConsoleFollowsOnlyWhenAtTheEnd) {
    const auto window = make_window();
    window->show();
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabs"));
    // The console needs to be on the visible tab to have its real height, on which the scroll
    // range depends.
    tabs->setCurrentIndex(1);
    auto* console = window->findChild<QPlainTextEdit*>(QStringLiteral("serial_log"));
    // Numbering restarts at 0 on each call, and the events are processed once after the whole
    // batch, so the appended lines reach the console together.
    const auto add_lines = [&](int n) {
        for (int i = 0; i < n; ++i) {
            emit window.controller()->serial_console_line(QStringLiteral("RECV: line %1").arg(i));
        }
        QCoreApplication::processEvents();
    };
    QScrollBar* bar = console->verticalScrollBar();
    add_lines(300);
    // Without a scroll range the position would be 0 at both ends, and the checks on following
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);
    QTextCursor selection(console->document()->findBlockByNumber(12));
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    console->setTextCursor(selection);
    add_lines(50);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(console->textCursor().selectedText(), QStringLiteral("RECV: line 12"));

    // Back at the end, the view has to follow again: following depends on where the reader is when
    // text arrives, not on having scrolled away once.
    bar->setValue(bar->maximum());
    add_lines(5);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last block is the empty one after the final line end, so the newest line is the block
    // before it. The fifth of five lines is number 4.
    EXPECT_EQ(console->document()->lastBlock().previous().text(), QStringLiteral("RECV: line 4"));
}

// Past the block limit the oldest lines go; a reader further up still sees the same lines.
TEST_F(MainWindowTest, ConsoleKeepsTheReadersLinesWhenTheOldestAreDropped) {
    const auto window = make_window();
    window->show();
    window->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(1);
    auto* console = window->findChild<QPlainTextEdit*>(QStringLiteral("serial_log"));
    // Lowered from the window's own 12000 so that 150 lines are enough to make the oldest ones go.
    console->setMaximumBlockCount(100);
    for (int i = 0; i < 150; ++i) {
        emit window.controller()->serial_console_line(QStringLiteral("RECV: line %1").arg(i));
    }
    QCoreApplication::processEvents();
    QScrollBar* bar = console->verticalScrollBar();
    bar->setValue(40);
    // The text at the top of the view is remembered instead of the scroll value, because the value
    // has to change for the reader to keep seeing the same line.
    const QString first_seen = console->cursorForPosition(QPoint(2, 2)).block().text();
    for (int i = 150; i < 160; ++i) {
        emit window.controller()->serial_console_line(QStringLiteral("RECV: line %1").arg(i));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(console->cursorForPosition(QPoint(2, 2)).block().text(), first_seen);
}

TEST_F(MainWindowTest, TheCycleAtAGlanceAndAnAlarmOnAnAbortedCycle) {
    const auto window = make_window();
    window->show();
    AppController* ctl = window.controller();
    emit ctl->state_changed(MachineState::RUNNING);
    emit ctl->cycle_started();
    // The phase is made from a line as the device sends it, so the device's wording and the name
    // shown in the glance are checked together.
    emit ctl->phase_changed(classify_device_line(QStringLiteral("STATE2_VACUUM")));
    emit ctl->live_plot_sample(4.0, 14.0, 54.5, 30.0);
    EXPECT_EQ(label(*window, "glance_phase")->text(), QStringLiteral("Vacuum and leak test"));
    EXPECT_EQ(label(*window, "glance_pressure")->text(), QStringLiteral("14.0 kPa"));
    EXPECT_TRUE(label(*window, "glance_phase")->isVisible());
    // The middle pixel of the tray icon stands for its colour. It is taken while the cycle runs,
    // to be compared with the one after the abort.
    const QColor blue = tray(*window)->icon().pixmap(32, 32).toImage().pixelColor(16, 16);

    auto* banner = window->findChild<QWidget*>(QStringLiteral("alarm_banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    // The cycle ends before the state goes back to CONNECTED, so the later state change must not
    // wipe the alarm from the banner or the tray.
    emit ctl->cycle_ended(CycleResult::aborted);
    emit ctl->state_changed(MachineState::CONNECTED);
    QCoreApplication::processEvents();
    EXPECT_EQ(label(*window, "glance_result")->text(), QStringLiteral("Aborted"));
    EXPECT_TRUE(banner->isVisible());
    const QColor alarmed = tray(*window)->icon().pixmap(32, 32).toImage().pixelColor(16, 16);
    // The alarm colour outranks the colour of the state: the machine is CONNECTED here, but the
    // icon stays red until the alarm is acknowledged.
    EXPECT_EQ(alarmed, QColor(0xb9, 0x1c, 0x1c));
    EXPECT_NE(alarmed, blue);

    auto* acknowledge = banner->findChild<QPushButton*>(QStringLiteral("acknowledge"));
    ASSERT_NE(acknowledge, nullptr);
    acknowledge->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(banner->isVisible());
    // Acknowledging takes away the banner and gives the tray the colour of the CONNECTED state.
    // The result in the glance is a record of the cycle, not part of the alarm, and stays.
    EXPECT_EQ(tray(*window)->icon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(0x15, 0x80, 0x3d));
    EXPECT_EQ(label(*window, "glance_result")->text(), QStringLiteral("Aborted")) << "until the next cycle";
}

// The running cycle's lost link is said in the state area, the glance, the tray and the banner at
// once; the cycle's data coming again clears all but the alarm. A new cycle shows no summary of
// the last one as if it were its own.
TEST_F(MainWindowTest, ALostLinkIsShownEverywhereAtOnce) {
    const auto window = make_window();
    window->show();
    AppController* ctl = window.controller();
    // Stands for the summary of an earlier cycle. It is processed before the new cycle starts, so
    // that there is something on the panel to be cleared.
    emit ctl->cycle_summary_ready(CycleSummary{{"cycle_name", "Last one"}});
    QCoreApplication::processEvents();
    emit ctl->state_changed(MachineState::RUNNING);
    emit ctl->cycle_started();
    EXPECT_FALSE(label(*window, "cycle_summary_label")->text().contains("Last one"));
    emit ctl->live_plot_sample(4.0, 14.0, 54.5, 30.0);
    QLabel* notice = label(*window, "link_notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    emit ctl->state_changed(MachineState::NOT_CONNECTED);
    // A fixed moment, so the texts can be compared whole. The time of day, 10:32:05, is shown and
    // the date is not.
    emit ctl->cycle_link_lost(QDateTime(QDate(2026, 12, 19), QTime(10, 32, 5)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Link lost during the cycle \u2014 no data since 10:32:05"));
    // The tooltip is the state followed by the notice. When the port opens again only the first
    // part changes, to CONNECTED; the notice stays until cycle_link_back.
    EXPECT_EQ(
        tray(*window)->toolTip(),
        QStringLiteral("NOT CONNECTED \u2014 Link lost during the cycle \u2014 no data since 10:32:05"));
    EXPECT_EQ(label(*window, "glance_result")->text(), QStringLiteral("No data since 10:32:05"));
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("alarm_banner"))->isVisible());

    emit ctl->state_changed(MachineState::CONNECTED);
    EXPECT_EQ(tray(*window)->toolTip(),
              QStringLiteral("CONNECTED \u2014 Link lost during the cycle \u2014 no data since 10:32:05"))
        << "a port open again is no data yet";
    emit ctl->cycle_link_back();
    emit ctl->state_changed(MachineState::RUNNING);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(tray(*window)->toolTip(), QStringLiteral("RUNNING"));
    // The link's return clears what describes the present, but the banner tells of something that
    // happened and stays up until a user has answered it.
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("alarm_banner"))->isVisible())
        << "the alarm waits for its acknowledgement";
}

TEST_F(MainWindowTest, AnUnwritableDataRootIsAnAlarmAtStart) {
    // A plain file takes the place of a directory, so "a-file/records" cannot be created under any
    // account. Taking away write permission would not stop an administrator's account.
    test::write_file(env.path(QStringLiteral("a-file")), "x");
    AppConfig cfg = load_config();
    cfg.data_root = env.path(QStringLiteral("a-file/records"));
    // Saved before make_window, so the monitor meets the bad root during its own start.
    save_config(cfg);
    const auto window = make_window();
    window->show();
    QCoreApplication::processEvents();
    auto* banner = window->findChild<QWidget*>(QStringLiteral("alarm_banner"));
    ASSERT_TRUE(banner->isVisible());
    const QLabel* text = banner->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("The data root cannot be written")))
        << text->text().toStdString();
}

// The setting and the tray are what goes in; hidden is what must come out. The window hides when
// both are true, and otherwise is just minimised.
struct MinimizeCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores only.
    const char* name;
    bool setting;
    bool tray;
    bool hidden;
};

class Minimize : public MainWindowTest, public ::testing::WithParamInterface<MinimizeCase> {};

TEST_P(Minimize, HidesInTheTrayOnlyWhenTickedAndATrayExists) {
    const MinimizeCase& c = GetParam();
    AppConfig cfg = load_config();
    cfg.minimize_to_tray = c.setting;
    save_config(cfg);
    const auto window = make_window(c.tray);
    window->show();
    QCoreApplication::processEvents();
    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->isHidden(), c.hidden);
    // Without a tray there is no icon to click. With one, the click has to bring the window back
    // both when it was hidden and when it was merely minimised.
    if (c.tray) {
        emit tray(*window)->activated(QSystemTrayIcon::Trigger);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Minimize,
                         ::testing::Values(MinimizeCase{"ticked_with_tray", true, true, true},
                                           MinimizeCase{"not_ticked", false, true, false},
                                           MinimizeCase{"ticked_without_tray", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, DataReportsActionSwitchesToThePageWhichThenRefreshes) {
    const auto window = make_window();
    window->show();
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabs"));
    auto* page = window->findChild<CycleDataPage*>();
    QAbstractItemModel* rows = page->findChild<QTableView*>()->model();
    const QString cycles = window.controller()->config().cycles_dir();
    QAction* action = menu_action(*window, QStringLiteral("&Data && reports…"));

    // Written after the window was made, so the row can only come from the scan that switching to
    // the page sets off.
    test::write_file(QDir(cycles).filePath(QStringLiteral("cycle_20240101_080000.csv")), "x");
    QSignalSpy scanned(page, &CycleDataPage::scan_finished);
    action->trigger();
    EXPECT_EQ(tabs->currentIndex(), 2);
    // The spy waits for a signal still to come, so this relies on the scan finishing through the
    // event loop and not inside trigger().
    ASSERT_TRUE(scanned.wait(30000));
    EXPECT_EQ(rows->rowCount(), 1);

    // Already current: nothing is listed anew.
    test::write_file(QDir(cycles).filePath(QStringLiteral("cycle_20240102_080000.csv")), "x");
    // The page is already the current tab, so no scan may start: the second file is on disk but
    // the table stays at one row.
    action->trigger();
    EXPECT_FALSE(page->scanning());
    QCoreApplication::processEvents();
    EXPECT_EQ(rows->rowCount(), 1);
}

// Only the monitor recording in a data root may write its ledger, so only its window may seal.
TEST_F(MainWindowTest, OnlyTheWindowWhoseMonitorRecordsThereMaySeal) {
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "another monitor records there" : "this monitor records there");
        std::optional<DataRootLock> other_monitor;
        if (elsewhere) {
            // The lock has to be held before make_window, so that the window's own monitor finds
            // the root taken. It is declared outside the window's scope order on purpose: as the
            // earlier local, it goes after the window at the end of the pass.
            other_monitor.emplace(AppConfig().data_root);
            ASSERT_TRUE(other_monitor->acquire());
        }
        const auto window = make_window();
        const QString cycles = window.controller()->config().cycles_dir();
        // A finished cycle file put there by hand, so the check of the records has a file to find
        // that the monitor did not record.
        test::write_file(QDir(cycles).filePath(QStringLiteral("cycle_20200101_080000.csv")),
                         "before the ledger");
        auto* page = window->findChild<CycleDataPage*>();
        QSignalSpy checked(page, &CycleDataPage::records_checked);
        page->verify_records();
        ASSERT_TRUE(checked.wait(30000));

        QPushButton* seal = nullptr;
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            // The button is found by its caption, and the loop keeps the last match. Null
            // afterwards means the caption is no longer used, which the assertion below catches.
            seal = b->text() == QStringLiteral("Seal existing files") ? b : seal;
        }
        ASSERT_NE(seal, nullptr);
        EXPECT_EQ(seal->isEnabled(), !elsewhere);
    }
}

TEST_F(MainWindowTest, AcceptedSettingsWithANewDataRootMoveTheDataPage) {
    const auto window = make_window();
    const QString new_root = env.path(QStringLiteral("elsewhere"));
    // The file waits in the new root before the settings change, so the one row at the end proves
    // that the page scanned the new place.
    test::write_file(QDir(new_root).filePath(QStringLiteral("cycles/cycle_20240101_080000.csv")), "x");

    // Returns while the dialog is still open, which is why the test can fill in its fields on the
    // next lines.
    window->open_settings();
    auto* dialog = window->findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->data_root->setText(new_root);
    auto* page = window->findChild<CycleDataPage*>();
    // Created before the dialog is accepted, so the scan that the new root sets off cannot be
    // missed.
    QSignalSpy scanned(page, &CycleDataPage::scan_finished);
    dialog->accept();  // what Save does
    ASSERT_TRUE(scanned.wait(30000));

    const QString cycles = QDir(new_root).filePath(QStringLiteral("cycles"));
    EXPECT_EQ(window.controller()->config().cycles_dir(), cycles);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("path_label"))->text(),
              QStringLiteral("Cycles: %1\nGraphs / PDF: %2")
                  .arg(cycles, QDir(new_root).filePath(QStringLiteral("graphs"))));
    QAbstractItemModel* rows = page->findChild<QTableView*>()->model();
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->index(0, int(CycleColumn::file)).data().toString(),
              QStringLiteral("cycle_20240101_080000.csv"));
}

// The archive line on the Monitor tab: hidden without an archive, shown and telling the failure once
// the settings name one that cannot be reached (a socket directory where no server listens).
TEST_F(MainWindowTest, ArchiveLineAppearsWithAnArchiveAndTellsWhyItIsNotConnected) {
    const auto window = make_window();
    auto* archive = window->findChild<ArchiveLinkLabel*>(QStringLiteral("archive_link_label"));
    ASSERT_NE(archive, nullptr);
    // isHidden() tells whether the label itself was hidden. The window is not shown here, so
    // isVisible() would be false either way.
    EXPECT_TRUE(archive->isHidden());

    window->open_settings();
    auto* dialog = window->findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // In a PostgreSQL address a host that is a directory path means a local socket in it. The
    // temporary root has none, so the connection fails without any network, well within the 30
    // seconds allowed below.
    dialog->archive_url->setText(
        QStringLiteral("postgresql:///orvidane?host=%1&connect_timeout=5").arg(env.root()));
    dialog->sterilizer_id->setText(QStringLiteral("EO-7"));
    dialog->accept();

    EXPECT_FALSE(archive->isHidden());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return archive->text().contains(QLatin1String("last error: ")); }, 30000))
        << archive->text().toStdString();
    EXPECT_TRUE(archive->text().startsWith(QStringLiteral("Archive: not connected · ")))
        << archive->text().toStdString();
    // The reason shown has to carry the place that was tried, so the user can tell a wrong address
    // from a server that is down.
    EXPECT_TRUE(archive->text().contains(env.root())) << archive->text().toStdString();
}

TEST_F(MainWindowTest, CancelledSettingsChangeNothing) {
    const auto window = make_window();
    const QString cycles = window.controller()->config().cycles_dir();
    window->open_settings();
    auto* dialog = window->findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The file on disk is changed while the dialog is open. Had cancelling read the settings anew,
    // the controller would now point to "elsewhere".
    AppConfig cfg = load_config();
    cfg.data_root = env.path(QStringLiteral("elsewhere"));
    save_config(cfg);
    dialog->reject();
    EXPECT_EQ(window.controller()->config().cycles_dir(), cycles);
}

// Each way of ending the application runs the one shutdown: the port is closed once, the tray icon
// goes, and a later close request is accepted.
struct QuitCase {
    const char* name;
    // Gets the window as an argument because the tables of cases are built before any window
    // exists.
    std::function<void(MainWindow&)> trigger;
};

class WaysToQuit : public MainWindowTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(WaysToQuit, RunTheShutdownOnceAndEndTheLoop) {
    const auto window = make_window(true);
    window->show();
    // Once something has been written the port is open, so the close counted below belongs to the
    // quit being tested.
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    MainWindow& w = *window;
    const QuitCase& c = GetParam();
    ASSERT_TRUE(quits_after([&w, &c] { c.trigger(w); }));
    // The loop has ended and the application's quit notice has come as well.
    EXPECT_EQ(line->close_count(), 1);
    EXPECT_EQ(line->open_count(), 1);
    EXPECT_FALSE(tray(*window)->isVisible());
    EXPECT_TRUE(window->close());
    QCoreApplication::processEvents();
    // Nothing is counting that could start the link again.
    for (const char* name : {"watchdog_timer", "reconnect_timer", "connect_delay_timer"}) {
        // Firing gives false when that timer is not running. Checking by name covers the three
        // timers, and the open count after them confirms that no new connection was made.
        EXPECT_FALSE(link_timers.fire(name)) << name;
    }
    EXPECT_EQ(line->open_count(), 1);
}

// The helpers are public statics of the fixture, so these lambdas can use them without a fixture
// at hand. The last case leaves the window alone and ends the application directly.
INSTANTIATE_TEST_SUITE_P(
    Table, WaysToQuit,
    ::testing::Values(
        QuitCase{"exit_action",
                 [](MainWindow& w) { MainWindowTest::menu_action(w, QStringLiteral("E&xit"))->trigger(); }},
        QuitCase{"tray_exit",
                 [](MainWindow& w) { MainWindowTest::tray(w)->contextMenu()->actions().last()->trigger(); }},
        QuitCase{"close_with_tray", [](MainWindow& w) { w.close(); }},
        QuitCase{"alt_f4", [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier); }},
        QuitCase{"application_quit", [](MainWindow&) { QCoreApplication::quit(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// While a cycle is recorded every way of quitting but the application's own quit notice asks
// first, with staying the default; the answer decides.
class QuitDuringACycle : public MainWindowTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringACycle, AsksFirstAndStaysUnlessTold) {
    const auto window = make_window(true);
    window->show();
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    // This line from the device opens a cycle. The test waits for cycle_open() because the text
    // passes through the reader before the controller knows of it.
    line->send("ETO begins\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.controller()->cycle_open(); }, 30000));
    MainWindow& w = *window;
    AppController* ctl = window.controller();
    const QuitCase& c = GetParam();
    // True when two requests in a row put up a single question. The flags are set inside the loop
    // and checked after it has ended.
    bool asked_twice_once = false;
    bool stayed = false;
    // Runs in steps, with zero timers between them so that the window can handle what came before.
    // Two requests give one box; its default button is clicked; the port must still be open and
    // the cycle still running; a third request follows, and this time the answer is to quit. The
    // lambdas capture by reference, which holds because quits_after returns before the locals go.
    ASSERT_TRUE(quits_after([&] {
        c.trigger(w);
        c.trigger(w);
        QTimer::singleShot(0, [&] {
            const QList<QMessageBox*> boxes = w.findChildren<QMessageBox*>(QStringLiteral("quit_question"));
            asked_twice_once = boxes.size() == 1;
            // Leaving here keeps the list from being read while empty. The loop then runs on to
            // its guard, so the test fails by timeout and not by a crash.
            if (boxes.isEmpty()) {
                return;
            }
            EXPECT_EQ(boxes[0]->defaultButton()->objectName(), QStringLiteral("keep_monitoring"));
            boxes[0]->defaultButton()->click();
            QTimer::singleShot(0, [&] {
                // Read one turn after the click, so the answer has been handled by then.
                stayed = line->close_count() == 0 && ctl->cycle_open();
                c.trigger(w);
                QTimer::singleShot(
                    0, [&w] { w.findChild<QPushButton*>(QStringLiteral("quit_anyway"))->click(); });
            });
        });
    }));
    EXPECT_TRUE(asked_twice_once);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(line->close_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuitDuringACycle,
    ::testing::Values(
        QuitCase{"exit_action",
                 [](MainWindow& w) { MainWindowTest::menu_action(w, QStringLiteral("E&xit"))->trigger(); }},
        QuitCase{"tray_exit",
                 [](MainWindow& w) { MainWindowTest::tray(w)->contextMenu()->actions().last()->trigger(); }},
        QuitCase{"close", [](MainWindow& w) { w.close(); }},
        QuitCase{"alt_f4", [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TheApplicationsQuitNoticeDuringACycleAsksNothing) {
    const auto window = make_window(true);
    window->show();
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    line->send("ETO begins\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.controller()->cycle_open(); }, 30000));
    // A request to end the application itself, as opposed to one made through the window, has to
    // get through without an answer from anyone; with a question in the way, the loop would run
    // into its guard.
    ASSERT_TRUE(quits_after([] { QCoreApplication::quit(); }));
    EXPECT_EQ(line->close_count(), 1);
    EXPECT_TRUE(window->findChildren<QMessageBox*>().isEmpty());
}

// The board unplugged mid-cycle: the window says so as soon as the port fails, without the silence
// timeout (its timer is never fired here).
TEST_F(MainWindowTest, AnUnpluggedBoardIsShownWithoutWaitingForTheSilenceTimeout) {
    const auto window = make_window(true);
    window->show();
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    // The first line opens the cycle and the record after it takes the state to RUNNING, which the
    // test waits for, so that the loss comes in the middle of a cycle.
    line->send("ETO begins\r\n# 37  47  -0.450  08/01/2017  21:09:11 #\r\n");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.controller()->state() == MachineState::RUNNING; }, 30000));
    line->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label(*window, "link_notice")->isVisible(); }, 30000));
    // Just the beginning is compared, since the time at the end is the real one and differs from
    // run to run.
    EXPECT_TRUE(
        label(*window, "link_notice")->text().startsWith("Link lost during the cycle \u2014 no data since "));
    EXPECT_TRUE(label(*window, "glance_result")->text().startsWith("No data since "));
    EXPECT_TRUE(tray(*window)->toolTip().contains("no data since"));
}

TEST_F(MainWindowTest, F4WithMoreThanAltDoesNotQuit) {
    const auto window = make_window(true);
    window->show();
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    bool still_running = false;
    MainWindow& w = *window;
    ASSERT_TRUE(quits_after([&] {
        // Control with Alt and F4, then F4 alone: the shortcut has to match its modifiers exactly,
        // neither more nor fewer.
        QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier | Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_F4);
        // The 200 ms give a wrongly started quit time to show itself in the tray or the close
        // count. The exit action then ends the loop properly, so quits_after can be true whatever
        // the keys did.
        QTimer::singleShot(200, [&] {
            still_running = tray(w)->isVisible() && line->close_count() == 0;
            menu_action(w, QStringLiteral("E&xit"))->trigger();
        });
    }));
    EXPECT_TRUE(still_running);
}

TEST_F(MainWindowTest, WithoutASystemTrayTheWindowWorksAndQuitsTheSame) {
    const auto window = make_window(false);
    EXPECT_EQ(tray(*window), nullptr);
    // With no tray icon to update, the state change must still get through to the title.
    emit window.controller()->state_changed(MachineState::RUNNING);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("RUNNING — Orvidane v%1").arg(APP_VERSION));
    window->show();
    ASSERT_TRUE(line->wait_for_writes(1, 30000));
    MainWindow& w = *window;
    // Closing ends the application here as it does with a tray, and the port is again closed once.
    ASSERT_TRUE(quits_after([&w] { w.close(); }));
    EXPECT_EQ(line->close_count(), 1);
}

}  // namespace
}  // namespace orvidane
