// The data and reports page on real widgets; the desktop's opening of files is caught by a URL
// handler for the file scheme, so nothing is started.

#include "records/cycle_ledger.h"
#include "records/load_release.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "support/log_capture.h"
#include "support/temp_env.h"
#include "ui/cycle_data_page.h"
#include "ui/cycle_scanner.h"
#include "ui/cycle_table_model.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

// Drives the data page over real files in a temporary folder: a test writes cycle files, reports
// and ledger rows, starts a scan or a check, waits for its signal and reads the table's cells as
// they are displayed. The fixture holds the page, its two folders and a catcher for opened files.
// Rows appear once scan_finished has arrived and record statuses once records_checked has, so
// reading earlier sees the old table. Files are given set ages because modification time decides
// the order of the list. One test calls the scanner directly, without the page.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

// The later rows keep this field order: a DATA row puts the temperature second and leaves MESSAGE
// empty, while an EVENT row leaves the three readings empty.
const QByteArray HEADER = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";

// A cycle file as the monitor writes it: the board's description, then readings an hour apart.
QByteArray cycle_bytes(const char* name, const char* number, const char* customer, const char* department,
                       int hours, int day = 8) {
    QByteArray bytes = HEADER;
    // The literal is wrapped in QByteArray because two plain C strings cannot be joined with +.
    // The event dates are fixed at 8 January, day first, and do not follow the `day` argument.
    bytes += QByteArray("EVENT,,,,08/01/2017,21:00:00,CYCLE: ") + name + "\r\n";
    bytes += QByteArray("EVENT,,,,08/01/2017,21:00:00,Cycle Number: ") + number + "\r\n";
    bytes += QByteArray("EVENT,,,,08/01/2017,21:00:01,Customer Name: ") + customer + "\r\n";
    bytes += QByteArray("EVENT,,,,08/01/2017,21:00:01,Department: ") + department + "\r\n";
    // Five seconds later than the first events, so a test can tell whether a start time was taken
    // from the data rows or from the events.
    const QDateTime start(QDate(2017, 1, day), QTime(21, 0, 5));
    // Both ends are included: hours = 6 writes seven rows, from 21:00:05 to 03:00:05 on the next
    // day, which makes a duration of 6:00:00.
    for (int h = 0; h <= hours; ++h) {
        const QDateTime at = start.addSecs(h * 3600);
        bytes +=
            "DATA,37,47,-0.45," + at.toString(QStringLiteral("dd/MM/yyyy,HH:mm:ss")).toLatin1() + ",\r\n";
    }
    return bytes;
}

// Takes the place of the desktop's default applications while it lives.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler through its name as a string, so `open` must stay a slot of a Q_OBJECT
    // class. Renaming it would still compile, but the opened files would no longer be caught.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler is registered for the whole process, so it is taken out here to leave nothing
    // behind for the next test.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;

public slots:
    // Kept as local paths, in the order of opening, so that tests can compare them with plain file
    // names.
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

// Sets a file's modification time `age_s` seconds in the past.
void age(const QString& path, int age_s) {
    // Qt sets a file's time through an open file. ReadWrite keeps the content, where WriteOnly
    // alone would empty the file.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-age_s), QFileDevice::FileModificationTime));
}

struct CycleDataPageTest : ::testing::Test {
    // Declared before the paths because they are initialised from it, and so destroyed after the
    // page that works in its folders.
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("root/cycles"));
    QString graphs = env.path(QStringLiteral("root/graphs"));
    CycleDataPage page;
    OpenedUrls opened;

    // A file whose modification time lies `age_s` seconds in the past.
    QString make(const QString& dir, const QString& name, int age_s = 0, const QByteArray& bytes = "x") {
        const QString path = QDir(dir).filePath(name);
        test::write_file(path, bytes);
        // Comes after the write, since writing sets the modification time to now.
        age(path, age_s);
        return path;
    }

    QString path_label() const { return page.findChild<QLabel*>(QStringLiteral("path_label"))->text(); }

    // Looked up by type alone, so a second table view added to the page could be found in place of
    // this one.
    QTableView* view() const { return page.findChild<QTableView*>(); }
    // This is the model the view displays, with search and sort applied. Row numbers in the tests
    // are therefore positions on the screen, and they shift when the sort or the filter changes.
    QAbstractItemModel* shown() const { return view()->model(); }

    // The enum value is used directly as the column index. A cell without data for the role reads
    // as an empty string, so an absent value and an empty one look the same here.
    QString cell(int row, CycleColumn column, int role = Qt::DisplayRole) const {
        return shown()->index(row, int(column)).data(role).toString();
    }

    // The lines as shown, by file name.
    QStringList names() const {
        QStringList files;
        for (int r = 0; r < shown()->rowCount(); ++r) {
            files << cell(r, CycleColumn::file);
        }
        return files;
    }

    QPushButton* button(const QString& text) const {
        // The mnemonic mark is removed before comparing, so tests name a button by the words the
        // user reads, and moving its shortcut key breaks no test.
        for (QPushButton* b : page.findChildren<QPushButton*>()) {
            if (QString(b->text()).remove(QLatin1Char('&')) == text) {
                return b;
            }
        }
        // The failure is recorded, but the callers use the result unchecked, so the text passed in
        // must be that of an existing button.
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Waits for the background scan the call starts to be shown.
    template <typename F>
    void scanned(F&& start) {
        // The spy must exist before the scan starts. wait() counts signals that arrive while it
        // runs, so the scan has to report through the event loop and not from inside start();
        // otherwise this would wait the full 30 seconds and fail.
        QSignalSpy done(&page, &CycleDataPage::scan_finished);
        start();
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with whatever the table holds.
        ASSERT_TRUE(done.wait(30000));
        EXPECT_FALSE(page.scanning());
    }

    void show_folders() {
        // Setting the folders starts a scan by itself, with no separate refresh needed.
        scanned([this] { page.set_paths(cycles, graphs); });
    }

    // A finished file entered in the ledger, as the monitor enters it.
    QString make_recorded(const QString& dir, const QString& name, const QByteArray& bytes, int age_s) {
        const QString path = make(dir, name, age_s, bytes);
        // The entry describes the file as it is at this moment, so the bytes must be final: a
        // later rewrite shows up as changed. Reports in the graphs folder are entered in the same
        // ledger, the one of the cycles folder.
        test::append_to_ledger(cycles, path);
        // Set once more, so that the place in the list does not depend on what entering the file
        // did to it.
        age(path, age_s);
        return path;
    }

    QString check_label() const { return page.findChild<QLabel*>(QStringLiteral("check_label"))->text(); }

    // The status column, line by line, as "name: status".
    QStringList statuses() const {
        QStringList lines;
        for (int r = 0; r < shown()->rowCount(); ++r) {
            lines << cell(r, CycleColumn::file) + QStringLiteral(": ") + cell(r, CycleColumn::record_status);
        }
        return lines;
    }

    // Clicks the button and waits for the check it starts to be shown.
    void run_check(const QString& button_text) {
        // Works like scanned(), but for the signal that ends a check. The button must be enabled:
        // click() on a disabled button does nothing, and the wait would run into its timeout.
        QSignalSpy checked(&page, &CycleDataPage::records_checked);
        button(button_text)->click();
        ASSERT_TRUE(checked.wait(30000));
    }

    // Makes the row current, which is what the Open buttons and the Enter key act on. The row is a
    // displayed position, so select after sorting or filtering.
    void select(int row) { view()->setCurrentIndex(shown()->index(row, 0)); }
};

