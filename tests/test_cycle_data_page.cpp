// The data and reports page on real widgets; the desktop's opening of files is caught by a URL
// handler for the file scheme, so nothing is started.

#include "records/cycle_ledger.h"
#include "support/log_capture.h"
#include "support/temp_env.h"
#include "ui/cycle_data_page.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

// GoogleTest finds PrintTo through the namespace of the argument's type, so this stands in the
// global one, where QString lives. A failed comparison then shows the text in quotes.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

// Takes the place of the desktop's default applications while it lives.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // The handler is called by the slot's name, so open must remain a slot of that name and the
    // class needs Q_OBJECT, which in a .cpp file calls for the .moc include at the end.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration is global to the program and would otherwise name an object that is gone.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;

public slots:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

// The order of the members matters. env comes first, so the page is built with the user's
// directories already redirected, and it is destroyed last, after the page has let go of the
// files. cycles and graphs are just names here; the folders appear when a file is written or the
// page creates them.
struct CycleDataPageTest : ::testing::Test {
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("root/cycles"));
    QString graphs = env.path(QStringLiteral("root/graphs"));
    CycleDataPage page;
    OpenedUrls opened;

    // A file whose modification time lies `age_s` seconds in the past.
    QString make(const QString& dir, const QString& name, int age_s = 0) {
        const QString path = QDir(dir).filePath(name);
        test::write_file(path, "x");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        // Set by hand because files made one after another would have nearly the same time, while
        // the tests depend on a definite order by age. setFileTime() works on an open file.
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age_s),
                                     QFileDevice::FileModificationTime));
        return path;
    }

    QString path_label() const { return page.findChild<QLabel*>(QStringLiteral("path_label"))->text(); }

    QTableWidget* table() const { return page.findChild<QTableWidget*>(); }

    QStringList names() const {
        QStringList shown;
        for (int r = 0; r < table()->rowCount(); ++r) {
            shown << table()->item(r, 0)->text();
        }
        return shown;
    }

    QPushButton* button(const QString& text) const {
        for (QPushButton* b : page.findChildren<QPushButton*>()) {
            // Compared without the "&" that marks a shortcut key, so a button labelled "&Open"
            // would be found as "Open".
            if (QString(b->text()).remove(QLatin1Char('&')) == text) {
                return b;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    QPushButton* cell_button(int row, int column) const {
        // A cell without a widget gives nullptr here as well, so a test can check for a missing
        // button.
        return qobject_cast<QPushButton*>(table()->cellWidget(row, column));
    }

    // A finished file entered in the ledger, as the monitor enters it.
    QString make_recorded(const QString& dir, const QString& name, const QByteArray& bytes, int age_s) {
        const QString path = make(dir, name, age_s);
        // make() has written a placeholder and set the time; writing the real bytes moves the time
        // to now, so it is set once more below. The ledger entry comes last, when the content is
        // final.
        test::write_file(path, bytes);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age_s),
                                     QFileDevice::FileModificationTime));
        // The ledger is the one kept with the cycles, also for a report that lies in graphs; hence
        // cycles and not dir.
        append_to_ledger(cycles, path);
        return path;
    }

    QString check_label() const { return page.findChild<QLabel*>(QStringLiteral("check_label"))->text(); }

    // The status column, line by line, as "name: status".
    QStringList statuses() const {
        QStringList shown;
        for (int r = 0; r < table()->rowCount(); ++r) {
            shown << table()->item(r, 0)->text() + QStringLiteral(": ") + table()->item(r, 3)->text();
        }
        return shown;
    }

    // Clicks the button and waits for the check it starts to be shown.
    void run_check(const QString& button_text) {
        // The spy must exist before the click, or it could miss the signal. wait() runs the event
        // loop, through which the result comes back from the other thread.
        QSignalSpy checked(&page, &CycleDataPage::records_checked);
        button(button_text)->click();
        ASSERT_TRUE(checked.wait(30000));
    }
};

