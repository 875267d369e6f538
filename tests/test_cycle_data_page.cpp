// The data and reports page on real widgets; the desktop's opening of files is caught by a URL
// handler for the file scheme, so nothing is started.

#include "support/temp_env.h"
#include "ui/cycle_data_page.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include <gtest/gtest.h>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

// Takes the place of the desktop's default applications while it lives.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;

public slots:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

// Collects the page's log lines.
class PageLog {
public:
    PageLog() {
        lines().clear();
        previous_ = qInstallMessageHandler(&PageLog::handle);
    }
    ~PageLog() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("cycle_data_page")) {
            lines() << text;
        }
    }
    QtMessageHandler previous_;
};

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
            if (b->text() == text) {
                return b;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    QPushButton* cell_button(int row, int column) const {
        return qobject_cast<QPushButton*>(table()->cellWidget(row, column));
    }
};

TEST_F(CycleDataPageTest, BeforeTheFoldersAreSetThePageIsEmpty) {
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("intro_label"))->text(),
              QStringLiteral("Open saved cycle logs (CSV) and generated reports (PDF). "
                             "Folders follow Settings → Data root."));
    EXPECT_EQ(path_label(), QString());
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(table()->columnCount(), 3);
    QStringList headers;
    for (int c = 0; c < 3; ++c) {
        headers << table()->horizontalHeaderItem(c)->text();
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Cycle"), QStringLiteral("CSV"), QStringLiteral("PDF")}));
}

TEST_F(CycleDataPageTest, ListsFinishedCyclesNewestFirstWithTheirReports) {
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

    cell_button(1, 1)->click();
    cell_button(1, 2)->click();
    EXPECT_EQ(opened.paths,
              (QStringList{QDir(cycles).filePath(QStringLiteral("cycle_20220101_080000.csv")),
                           QDir(graphs).filePath(QStringLiteral("cycle_20220101_080000.pdf"))}));
}

TEST_F(CycleDataPageTest, AVanishedFileIsLoggedAndNotOpened) {
    const QString csv = make(cycles, QStringLiteral("cycle_20240101_080000.csv"));
    const QString pdf = make(graphs, QStringLiteral("cycle_20240101_080000.pdf"));
    page.set_paths(cycles, graphs);
    ASSERT_TRUE(QFile::remove(csv));
    ASSERT_TRUE(QFile::remove(pdf));
    PageLog log;

    cell_button(0, 1)->click();
    cell_button(0, 2)->click();

    EXPECT_TRUE(opened.paths.isEmpty());
    EXPECT_EQ(PageLog::lines(), (QStringList{QStringLiteral("Cannot open (missing): %1").arg(csv),
                                             QStringLiteral("Cannot open (missing): %1").arg(pdf)}));
}

TEST_F(CycleDataPageTest, TheListIsASnapshotRebuiltOnRefreshAndOnShow) {
    page.set_paths(cycles, graphs);  // the folder does not exist yet
    EXPECT_EQ(table()->rowCount(), 0);
    make(cycles, QStringLiteral("cycle_20240101_080000.csv"));
    EXPECT_EQ(table()->rowCount(), 0);

    button(QStringLiteral("Refresh list"))->click();
    EXPECT_EQ(names(), QStringList{QStringLiteral("cycle_20240101_080000.csv")});

    make(cycles, QStringLiteral("cycle_20240102_080000.csv"));
    page.show();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("cycle_20240102_080000.csv"),
                                    QStringLiteral("cycle_20240101_080000.csv")}));
}

TEST_F(CycleDataPageTest, FolderButtonsCreateTheFolderAndOpenIt) {
    page.set_paths(cycles, graphs);
    button(QStringLiteral("Open cycles folder"))->click();
    button(QStringLiteral("Open graphs folder"))->click();
    EXPECT_TRUE(QFileInfo(cycles).isDir());
    EXPECT_TRUE(QFileInfo(graphs).isDir());
    EXPECT_EQ(opened.paths, (QStringList{cycles, graphs}));
}

}  // namespace
}  // namespace orvidane

#include "test_cycle_data_page.moc"