TEST_F(CycleDataPageTest, BeforeTheFoldersAreSetThePageIsEmpty) {
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("intro_label"))->text(),
              QStringLiteral("Open saved cycle logs (CSV) and generated reports (PDF). "
                             "Folders follow Settings → Data root."));
    EXPECT_EQ(path_label(), QString());
    EXPECT_EQ(shown()->rowCount(), 0);
    QStringList headers;
    // Read from the model by index. Since cell() casts CycleColumn to such an index, a column
    // added or moved needs its enum value changed along with this list.
    for (int c = 0; c < shown()->columnCount(); ++c) {
        headers << shown()->headerData(c, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers,
              (QStringList{QStringLiteral("Started"), QStringLiteral("Cycle"), QStringLiteral("No."),
                           QStringLiteral("Customer"), QStringLiteral("Department"), QStringLiteral("Result"),
                           QStringLiteral("Check"), QStringLiteral("Release"), QStringLiteral("Duration"),
                           QStringLiteral("Report"), QStringLiteral("Record status"),
                           QStringLiteral("Archived"), QStringLiteral("File")}));
    // Without folders there is nothing to verify or seal, and without a current line there is no
    // report to open and no load to release.
    EXPECT_FALSE(button(QStringLiteral("Verify records"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("Open report"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("Release…"))->isEnabled());
}

TEST_F(CycleDataPageTest, EachColumnComesFromTheCycleFile) {
    make(cycles, QStringLiteral("cycle_20170108_210000_aborted.csv"), 0,
         cycle_bytes("Warm 55", "118", "St Mary", "CSSD East", 6));
    show_folders();

    ASSERT_EQ(shown()->rowCount(), 1);
    // This file was not entered in the ledger, no check was run and no archive is set, so Check,
    // Release, Record status and Archived stay blank. The dash under Report means that no PDF was
    // found for the cycle.
    const std::vector<std::pair<CycleColumn, QString>> expected = {
        // The data rows' times, the board's clock, not the events' PC time before them.
        {CycleColumn::started, QStringLiteral("2017-01-08 21:00:05")},
        {CycleColumn::cycle_name, QStringLiteral("Warm 55")},
        {CycleColumn::cycle_number, QStringLiteral("118")},
        {CycleColumn::customer, QStringLiteral("St Mary")},
        {CycleColumn::department, QStringLiteral("CSSD East")},
        {CycleColumn::result, QStringLiteral("aborted")},
        {CycleColumn::check, QString()},
        {CycleColumn::release, QString()},
        {CycleColumn::duration, QStringLiteral("6:00:00")},
        {CycleColumn::report, QStringLiteral("—")},
        {CycleColumn::record_status, QString()},
        {CycleColumn::archived, QString()},
        {CycleColumn::file, QStringLiteral("cycle_20170108_210000_aborted.csv")},
    };
    for (const auto& [column, text] : expected) {
        EXPECT_EQ(cell(0, column), text) << int(column);
    }
    EXPECT_EQ(shown()->index(0, int(CycleColumn::result)).data(Qt::ForegroundRole).value<QBrush>().color(),
              QColor(0xb0, 0x00, 0x20));
}

// What the ledger holds on each cycle's load, as its Check and Release cells: text, colour, tip.
TEST_F(CycleDataPageTest, CheckAndReleaseColumnsComeFromTheLedger) {
    const CycleProfiles warm = {test::warm_cycle_profile()};
    // Each file is entered in the ledger before its check or release is recorded, and it is the
    // ledger that the two columns are filled from.
    const auto recorded = [this](const char* name, const test::CycleSpec& spec) {
        return make_recorded(cycles, QString::fromLatin1(name), test::cycle_file_bytes(spec), 60);
    };
    const auto request = [](ReleaseDecision decision, BiResult bi, const char* comment = "") {
        return ReleaseRequest{decision, bi, QStringLiteral("Jane Smith"), QStringLiteral("jsmith"),
                              QString::fromUtf8(comment)};
    };
    const QString passed = recorded("cycle_20240101_080000.csv", {});
    // The check is recorded before the release. This load passed and was released while its
    // indicator result was pending, so the release cell is amber although the check is green.
    test::record_cycle_check(passed, warm);
    test::record_release(passed, warm, request(ReleaseDecision::RELEASED, BiResult::PENDING));
    // Checked against an empty set of profiles, which gives NO PROFILE instead of a pass or a
    // fail.
    test::record_cycle_check(recorded("cycle_20240102_080000.csv", {}), {});
    test::CycleSpec short_exposure;
    // 52 minutes are 3120 seconds, short of the 60 minutes the warm profile asks for. The shared
    // spec gives two failed loads: one is rejected below, the other released all the same.
    short_exposure.exposure_seconds = 52 * 60;
    const QString failed = recorded("cycle_20240103_080000.csv", short_exposure);
    test::record_cycle_check(failed, warm);
    test::record_release(failed, warm, request(ReleaseDecision::REJECTED, BiResult::FAIL));
    const QString overridden = recorded("cycle_20240104_080000.csv", short_exposure);
    test::record_cycle_check(overridden, warm);
    // Releasing a load whose check failed is what turns the cell into "released (override)", in
    // amber even with a passed indicator.
    test::record_release(overridden, warm,
                         request(ReleaseDecision::RELEASED, BiResult::PASS, "Chart reviewed"));
    // In the ledger, but with neither check nor release recorded: both cells stay blank and
    // uncoloured.
    recorded("cycle_20240105_080000.csv", {});
    show_folders();

    struct Expected {
        const char* file;
        const char* check;
        QRgb check_colour;
        const char* check_tip;
        const char* release;
        QRgb release_colour;
    };
    // A colour of 0 stands for a cell without a foreground colour, and an empty tip means that the
    // tip is not compared.
    const Expected table[] = {
        {"cycle_20240101_080000.csv", "PASS", 0x1b5e20, "PASS", "released, BI pending", 0x8a5a00},
        {"cycle_20240102_080000.csv", "NO PROFILE", 0x8a5a00,
         "NO PROFILE: No profile for cycle \"Warm Cycle\" in the settings", "", 0},
        {"cycle_20240103_080000.csv", "FAIL", 0xb00020, "FAIL: Exposure 52 min, profile needs 60 min",
         "rejected, BI fail", 0xb00020},
        {"cycle_20240104_080000.csv", "FAIL", 0xb00020, "FAIL: Exposure 52 min, profile needs 60 min",
         "released (override), BI pass", 0x8a5a00},
        {"cycle_20240105_080000.csv", "", 0, "", "", 0},
    };
    ASSERT_EQ(shown()->rowCount(), int(std::size(table)));
    for (const Expected& e : table) {
        // The files share one age, so lines are found by name and not by position. indexOf gives
        // -1 for a missing file, which the next line stops on before it is used as a row.
        const int row = int(names().indexOf(QString::fromLatin1(e.file)));
        ASSERT_GE(row, 0) << e.file;
        const auto colour = [&](CycleColumn column) {
            const QVariant brush = shown()->index(row, int(column)).data(Qt::ForegroundRole);
            // rgb() carries the alpha in its top byte: opaque green is 0xff1b5e20, and the mask
            // leaves 0x1b5e20 as written in the table.
            return brush.isValid() ? brush.value<QBrush>().color().rgb() & 0xffffff : 0u;
        };
        EXPECT_EQ(cell(row, CycleColumn::check), QString::fromUtf8(e.check)) << e.file;
        EXPECT_EQ(colour(CycleColumn::check), e.check_colour) << e.file;
        if (*e.check_tip != '\0') {
            EXPECT_EQ(cell(row, CycleColumn::check, Qt::ToolTipRole), QString::fromUtf8(e.check_tip))
                << e.file;
        }
        EXPECT_EQ(cell(row, CycleColumn::release), QString::fromUtf8(e.release)) << e.file;
        EXPECT_EQ(colour(CycleColumn::release), e.release_colour) << e.file;
    }
    // The search finds a load by its decision.
    page.findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("rejected"));
    // The word stands in one load's Release cell and in no other cell of the five lines.
    EXPECT_EQ(names(), QStringList({QStringLiteral("cycle_20240103_080000.csv")}));
}

struct EndingCase {
    const char* file_name;
    const char* result;
    QRgb colour;
};

// Takes over the whole page fixture and adds the parameter, so the cases can use make(), cell()
// and the other helpers.
class DataPageEnding : public CycleDataPageTest, public ::testing::WithParamInterface<EndingCase> {};

// Red for every cycle that did not end normally; amber for the rest of a cycle after a restart.
TEST_P(DataPageEnding, TheResultIsShownInWordsAndColour) {
    // The content is the same in every case, so a difference in the result can come from the file
    // name alone.
    make(cycles, QString::fromLatin1(GetParam().file_name), 0, cycle_bytes("Warm", "1", "A", "B", 1));
    show_folders();
    ASSERT_EQ(shown()->rowCount(), 1);
    EXPECT_EQ(cell(0, CycleColumn::result), QString::fromLatin1(GetParam().result));
    // QColor built from a QRgb ignores the alpha and is opaque, so the table can leave the alpha
    // out.
    EXPECT_EQ(shown()->index(0, int(CycleColumn::result)).data(Qt::ForegroundRole).value<QBrush>().color(),
              QColor(GetParam().colour));
}

// The part of the name after the time stamp decides the result, and no such part means complete.
// The result also serves as the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataPageEnding,
    ::testing::Values(EndingCase{"cycle_20170108_210000.csv", "complete", 0x1b5e20},
                      EndingCase{"cycle_20170108_210000_aborted.csv", "aborted", 0xb00020},
                      EndingCase{"cycle_20170108_210000_error_.csv", "error", 0xb00020},
                      EndingCase{"cycle_20170108_210000_incomplete_.csv", "incomplete", 0xb00020},
                      EndingCase{"cycle_20170108_210000_resumed_.csv", "resumed", 0x8a5a00}),
    [](const auto& info) { return std::string(info.param.result); });