TEST_F(CycleDataPageTest, BeforeTheFoldersAreSetThePageIsEmpty) {
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("intro_label"))->text(),
              QStringLiteral("Open saved cycle logs (CSV) and generated reports (PDF). "
                             "Folders follow Settings → Data root."));
    EXPECT_EQ(path_label(), QString());
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(table()->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c) {
        headers << table()->horizontalHeaderItem(c)->text();
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Cycle"), QStringLiteral("CSV"), QStringLiteral("PDF"),
                                    QStringLiteral("Status")}));
    EXPECT_FALSE(button(QStringLiteral("Verify records"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled());
}

TEST_F(CycleDataPageTest, ListsFinishedCyclesNewestFirstWithTheirReports) {
    // Names and ages give different orders: by age the files are those of 2023, 2022 and 2024, at
    // 10, 20 and 30 seconds, which is neither the rising nor the falling order of their names. The
    // list below can therefore only come from sorting by time.
    make(cycles, QStringLiteral("cycle_20240101_080000.csv"), 30);  // oldest, though named first
    make(cycles, QStringLiteral("cycle_20230101_080000_aborted.csv"), 10);
    make(cycles, QStringLiteral("cycle_20220101_080000.csv"), 20);
    make(cycles, QStringLiteral("cycle_20250101_080000.active.csv"), 0);  // being recorded
    make(cycles, QStringLiteral("notes.txt"), 0);
    make(cycles, QStringLiteral("ledger.csv"), 0);  // the records' ledger, no cycle
    make(graphs, QStringLiteral("cycle_20240101_080000.pdf"));
    make(graphs, QStringLiteral("cycle_20220101_080000.pdf"));
    make(graphs, QStringLiteral("cycle_20190101_080000.pdf"));  // a report without its CSV

    page.set_paths(cycles, graphs);

    EXPECT_EQ(path_label(), QStringLiteral("Cycles: %1\nGraphs / PDF: %2").arg(cycles, graphs));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20230101_080000_aborted.csv"),
                                    QStringLiteral("cycle_20220101_080000.csv"),
                                    QStringLiteral("cycle_20240101_080000.csv")}));
    // The aborted cycle has no report: an em dash instead of a button.
    EXPECT_EQ(table()->cellWidget(0, 2), nullptr);
    EXPECT_EQ(table()->item(0, 2)->text(), QStringLiteral("—"));
    for (int r = 0; r < 3; ++r) {
        ASSERT_NE(cell_button(r, 1), nullptr);
        EXPECT_EQ(cell_button(r, 1)->text(), QStringLiteral("Open"));
        EXPECT_TRUE(cell_button(r, 1)->isEnabled());
    }
    ASSERT_NE(cell_button(1, 2), nullptr);
    EXPECT_EQ(cell_button(1, 2)->text(), QStringLiteral("Open"));

    // Row 1 is the cycle that is 20 seconds old, the newest one that has a report.
    cell_button(1, 1)->click();
    cell_button(1, 2)->click();
    // The report opened is the one in graphs with the CSV's base name, and the paths stand in the
    // order of the clicks.
    EXPECT_EQ(opened.paths,
              (QStringList{QDir(cycles).filePath(QStringLiteral("cycle_20220101_080000.csv")),
                           QDir(graphs).filePath(QStringLiteral("cycle_20220101_080000.pdf"))}));
}

TEST_F(CycleDataPageTest, AVanishedFileIsLoggedAndNotOpened) {
    const QString csv = make(cycles, QStringLiteral("cycle_20240101_080000.csv"));
    const QString pdf = make(graphs, QStringLiteral("cycle_20240101_080000.pdf"));
    page.set_paths(cycles, graphs);
    // The list was built while both files existed, so their buttons are still there; whether a
    // file exists has to be looked up again at the click.
    ASSERT_TRUE(QFile::remove(csv));
    ASSERT_TRUE(QFile::remove(pdf));
    // Begins after the setup, so just the messages of the two clicks are compared: one warning for
    // the CSV and one for the report, in that order.
    test::LogCapture log;

    cell_button(0, 1)->click();
    cell_button(0, 2)->click();

    EXPECT_TRUE(opened.paths.isEmpty());
    EXPECT_EQ(log.texts(QtWarningMsg, "cycle_data_page"),
              (std::vector<QString>{QStringLiteral("Cannot open (missing): %1").arg(csv),
                                    QStringLiteral("Cannot open (missing): %1").arg(pdf)}));
}