TEST_F(CycleDataPageTest, ListsFinishedCyclesNewestFirstAndOpensTheReportElseTheCsv) {
    make(cycles, QStringLiteral("cycle_20240101_080000.csv"), 30);  // oldest, though named first
    make(cycles, QStringLiteral("cycle_20230101_080000_aborted.csv"), 10);
    make(cycles, QStringLiteral("cycle_20220101_080000.csv"), 20);
    make(cycles, QStringLiteral("cycle_20250101_080000.active.csv"), 0);  // being recorded
    make(cycles, QStringLiteral("notes.txt"), 0);
    make(cycles, QStringLiteral("ledger.csv"), 0);  // the records' ledger, no cycle
    make(graphs, QStringLiteral("cycle_20240101_080000.pdf"));
    make(graphs, QStringLiteral("cycle_20220101_080000.pdf"));
    make(graphs, QStringLiteral("cycle_20190101_080000.pdf"));  // a report without its CSV

    show_folders();

    EXPECT_EQ(path_label(), QStringLiteral("Cycles: %1\nGraphs / PDF: %2").arg(cycles, graphs));
    // Ages of 10, 20 and 30 seconds give this order, whereas sorting by name would put the 2024
    // file at one end. The active recording, the text file, the ledger and the report without a
    // CSV get no line.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20230101_080000_aborted.csv"),
                                    QStringLiteral("cycle_20220101_080000.csv"),
                                    QStringLiteral("cycle_20240101_080000.csv")}));
    EXPECT_EQ(cell(0, CycleColumn::report), QStringLiteral("—"));
    EXPECT_EQ(cell(1, CycleColumn::report), QStringLiteral("PDF"));

    // Enter opens the report, or the cycle file of a cycle without one.
    view()->setFocus();
    // Row 1 has a report and row 0 has none, so the first key press gives a PDF path and the
    // second a CSV path.
    for (int row : {1, 0}) {
        select(row);
        QTest::keyClick(view(), Qt::Key_Return);
    }
    // This cycle has a report, yet Open CSV must give the cycle file; it is the third path below.
    select(1);
    button(QStringLiteral("Open CSV"))->click();
    EXPECT_EQ(opened.paths,
              (QStringList{QDir(graphs).filePath(QStringLiteral("cycle_20220101_080000.pdf")),
                           QDir(cycles).filePath(QStringLiteral("cycle_20230101_080000_aborted.csv")),
                           QDir(cycles).filePath(QStringLiteral("cycle_20220101_080000.csv"))}));

    // "Open report" where there is none says so and opens nothing in its place.
    select(0);
    button(QStringLiteral("Open report"))->click();
    EXPECT_EQ(opened.paths.size(), 3);
    // click() has already returned, so the message must be shown without waiting for its answer; a
    // box that blocked here would hang the test.
    auto* message = page.findChild<QMessageBox*>(QStringLiteral("no_report"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              QStringLiteral("cycle_20230101_080000_aborted.csv has no report: reports are "
                             "made for cycles that ended normally. Open CSV shows its record."));
}

TEST_F(CycleDataPageTest, AVanishedFileIsNamedInAMessageAndNotOpened) {
    const QString csv = make(cycles, QStringLiteral("cycle_20240101_080000.csv"));
    show_folders();
    // Removed after the scan, so the line is still listed and can be selected although its file is
    // gone.
    ASSERT_TRUE(QFile::remove(csv));
    // Started after the scan, so that it holds the messages of the failed opening alone.
    test::LogCapture log;

    select(0);
    button(QStringLiteral("Open CSV"))->click();

    EXPECT_TRUE(opened.paths.isEmpty());
    auto* message = page.findChild<QMessageBox*>(QStringLiteral("open_failed"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("%1 could not be opened.\n\nThe file is missing.").arg(csv));
    // The log gets the same reason as the user, once, as a warning.
    EXPECT_EQ(log.texts(QtWarningMsg, "cycle_data_page"),
              (std::vector<QString>{QStringLiteral("Cannot open %1: The file is missing.").arg(csv)}));
}

// The search box keeps the lines where any column holds the text, whatever its case.
TEST_F(CycleDataPageTest, TheSearchFiltersOnEveryColumn) {
    make(cycles, QStringLiteral("cycle_20170108_210000.csv"), 30,
         cycle_bytes("Warm", "7", "St Mary", "CSSD", 1));
    make(cycles, QStringLiteral("cycle_20170109_210000_aborted.csv"), 20,
         cycle_bytes("Cold", "8", "Riverside", "Theatre", 1));
    make(cycles, QStringLiteral("cycle_20170110_210000.csv"), 10,
         cycle_bytes("Warm", "9", "Riverside", "CSSD", 1));
    show_folders();
    auto* search = page.findChild<QLineEdit*>(QStringLiteral("search"));
    // Each text is paired with the cycle numbers that must remain. The matches come from different
    // columns: customer, result, department, and customer again. The empty text brings every line
    // back.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("riverside"), {QStringLiteral("8"), QStringLiteral("9")}},
        {QStringLiteral("ABORTED"), {QStringLiteral("8")}},
        {QStringLiteral("theatre"), {QStringLiteral("8")}},
        {QStringLiteral("st mary"), {QStringLiteral("7")}},
        {QStringLiteral("nothing like it"), {}},
        {QString(), {QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")}},
    };
    for (const auto& [text, numbers] : cases) {
        // The filter works on rows already loaded, so the result can be read at once, without
        // waiting for a scan.
        search->setText(text);
        QStringList shown_numbers;
        for (int r = 0; r < shown()->rowCount(); ++r) {
            shown_numbers << cell(r, CycleColumn::cycle_number);
        }
        // The page lists newest first, here 9, 8, 7, while the expected numbers are written in
        // ascending order.
        shown_numbers.sort();
        EXPECT_EQ(shown_numbers, numbers) << text.toStdString();
    }
    search->setText(QStringLiteral("warm"));
    // "warm" matches cycles 7 and 9 by their name. The label gives the lines shown out of all
    // lines, so a filter cannot be mistaken for a short list.
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("count_label"))->text(),
              QStringLiteral("2 of 3 cycles"));
}