TEST_F(CycleDataPageTest, TheListIsASnapshotRebuiltOnRefreshAndOnShow) {
    page.set_paths(cycles, graphs);  // the folder does not exist yet
    EXPECT_EQ(table()->rowCount(), 0);
    make(cycles, QStringLiteral("cycle_20240101_080000.csv"));
    // Still 0, since a new file does not change the list by itself.
    EXPECT_EQ(table()->rowCount(), 0);

    button(QStringLiteral("Refresh list"))->click();
    EXPECT_EQ(names(), QStringList{QStringLiteral("cycle_20240101_080000.csv")});

    make(cycles, QStringLiteral("cycle_20240102_080000.csv"));
    // The names are compared straight after show(), with no turn of the event loop, so the rebuild
    // has to happen within that call.
    page.show();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20240102_080000.csv"),
                                    QStringLiteral("cycle_20240101_080000.csv")}));
}

TEST_F(CycleDataPageTest, FolderButtonsCreateTheFolderAndOpenIt) {
    page.set_paths(cycles, graphs);
    // Neither folder exists yet, as the fixture wrote no file to them.
    button(QStringLiteral("Open cycles folder"))->click();
    button(QStringLiteral("Open graphs folder"))->click();
    EXPECT_TRUE(QFileInfo(cycles).isDir());
    EXPECT_TRUE(QFileInfo(graphs).isDir());
    EXPECT_EQ(opened.paths, (QStringList{cycles, graphs}));
}

TEST_F(CycleDataPageTest, VerifyShowsEachCyclesStatusAndLeavesTheWindowFree) {
    // The ledger gets seven rows: four CSV files and three reports. Then the cycle of 0102 has its
    // CSV rewritten, 0103 loses its report and 0104, which had no report, loses its CSV. 0101
    // stays as recorded, and the file of 2020 is not entered.
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\nDATA,1\r\n", 50);
    make_recorded(graphs, QStringLiteral("cycle_20240101_080000.pdf"), "%PDF a", 50);
    const QString edited =
        make_recorded(cycles, QStringLiteral("cycle_20240102_080000.csv"), "TYPE\r\nDATA,2\r\n", 40);
    make_recorded(graphs, QStringLiteral("cycle_20240102_080000.pdf"), "%PDF b", 40);
    make_recorded(cycles, QStringLiteral("cycle_20240103_080000.csv"), "TYPE\r\nDATA,3\r\n", 30);
    const QString lost_report =
        make_recorded(graphs, QStringLiteral("cycle_20240103_080000.pdf"), "%PDF c", 30);
    const QString lost_cycle =
        make_recorded(cycles, QStringLiteral("cycle_20240104_080000_aborted.csv"), "TYPE\r\n", 20);
    make(cycles, QStringLiteral("cycle_20200101_080000.csv"), 60);  // from before the ledger
    // The new content has the same length as the old, so the size cannot give the change away.
    // Writing it also makes this file the newest, which puts it in the first row below.
    test::write_file(edited, "TYPE\r\nDATA,9\r\n");
    ASSERT_TRUE(QFile::remove(lost_report));
    ASSERT_TRUE(QFile::remove(lost_cycle));
    page.set_paths(cycles, graphs);
    EXPECT_EQ(table()->item(0, 3)->text(), QString()) << "no status before a check";

    QSignalSpy checked(&page, &CycleDataPage::records_checked);
    button(QStringLiteral("Verify records"))->click();
    // The click returns at once: the files are read on another thread and nothing is shown yet.
    EXPECT_TRUE(page.checking());
    // No event loop has run since the click, so even a check that is already finished cannot have
    // delivered its result. These checks do not depend on how fast the thread is.
    EXPECT_FALSE(button(QStringLiteral("Verify records"))->isEnabled());
    EXPECT_FALSE(page.findChild<QProgressBar*>()->isHidden());
    EXPECT_EQ(table()->item(0, 3)->text(), QString());
    ASSERT_TRUE(checked.wait(30000));

    EXPECT_FALSE(page.checking());
    EXPECT_TRUE(page.findChild<QProgressBar*>()->isHidden());
    EXPECT_TRUE(button(QStringLiteral("Verify records"))->isEnabled());
    // Newest first (the edited file is now the newest); the cycle whose file is gone keeps a line,
    // after those on the disk.
    EXPECT_EQ(statuses(), (QStringList{
                              QStringLiteral("cycle_20240102_080000.csv: CSV changed, PDF intact"),
                              QStringLiteral("cycle_20240103_080000.csv: CSV intact, PDF missing"),
                              QStringLiteral("cycle_20240101_080000.csv: intact"),
                              QStringLiteral("cycle_20200101_080000.csv: not in ledger"),
                              QStringLiteral("cycle_20240104_080000_aborted.csv: missing"),
                          }));
    // The row of the vanished cycle keeps its button, but there is no file left to open.
    EXPECT_FALSE(cell_button(4, 1)->isEnabled());
    EXPECT_TRUE(check_label().startsWith(QStringLiteral("Checked at ")));
    // The sum counts files, not cycles: intact are both files of 0101, the report of 0102 and the
    // CSV of 0103; changed is the CSV of 0102; missing are the report of 0103 and the CSV of 0104.
    // With the file of 2020 that makes eight, seven of them in the ledger.
    EXPECT_TRUE(check_label().endsWith(
        QStringLiteral(": 4 intact, 1 changed, 2 missing, 1 not in ledger; ledger chain intact (7 rows).")))
        << check_label().toStdString();
    EXPECT_EQ(table()->item(0, 3)->toolTip(),
              QStringLiteral("cycle_20240102_080000.csv: changed\ncycle_20240102_080000.pdf: intact"));
    // Older files could be sealed, but only the monitor recording here may write its ledger.
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled());
    // The check has already found the file of 2020 to seal, so granting the permission is enough
    // to enable the button, without another check.
    page.set_sealing_allowed(true);
    EXPECT_TRUE(button(QStringLiteral("Seal existing files"))->isEnabled());

    // A refresh keeps the statuses; other folders forget them.
    button(QStringLiteral("Refresh list"))->click();
    EXPECT_EQ(statuses().size(), 5);
    EXPECT_EQ(table()->item(2, 3)->text(), QStringLiteral("intact"));
    page.set_paths(env.path(QStringLiteral("other/cycles")), env.path(QStringLiteral("other/graphs")));
    EXPECT_EQ(check_label(), QString());
    // The permission still stands, but what the check had found to seal was forgotten together
    // with the old folders.
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled());
}