// Columns sort by their values: numbers as numbers, durations by length.
TEST_F(CycleDataPageTest, ColumnsSortByTheirValues) {
    // The values are chosen so that sorting as text would fail: 9, 10, 100 would come out as 10,
    // 100, 9, and descending durations would start with 2:00:00 instead of 11:00:00.
    make(cycles, QStringLiteral("cycle_20170108_210000.csv"), 0, cycle_bytes("A", "10", "c", "d", 2));
    make(cycles, QStringLiteral("cycle_20170109_210000.csv"), 0, cycle_bytes("B", "9", "c", "d", 11));
    make(cycles, QStringLiteral("cycle_20170110_210000.csv"), 0, cycle_bytes("C", "100", "c", "d", 1));
    show_folders();
    const auto column_values = [this](CycleColumn column) {
        QStringList values;
        for (int r = 0; r < shown()->rowCount(); ++r) {
            values << cell(r, column);
        }
        return values;
    };
    view()->sortByColumn(int(CycleColumn::cycle_number), Qt::AscendingOrder);
    EXPECT_EQ(column_values(CycleColumn::cycle_number),
              (QStringList{QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("100")}));
    view()->sortByColumn(int(CycleColumn::duration), Qt::DescendingOrder);
    EXPECT_EQ(
        column_values(CycleColumn::duration),
        (QStringList{QStringLiteral("11:00:00"), QStringLiteral("2:00:00"), QStringLiteral("1:00:00")}));
}

// A cycle ending adds its line to the list as it is: the other lines, the selection and the sort
// stay, and files already read are not read again.
TEST_F(CycleDataPageTest, ARefreshAddsNewCyclesWithoutRebuildingTheList) {
    page.set_paths(cycles, graphs);  // the folder does not exist yet
    make(cycles, QStringLiteral("cycle_20170108_210000.csv"), 20, cycle_bytes("Warm", "7", "c", "d", 1, 8));
    make(cycles, QStringLiteral("cycle_20170109_210000.csv"), 10, cycle_bytes("Cold", "8", "c", "d", 1, 9));
    scanned([this] { button(QStringLiteral("Refresh list"))->click(); });
    ASSERT_EQ(shown()->rowCount(), 2);
    // Row 1 is the older cycle, number 7. The new line goes in above it, so a kept selection has
    // to move to row 2.
    select(1);
    // Both spies start after the first listing, so they see just the changes made by the refreshes
    // that follow.
    QSignalSpy reset(shown(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(shown(), &QAbstractItemModel::rowsInserted);

    make(cycles, QStringLiteral("cycle_20170110_210000_aborted.csv"), 0,
         cycle_bytes("Warm", "9", "c", "d", 1, 10));
    scanned([this] { page.refresh_table(); });

    // A reset would make the view drop its selection and rebuild every line.
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row; equal numbers mean a
    // single line.
    EXPECT_EQ(inserted[0][1].toInt(), inserted[0][2].toInt()) << "one line";
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20170110_210000_aborted.csv"),
                                    QStringLiteral("cycle_20170109_210000.csv"),
                                    QStringLiteral("cycle_20170108_210000.csv")}));
    // Compared by cycle number, since the row number itself has changed.
    EXPECT_EQ(cell(view()->currentIndex().row(), CycleColumn::cycle_number), QStringLiteral("7"));

    // A file gone loses its line; showing the page again lists the folder again.
    ASSERT_TRUE(QFile::remove(QDir(cycles).filePath(QStringLiteral("cycle_20170109_210000.csv"))));
    scanned([this] { page.show(); });
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20170110_210000_aborted.csv"),
                                    QStringLiteral("cycle_20170108_210000.csv")}));
}

// The Archived column follows the archive's last row against each cycle's last ledger row (its
// cycle file's or its report's), without reading any file again.
TEST_F(CycleDataPageTest, ArchivedFollowsTheArchiveWithoutReadingTheFolderAgain) {
    const QByteArray bytes = cycle_bytes("Warm", "1", "c", "d", 1);
    make_recorded(cycles, QStringLiteral("cycle_20170101_080000.csv"), bytes, 30);     // seq 1
    make_recorded(graphs, QStringLiteral("cycle_20170101_080000.pdf"), "%PDF a", 30);  // seq 2
    make_recorded(cycles, QStringLiteral("cycle_20170102_080000.csv"), bytes, 20);     // seq 3
    make(cycles, QStringLiteral("cycle_20170103_080000.csv"), 10, bytes);  // from before the ledger
    show_folders();
    const auto archived = [this] {
        QStringList states;
        for (int r = 0; r < shown()->rowCount(); ++r) {
            states << cell(r, CycleColumn::archived);
        }
        return states;
    };
    EXPECT_EQ(archived(), QStringList({"", "", ""})) << "no archive configured";

    // Both spies cover the steps below: no scan may end, and each change must stay within one
    // column.
    QSignalSpy scans(&page, &CycleDataPage::scan_finished);
    QSignalSpy changed(shown(), &QAbstractItemModel::dataChanged);
    page.set_archive_active(true);
    struct Step {
        qint64 archived_seq;
        QStringList states;  // newest cycle first
    };
    // The first cycle has ledger rows 1 and 2, so it counts as archived from 2 on; the second has
    // row 3 and needs 3. The third has no row at all, so no archive state changes its words.
    const Step steps[] = {
        {0, {"not in ledger", "waiting", "waiting"}},
        {1, {"not in ledger", "waiting", "waiting"}},  // its report is not archived yet
        {2, {"not in ledger", "waiting", "archived"}},
        {3, {"not in ledger", "archived", "archived"}},
    };
    for (const Step& step : steps) {
        // The ledger has three rows, so the waiting count is what remains: with rows up to 1
        // archived, 2 are waiting.
        page.show_archive_state(ArchiveLinkState{true, 3 - step.archived_seq, step.archived_seq, QString()});
        EXPECT_EQ(archived(), step.states) << step.archived_seq;
    }
    EXPECT_EQ(shown()->index(0, int(CycleColumn::archived)).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Only files in the ledger go to the archive: seal them first."));
    EXPECT_EQ(shown()->index(2, int(CycleColumn::archived)).data(Qt::ForegroundRole).value<QBrush>().color(),
              QColor(0x1b, 0x5e, 0x20));
    // dataChanged carries the top left and bottom right cells. Both must lie in the Archived
    // column, which shows that the other cells were left alone.
    for (const QList<QVariant>& change : changed) {
        EXPECT_EQ(change[0].toModelIndex().column(), int(CycleColumn::archived));
        EXPECT_EQ(change[1].toModelIndex().column(), int(CycleColumn::archived));
    }
    EXPECT_EQ(scans.count(), 0);

    // A search finds the cycles still to be archived.
    page.findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("not in"));
    // No check has been run, so Record status is blank and the words can match in the Archived
    // column alone.
    EXPECT_EQ(names(), QStringList({"cycle_20170103_080000.csv"}));
    page.findChild<QLineEdit*>(QStringLiteral("search"))->clear();

    // Switched off: blank again, and a state still queued from the link changes nothing.
    page.set_archive_active(false);
    // With the archive on, this state would mark both recorded cycles as archived, since it
    // reaches row 3.
    page.show_archive_state(ArchiveLinkState{true, 0, 3, QString()});
    EXPECT_EQ(archived(), QStringList({"", "", ""}));
}

// A cycle that ends is one new line, waiting until the archive holds its rows.
TEST_F(CycleDataPageTest, ACycleEndedIsAddedWaitingThenArchived) {
    const QByteArray bytes = cycle_bytes("Warm", "1", "c", "d", 1);
    make_recorded(cycles, QStringLiteral("cycle_20170101_080000.csv"), bytes, 30);
    show_folders();
    page.set_archive_active(true);
    page.show_archive_state(ArchiveLinkState{true, 0, 1, QString()});
    // The spies start with one line listed, so the ended cycle must account for the single
    // insertion.
    QSignalSpy inserted(shown(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(shown(), &QAbstractItemModel::modelReset);

    make_recorded(cycles, QStringLiteral("cycle_20170102_080000.csv"), bytes, 20);
    scanned([this] { page.refresh_table(); });
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    // The new cycle's file is ledger row 2, while the archive was last reported to hold rows up to
    // 1. That earlier state is applied to the new line without being sent again.
    EXPECT_EQ(cell(0, CycleColumn::archived), QStringLiteral("waiting"));
    EXPECT_EQ(cell(0, CycleColumn::archived, Qt::ToolTipRole),
              QStringLiteral("Ledger row 2; the archive holds the rows up to 1."));
    EXPECT_EQ(cell(1, CycleColumn::archived), QStringLiteral("archived"));

    // Its report entered later moves its last ledger row: found by the next listing, not read again.
    make_recorded(graphs, QStringLiteral("cycle_20170102_080000.pdf"), "%PDF b", 20);
    // The report is already row 3 of the ledger, but the page still knows row 2 as the cycle's
    // last. An archive that holds rows up to 2 therefore looks complete until the next listing.
    page.show_archive_state(ArchiveLinkState{true, 1, 2, QString()});
    EXPECT_EQ(cell(0, CycleColumn::archived), QStringLiteral("archived"));
    scanned([this] { page.refresh_table(); });
    // The listing has found row 3, which is above 2, so the cycle is waiting again.
    EXPECT_EQ(cell(0, CycleColumn::archived), QStringLiteral("waiting"));
    // Still the one insertion from before: the existing line was updated, not removed and added
    // anew.
    EXPECT_EQ(inserted.count(), 1);
}

#ifndef _WIN32
// Files and links to files are listed; a folder named like a cycle file or a report is not one.
TEST_F(CycleDataPageTest, TheListingTakesFilesAndLinksToFilesOnly) {
    const QString kept = env.path(QStringLiteral("kept.csv"));
    test::write_file(kept, cycle_bytes("Linked", "3", "c", "d", 1));
    make(cycles, QStringLiteral("cycle_20170108_210000.csv"), 0, cycle_bytes("Warm", "1", "c", "d", 1));
    // On Unix this makes a symbolic link under a cycle file's name, while its target lies outside
    // the cycles folder. On Windows QFile::link makes a .lnk shortcut, which this name does not
    // fit.
    ASSERT_TRUE(QFile::link(kept, QDir(cycles).filePath(QStringLiteral("cycle_20170109_210000.csv"))));
    ASSERT_TRUE(QDir(cycles).mkdir(QStringLiteral("cycle_20170110_210000.csv")));
    ASSERT_TRUE(QDir().mkpath(QDir(graphs).filePath(QStringLiteral("cycle_20170108_210000.pdf"))));
    show_folders();
    // The files are written within moments of each other, so sorting by name gives the rows a
    // fixed order.
    view()->sortByColumn(int(CycleColumn::file), Qt::AscendingOrder);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20170108_210000.csv"),
                                    QStringLiteral("cycle_20170109_210000.csv")}));
    // The name comes from the link's target, so the link was followed and the file read.
    EXPECT_EQ(cell(1, CycleColumn::cycle_name), QStringLiteral("Linked"));
    // The folder named like this cycle's report must not count as its PDF.
    EXPECT_EQ(cell(0, CycleColumn::report), QStringLiteral("—"));
}
#endif