TEST_F(CycleDataPageTest, ABrokenLedgerIsNamedUnderTheButtons) {
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\nDATA,1\r\n", 20);
    make_recorded(cycles, QStringLiteral("cycle_20240102_080000.csv"), "TYPE\r\nDATA,2\r\n", 10);
    QList<QByteArray> lines = test::read_file(ledger_path(cycles)).split('\n');
    lines.swapItemsAt(1, 2);
    test::write_file(ledger_path(cycles), lines.join('\n'));
    page.set_paths(cycles, graphs);

    run_check(QStringLiteral("Verify records"));

    // Just the end is compared, because the label starts with the time of the check. Both files
    // are still found in the ledger, although its chain is broken.
    EXPECT_TRUE(check_label().endsWith(QStringLiteral(
        "0 missing, 0 not in ledger; ledger chain broken.\n"
        "Ledger chain broken: row 1 (line 2) has sequence number 2: a row was removed or moved.")))
        << check_label().toStdString();
}

TEST_F(CycleDataPageTest, SealingAsksFirstThenEntersTheOlderFilesAndChecksAgain) {
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\nDATA,1\r\n", 10);
    // The CSV and its report are both left out of the ledger, which makes the two files the
    // question asks about.
    make(cycles, QStringLiteral("cycle_20200101_080000.csv"), 30);
    make(graphs, QStringLiteral("cycle_20200101_080000.pdf"), 30);
    page.set_paths(cycles, graphs);
    page.set_sealing_allowed(true);
    run_check(QStringLiteral("Verify records"));
    // A status shared by both files of a cycle is shown once, without naming CSV and PDF, so the
    // two files of 2020 give one plain "not in ledger".
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("cycle_20240101_080000.csv: intact"),
                                       QStringLiteral("cycle_20200101_080000.csv: not in ledger")}));
    // Kept to show that Cancel leaves the ledger as it was, byte for byte.
    const QByteArray ledger = test::read_file(ledger_path(cycles));

    // Relies on the click returning while the question is still open: the box is then found as a
    // child of the page and answered here. If the click waited for the answer, the lines after it
    // would not be reached. ASSERT_NE can be used because the lambda returns nothing.
    const auto answer = [this](QMessageBox::StandardButton choice) {
        button(QStringLiteral("Seal existing files"))->click();
        auto* question = page.findChild<QMessageBox*>();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->text().startsWith(
            QStringLiteral("Enter 2 file(s) that are not in the ledger, as they are now?")));
        question->button(choice)->click();
    };
    answer(QMessageBox::Cancel);
    // Lets whatever the answer may have queued take place before the test concludes that nothing
    // happened.
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.checking());
    EXPECT_EQ(test::read_file(ledger_path(cycles)), ledger);

    // The answer Yes seals the files and then starts a check without another click; the signal
    // awaited here is the end of that check.
    QSignalSpy checked(&page, &CycleDataPage::records_checked);
    answer(QMessageBox::Yes);
    ASSERT_TRUE(checked.wait(30000));

    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("cycle_20240101_080000.csv: intact"),
                                       QStringLiteral("cycle_20200101_080000.csv: intact")}));
    // The status column says just "intact"; that an entry was made after the fact can be read in
    // the tooltip.
    EXPECT_EQ(table()->item(1, 3)->toolTip(),
              QStringLiteral("cycle_20200101_080000.csv: intact (sealed late)\n"
                             "cycle_20200101_080000.pdf: intact (sealed late)"));
    EXPECT_TRUE(check_label().startsWith(QStringLiteral("Files sealed: 2.\nChecked at ")));
    // Three files and three rows: the CSV recorded at first and the two sealed now.
    EXPECT_TRUE(check_label().endsWith(
        QStringLiteral(": 3 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain intact (3 rows).")));
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled()) << "nothing left to seal";
}

// A check whose result is still on its way when other folders are shown must not show it.
TEST_F(CycleDataPageTest, AResultStillOnItsWayWhenTheFoldersChangeIsDropped) {
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\n", 10);
    page.set_paths(cycles, graphs);
    QSignalSpy checked(&page, &CycleDataPage::records_checked);
    page.verify_records();
    // The check ends on its thread; its result waits in the event queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The sleep blocked this thread without running its event loop, so the result has not reached
    // the page when the folders change.
    page.set_paths(env.path(QStringLiteral("other/cycles")), env.path(QStringLiteral("other/graphs")));
    QCoreApplication::processEvents();
    // processEvents() gives the old result its chance to arrive. No signal and an empty label show
    // that it was dropped, and checking() must be false, or the page would seem to be busy with a
    // check that is over.
    EXPECT_EQ(checked.count(), 0);
    EXPECT_FALSE(page.checking());
    EXPECT_EQ(check_label(), QString());
}

// Closing the window during a long check stops it instead of leaving a thread running.
TEST_F(CycleDataPageTest, APageClosedDuringACheckStopsIt) {
    const QByteArray block(2 * 1024 * 1024, 'x');
    // Sixteen files of 2 MiB make 32 MiB to read, enough work for the check to be under way when
    // the page is destroyed. i + 10 keeps the day at two digits, from 10 to 25.
    for (int i = 0; i < 16; ++i) {
        make_recorded(cycles, QStringLiteral("cycle_202401%1_080000.csv").arg(i + 10), block, i);
    }
    // A page of its own on the heap, so that the test decides when it is destroyed; the fixture's
    // page lives until the test ends.
    auto closing = std::make_unique<CycleDataPage>();
    closing->set_paths(cycles, graphs);
    QSignalSpy checked(closing.get(), &CycleDataPage::records_checked);
    closing->verify_records();
    // Without a check in progress, destroying the page would prove nothing.
    ASSERT_TRUE(closing->checking());
    // The destructor has to deal with the running thread itself. The events processed next would
    // bring out a result still addressed to the page, which no longer exists.
    closing.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(checked.count(), 0);
}

}  // namespace
}  // namespace orvidane

#include "test_cycle_data_page.moc"