// The scanner reads a file once per size and modification time.
TEST_F(CycleDataPageTest, TheScannerReusesWhatItReadWhileSizeAndTimeStay) {
    const QString path =
        make(cycles, QStringLiteral("cycle_20170108_210000.csv"), 100, cycle_bytes("Warm", "7", "c", "d", 1));
    // Read back from the disk, so that the rewrite below can restore the very time the scanner
    // saw, whatever precision the file system keeps.
    const QDateTime modified = QFileInfo(path).lastModified();
    CycleScanner scanner;
    QSignalSpy listed(&scanner, &CycleScanner::listed);
    // Takes the latest listing and gives its cycle name. If there is not exactly one row, it
    // returns the row count as text, so that a failed comparison shows what was listed.
    const auto cycle_name = [&listed] {
        const CycleListing rows = listed.takeLast()[1].value<CycleListing>();
        return rows->size() == 1 ? rows->front().facts.cycle_name
                                 : QStringLiteral("rows: %1").arg(rows->size());
    };
    // Writing changes the modification time, so the wanted time is set afterwards. "Warm" and
    // "Cold" have the same length, which keeps the file size equal.
    const auto rewrite = [&path](const char* name, const QDateTime& at) {
        test::write_file(path, cycle_bytes(name, "7", "c", "d", 1));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(at, QFileDevice::FileModificationTime));
    };
    // Called directly on this thread: the listing has been emitted when scan() returns, so no wait
    // is needed.
    scanner.scan(cycles, graphs, 1);
    scanner.scan(cycles, graphs, 2);  // read by the first scan
    EXPECT_EQ(cycle_name(), QStringLiteral("Warm"));

    rewrite("Cold", modified);  // same size and time: not read again
    scanner.scan(cycles, graphs, 3);
    // The old name, although the file now says "Cold": this is how the test sees that the content
    // was not read again.
    EXPECT_EQ(cycle_name(), QStringLiteral("Warm"));

    // The size is still the same, so the newer time alone must cause the new reading.
    rewrite("Cold", modified.addSecs(5));
    scanner.scan(cycles, graphs, 4);
    // Scanned twice so that the name compared comes from the scan after the new reading, which
    // shows that the remembered content was replaced.
    scanner.scan(cycles, graphs, 5);
    EXPECT_EQ(cycle_name(), QStringLiteral("Cold"));
}

TEST_F(CycleDataPageTest, VerifyShowsEachCyclesStatusAndLeavesTheWindowFree) {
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
    // This rewrite is not aged again, so the modification time becomes now and the file moves to
    // the top of the list.
    test::write_file(edited, "TYPE\r\nDATA,9\r\n");
    ASSERT_TRUE(QFile::remove(lost_report));
    ASSERT_TRUE(QFile::remove(lost_cycle));
    show_folders();
    EXPECT_EQ(cell(0, CycleColumn::record_status), QString()) << "no status before a check";

    QSignalSpy checked(&page, &CycleDataPage::records_checked);
    // The event loop has not run between this click and the checks that follow, so a result that
    // is ready early still cannot be shown.
    button(QStringLiteral("Verify records"))->click();
    // The click returns at once: the files are read on another thread and nothing is shown yet.
    EXPECT_TRUE(page.checking());
    EXPECT_FALSE(button(QStringLiteral("Verify records"))->isEnabled());
    // The page itself was not shown, so isVisible() would be false in either state; isHidden()
    // tells whether the bar itself is hidden.
    EXPECT_FALSE(page.findChild<QProgressBar*>()->isHidden());
    EXPECT_EQ(cell(0, CycleColumn::record_status), QString());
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
    EXPECT_TRUE(check_label().startsWith(QStringLiteral("Checked at ")));
    // The counts are of files, not cycles. Intact are both files of 1 January, the PDF of 2
    // January and the CSV of 3 January. One CSV was changed, a PDF and a CSV were removed, and one
    // old file is unlisted. Seven files were entered, hence 7 rows.
    EXPECT_TRUE(check_label().endsWith(
        QStringLiteral(": 4 intact, 1 changed, 2 missing, 1 not in ledger; ledger chain intact (7 rows).")))
        << check_label().toStdString();
    EXPECT_EQ(cell(0, CycleColumn::record_status, Qt::ToolTipRole),
              QStringLiteral("cycle_20240102_080000.csv: changed\ncycle_20240102_080000.pdf: intact"));
    // Older files could be sealed, but only the monitor recording here may write its ledger.
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled());
    // Sealing needs both this permission and files that are not in the ledger; the check has
    // already found one, so the button becomes enabled at once.
    page.set_sealing_allowed(true);
    EXPECT_TRUE(button(QStringLiteral("Seal existing files"))->isEnabled());

    // A refresh keeps the statuses; other folders forget them.
    scanned([this] { button(QStringLiteral("Refresh list"))->click(); });
    EXPECT_EQ(statuses().size(), 5);
    EXPECT_EQ(cell(2, CycleColumn::record_status), QStringLiteral("intact"));
    // The old results are cleared within the call, so the lines below need no wait for the new
    // scan.
    page.set_paths(env.path(QStringLiteral("other/cycles")), env.path(QStringLiteral("other/graphs")));
    EXPECT_EQ(check_label(), QString());
    EXPECT_EQ(shown()->rowCount(), 0);
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled());
}

TEST_F(CycleDataPageTest, ABrokenLedgerIsNamedUnderTheButtons) {
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\nDATA,1\r\n", 20);
    make_recorded(cycles, QStringLiteral("cycle_20240102_080000.csv"), "TYPE\r\nDATA,2\r\n", 10);
    QList<QByteArray> lines = test::read_file(ledger_path(cycles)).split('\n');
    // Index 0 is the header, so this exchanges the first two rows of the ledger. Splitting and
    // joining on the same character leaves every other byte as it was.
    lines.swapItemsAt(1, 2);
    test::write_file(ledger_path(cycles), lines.join('\n'));
    show_folders();

    run_check(QStringLiteral("Verify records"));

    EXPECT_TRUE(check_label().endsWith(QStringLiteral(
        "0 missing, 0 not in ledger; ledger chain broken.\n"
        "Ledger chain broken: row 1 (line 2) has sequence number 2: a row was removed or moved.")))
        << check_label().toStdString();
}

TEST_F(CycleDataPageTest, SealingAsksFirstThenEntersTheOlderFilesAndChecksAgain) {
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\nDATA,1\r\n", 10);
    make(cycles, QStringLiteral("cycle_20200101_080000.csv"), 30);
    make(graphs, QStringLiteral("cycle_20200101_080000.pdf"), 30);
    show_folders();
    page.set_sealing_allowed(true);
    run_check(QStringLiteral("Verify records"));
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("cycle_20240101_080000.csv: intact"),
                                       QStringLiteral("cycle_20200101_080000.csv: not in ledger")}));
    // Kept to compare after Cancel: the ledger must then be the same byte for byte.
    const QByteArray ledger = test::read_file(ledger_path(cycles));

    // Clicks the seal button, finds the question as a child of the page and presses the given
    // answer. This works because the click returns while the question is still open.
    const auto answer = [this](QMessageBox::StandardButton choice) {
        button(QStringLiteral("Seal existing files"))->click();
        auto* question = page.findChild<QMessageBox*>();
        ASSERT_NE(question, nullptr);
        // The count is of files: the old cycle file and its report.
        EXPECT_TRUE(question->text().startsWith(
            QStringLiteral("Enter 2 file(s) that are not in the ledger, as they are now?")));
        question->button(choice)->click();
    };
    answer(QMessageBox::Cancel);
    // Lets anything queued by the answer run first, so that a check wrongly started would be
    // noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.checking());
    EXPECT_EQ(test::read_file(ledger_path(cycles)), ledger);

    // Verify is not clicked again: sealing must start the new check by itself, and its signal is
    // awaited here.
    QSignalSpy checked(&page, &CycleDataPage::records_checked);
    answer(QMessageBox::Yes);
    ASSERT_TRUE(checked.wait(30000));

    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("cycle_20240101_080000.csv: intact"),
                                       QStringLiteral("cycle_20200101_080000.csv: intact")}));
    // The line says plainly "intact", while the tip keeps the difference between files entered
    // later and those recorded at the time.
    EXPECT_EQ(cell(1, CycleColumn::record_status, Qt::ToolTipRole),
              QStringLiteral("cycle_20200101_080000.csv: intact (sealed late)\n"
                             "cycle_20200101_080000.pdf: intact (sealed late)"));
    EXPECT_TRUE(check_label().startsWith(QStringLiteral("Files sealed: 2.\nChecked at ")));
    // One file recorded before and two sealed now give the 3 intact files and the 3 ledger rows.
    EXPECT_TRUE(check_label().endsWith(
        QStringLiteral(": 3 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain intact (3 rows).")));
    EXPECT_FALSE(button(QStringLiteral("Seal existing files"))->isEnabled()) << "nothing left to seal";
}

// A check whose result is still on its way when other folders are shown must not show it.
TEST_F(CycleDataPageTest, AResultStillOnItsWayWhenTheFoldersChangeIsDropped) {
    make_recorded(cycles, QStringLiteral("cycle_20240101_080000.csv"), "TYPE\r\n", 10);
    show_folders();
    QSignalSpy checked(&page, &CycleDataPage::records_checked);
    page.verify_records();
    // The check ends on its thread; its result waits in the event queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The folders change before the event loop runs again, so the finished result is still queued.
    // Should the check take longer than the pause, the expectations below stay the same.
    page.set_paths(env.path(QStringLiteral("other/cycles")), env.path(QStringLiteral("other/graphs")));
    // Delivers what was queued; the old result must be dropped at this point, without a signal and
    // without a text.
    QCoreApplication::processEvents();
    EXPECT_EQ(checked.count(), 0);
    EXPECT_FALSE(page.checking());
    EXPECT_EQ(check_label(), QString());
}

// Closing the window during a long check stops it instead of leaving a thread running.
TEST_F(CycleDataPageTest, APageClosedDuringACheckStopsIt) {
    // Sixteen files of 2 MiB make 32 MiB to read, so that the check is still under way when the
    // page is destroyed.
    const QByteArray block(2 * 1024 * 1024, 'x');
    for (int i = 0; i < 16; ++i) {
        // i + 10 runs from 10 to 25, which keeps two digits and so a valid day in January.
        make_recorded(cycles, QStringLiteral("cycle_202401%1_080000.csv").arg(i + 10), block, i);
    }
    // A page of its own, on the heap, so that the test decides when it is destroyed; the fixture's
    // page lives until the end of the test.
    auto closing = std::make_unique<CycleDataPage>();
    closing->set_paths(cycles, graphs);
    QSignalSpy checked(closing.get(), &CycleDataPage::records_checked);
    closing->verify_records();
    ASSERT_TRUE(closing->checking());
    // Destroying the page has to end the check's thread. The spy outlives the page and keeps its
    // count, so it can still be read afterwards.
    closing.reset();
    // A result left in the queue would be delivered now; it must neither reach the destroyed page
    // nor be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(checked.count(), 0);
}

}  // namespace
}  // namespace orvidane

#include "test_cycle_data_page.moc"
