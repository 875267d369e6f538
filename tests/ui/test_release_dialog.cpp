// The Release dialog on real widgets, over a data root's cycle file and ledger: the rules it says,
// what it writes, and the data page line it updates.

#include "records/cycle_ledger.h"
#include "records/load_release.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "support/temp_env.h"
#include "ui/cycle_data_page.h"
#include "ui/cycle_table_model.h"
#include "ui/release_dialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

struct ReleaseDialogTest : ::testing::Test {
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("root/cycles"));
    QString graphs = env.path(QStringLiteral("root/graphs"));
    QString csv = QDir(cycles).filePath(QStringLiteral("cycle_20240108_210000.csv"));

    // A complete warm cycle, entered in the ledger as the monitor enters it.
    void record_cycle(const test::CycleSpec& spec = {}) {
        test::write_file(csv, test::cycle_file_bytes(spec));
        test::append_to_ledger(cycles, csv);
    }

    ReleaseService service() const { return ReleaseService(std::make_shared<LedgerWriter>(cycles), graphs); }

    int ledger_rows() const { return int(read_ledger(cycles).rows.size()); }

    template <typename W>
    static W* child(const QDialog& dialog, const char* name) {
        W* widget = dialog.findChild<W*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Fills the dialog's inputs.
    static void decide(const QDialog& dialog, ReleaseDecision decision, BiResult bi, const QString& by,
                       const QString& comment) {
        auto* decisions = child<QComboBox>(dialog, "decision");
        decisions->setCurrentIndex(decisions->findData(int(decision)));
        auto* results = child<QComboBox>(dialog, "bi");
        results->setCurrentIndex(results->findData(int(bi)));
        child<QLineEdit>(dialog, "by")->setText(by);
        child<QPlainTextEdit>(dialog, "comment")->setPlainText(comment);
    }

    static void press_ok(const QDialog& dialog) {
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
};

struct DialogCase {
    const char* name;
    bool profile;  // without one the check is NO PROFILE
    ReleaseDecision decision;
    BiResult bi;
    const char* by;
    const char* comment;
    const char* check;          // the check the dialog shows
    const char* override_note;  // empty: none shown
    const char* refusal;        // empty: the decision is entered
    const char* load;           // the load's state after an entered decision
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

struct ReleaseDialogRules : ReleaseDialogTest, ::testing::WithParamInterface<DialogCase> {};

TEST_P(ReleaseDialogRules, ShowTheCheckAndRefuseOrEnterTheDecision) {
    const DialogCase& c = GetParam();
    record_cycle();
    const CycleProfiles profiles = c.profile ? CycleProfiles{test::warm_cycle_profile()} : CycleProfiles{};
    ReleaseDialog dialog(csv, service(), profiles);
    QSignalSpy looked(&dialog, &ReleaseDialog::looked);
    QSignalSpy recorded(&dialog, &ReleaseDialog::recorded);
    QSignalSpy failed(&dialog, &ReleaseDialog::failed);
    dialog.show();
    ASSERT_TRUE(looked.wait(10000));
    EXPECT_TRUE(child<QLabel>(dialog, "check")->text().startsWith(QString::fromUtf8(c.check)))
        << child<QLabel>(dialog, "check")->text().toStdString();
    EXPECT_TRUE(child<QLabel>(dialog, "load_state")->text().startsWith(QStringLiteral("not decided")));

    decide(dialog, c.decision, c.bi, QString::fromUtf8(c.by), QString::fromUtf8(c.comment));
    auto* note = child<QLabel>(dialog, "override_note");
    EXPECT_EQ(note->isVisibleTo(&dialog) ? note->text() : QString(), QString::fromUtf8(c.override_note));
    auto* error = child<QLabel>(dialog, "error");
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    if (*c.refusal != '\0') {
        // Said while the decision is made, before OK, which waits for one the rules take.
        EXPECT_EQ(error->text(), QString::fromUtf8(c.refusal));
        EXPECT_TRUE(error->isVisibleTo(&dialog));
        EXPECT_FALSE(ok->isEnabled());
        press_ok(dialog);
        EXPECT_EQ(failed.count(), 0);
        EXPECT_EQ(ledger_rows(), 1) << "a refused decision writes nothing";
        EXPECT_FALSE(
            QFileInfo::exists(QDir(graphs).filePath(QStringLiteral("cycle_20240108_210000_release_2.pdf"))));
        EXPECT_TRUE(dialog.isVisible());
        return;
    }
    EXPECT_FALSE(error->isVisibleTo(&dialog)) << error->text().toStdString();
    press_ok(dialog);
    ASSERT_TRUE(recorded.wait(10000)) << error->text().toStdString();
    EXPECT_FALSE(dialog.isVisible());
    const auto release = recorded[0][0].value<ReleaseWithSlip>();
    EXPECT_EQ(release.recorded.state.text(), QString::fromUtf8(c.load));
    EXPECT_EQ(release.slip_path,
              QDir(graphs).filePath(QStringLiteral("cycle_20240108_210000_release_2.pdf")));
    EXPECT_TRUE(QFileInfo(release.slip_path).isFile());
    // The decision and its slip, each a row of its own.
    const QList<LedgerRow> rows = read_ledger(cycles).rows;
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].kind, LedgerKind::RELEASE);
    EXPECT_EQ(rows[1].sha256, rows[0].sha256);
    const std::optional<ReleaseEntry> entry = ReleaseEntry::from_row(rows[1]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->request.by, QString::fromUtf8(c.by).trimmed());
    EXPECT_EQ(entry->request.comment, QString::fromUtf8(c.comment));
    EXPECT_FALSE(entry->request.account.isEmpty()) << "the operating-system account is recorded";
    EXPECT_EQ(rows[2].kind, LedgerKind::REPORT);
    EXPECT_EQ(rows[2].file, QStringLiteral("cycle_20240108_210000_release_2.pdf"));
}

constexpr auto RELEASED = ReleaseDecision::RELEASED;
constexpr auto REJECTED = ReleaseDecision::REJECTED;
const char* const NO_PROFILE_NOTE =
    "The check is NO PROFILE: releasing the load overrides it. A comment saying why is required.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseDialogRules,
    ::testing::Values(
        DialogCase{"passed_and_released", true, RELEASED, BiResult::PENDING, "Jane Smith", "", "<b>PASS</b>",
                   "", "", "released, BI pending"},
        DialogCase{"a_name_is_required", true, RELEASED, BiResult::PENDING, "  ", "", "<b>PASS</b>", "",
                   "A decision needs the name of the person who makes it.", ""},
        // The refusal says what the override note would, and stands alone.
        DialogCase{"an_override_needs_a_comment", false, RELEASED, BiResult::PENDING, "Jane Smith", "",
                   "<b>NO PROFILE</b>", "",
                   "The check is NO PROFILE: releasing the load overrides it and needs a comment saying why.",
                   ""},
        DialogCase{"an_override_with_a_comment", false, RELEASED, BiResult::PASS, " Jane Smith ",
                   "Profile being validated", "<b>NO PROFILE</b>", NO_PROFILE_NOTE, "",
                   "released (override), BI pass"},
        DialogCase{"a_failed_indicator_is_never_released", true, RELEASED, BiResult::FAIL, "Jane Smith", "",
                   "<b>PASS</b>", "",
                   "The biological indicator failed: the load cannot be released. Record it as rejected.",
                   ""},
        DialogCase{"a_rejection_needs_no_comment", false, REJECTED, BiResult::FAIL, "Jane Smith", "",
                   "<b>NO PROFILE</b>", "", "", "rejected, BI fail"}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

TEST_F(ReleaseDialogTest, AFileChangedSinceItWasRecordedIsRefusedInTheDialogAndNothingIsWritten) {
    record_cycle();
    test::CycleSpec changed;
    changed.exposure_seconds = 7200;
    test::write_file(csv, test::cycle_file_bytes(changed));
    ReleaseDialog dialog(csv, service(), {test::warm_cycle_profile()});
    QSignalSpy looked(&dialog, &ReleaseDialog::looked);
    QSignalSpy failed(&dialog, &ReleaseDialog::failed);
    dialog.show();
    ASSERT_TRUE(looked.wait(10000));
    decide(dialog, RELEASED, BiResult::PASS, QStringLiteral("Jane Smith"), QString());
    press_ok(dialog);
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_EQ(
        child<QLabel>(dialog, "error")->text(),
        QStringLiteral("cycle_20240108_210000.csv is not the file the monitor recorded (ledger row 1 has "
                       "another SHA-256): its load cannot be decided on."));
    EXPECT_EQ(ledger_rows(), 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

// A screen shorter than the dialog (1366 x 768 at 150 %): the fields scroll, the refusal is scrolled
// into view, and the buttons stay where they can be pressed.
TEST_F(ReleaseDialogTest, OnAShortScreenTheRefusalIsScrolledIntoViewAndTheButtonsStay) {
    record_cycle();
    ReleaseDialog dialog(csv, service(), {});
    QSignalSpy looked(&dialog, &ReleaseDialog::looked);
    QSignalSpy failed(&dialog, &ReleaseDialog::failed);
    dialog.setMaximumHeight(dialog.sizeHint().height() / 2);
    dialog.show();
    ASSERT_TRUE(looked.wait(10000));
    decide(dialog, RELEASED, BiResult::PENDING, QStringLiteral("Jane Smith"), QString());
    QApplication::processEvents();

    auto* error = child<QLabel>(dialog, "error");
    EXPECT_FALSE(error->visibleRegion().isEmpty()) << "the refusal is scrolled into view";
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->visibleRegion().isEmpty());
    EXPECT_LE(ok->mapTo(&dialog, QPoint(0, ok->height())).y(), dialog.height());
}

// The dialog opens with nothing decided, the decision's field focused and its heading and check in
// view on a short screen; OK waits for a decision and the indicator's result.
TEST_F(ReleaseDialogTest, OpensUndecidedWithTheCheckInViewAndOkWaitsForBothChoices) {
    record_cycle();
    ReleaseDialog dialog(csv, service(), {test::warm_cycle_profile()});
    QSignalSpy looked(&dialog, &ReleaseDialog::looked);
    dialog.setMaximumHeight(dialog.sizeHint().height() / 2);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(looked.wait(10000));
    QApplication::processEvents();
    auto* decisions = child<QComboBox>(dialog, "decision");
    auto* results = child<QComboBox>(dialog, "bi");
    EXPECT_EQ(decisions->currentIndex(), -1);
    EXPECT_EQ(results->currentIndex(), -1);
    EXPECT_FALSE(child<QLabel>(dialog, "override_note")->isVisibleTo(&dialog)) << "no decision, no override";
    EXPECT_EQ(dialog.focusWidget(), decisions);
    EXPECT_FALSE(child<QLabel>(dialog, "check")->visibleRegion().isEmpty());
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    child<QLineEdit>(dialog, "by")->setText(QStringLiteral("Jane Smith"));
    EXPECT_FALSE(ok->isEnabled());
    decisions->setCurrentIndex(decisions->findData(int(RELEASED)));
    EXPECT_FALSE(ok->isEnabled()) << "the indicator's result is still to be chosen";
    results->setCurrentIndex(results->findData(int(BiResult::PASS)));
    EXPECT_TRUE(ok->isEnabled());
}

TEST_F(ReleaseDialogTest, TheDataPageReleasesTheSelectedCycleAndUpdatesItsLineWithoutAScan) {
    test::CycleSpec failing;
    failing.exposure_seconds = 52 * 60;
    record_cycle(failing);
    test::record_cycle_check(csv, {test::warm_cycle_profile()});
    CycleDataPage page;
    page.set_cycle_profiles({test::warm_cycle_profile()});
    QSignalSpy scanned(&page, &CycleDataPage::scan_finished);
    page.set_paths(cycles, graphs);
    ASSERT_TRUE(scanned.wait(30000));
    QAbstractItemModel* shown = page.findChild<QTableView*>()->model();
    const auto cell = [shown](CycleColumn column, int role = Qt::DisplayRole) {
        return shown->index(0, int(column)).data(role).toString();
    };
    ASSERT_EQ(shown->rowCount(), 1);
    EXPECT_EQ(cell(CycleColumn::check), QStringLiteral("FAIL"));
    EXPECT_EQ(cell(CycleColumn::check, Qt::ToolTipRole),
              QStringLiteral("FAIL: Exposure 52 min, profile needs 60 min"));
    EXPECT_EQ(cell(CycleColumn::release), QString());

    auto* release = page.findChild<QPushButton*>(QStringLiteral("release_button"));
    EXPECT_FALSE(release->isEnabled()) << "nothing selected";
    page.findChild<QTableView*>()->setCurrentIndex(shown->index(0, 0));
    ASSERT_TRUE(release->isEnabled());
    release->click();
    auto* dialog = page.findChild<ReleaseDialog*>();
    ASSERT_NE(dialog, nullptr);
    QSignalSpy looked(dialog, &ReleaseDialog::looked);
    QSignalSpy recorded(dialog, &ReleaseDialog::recorded);
    ASSERT_TRUE(looked.wait(10000));
    EXPECT_EQ(child<QLabel>(*dialog, "check")->text(),
              QStringLiteral("<b>FAIL</b><br>• Exposure 52 min, profile needs 60 min"));
    decide(*dialog, REJECTED, BiResult::PENDING, QStringLiteral("Jane Smith"),
           QStringLiteral("Exposure short"));
    scanned.clear();
    press_ok(*dialog);
    ASSERT_TRUE(recorded.wait(10000));

    EXPECT_EQ(cell(CycleColumn::release), QStringLiteral("rejected, BI pending"));
    EXPECT_EQ(cell(CycleColumn::check), QStringLiteral("FAIL"));
    EXPECT_EQ(shown->index(0, int(CycleColumn::release)).data(Qt::ForegroundRole).value<QBrush>().color(),
              QColor(0xb0, 0x00, 0x20));
    EXPECT_TRUE(
        cell(CycleColumn::release, Qt::ToolTipRole).contains(QStringLiteral("rejected by Jane Smith")));
    EXPECT_EQ(scanned.count(), 0);
    EXPECT_FALSE(page.scanning());
    const QString told = page.findChild<QLabel*>(QStringLiteral("check_label"))->text();
    EXPECT_EQ(told, QStringLiteral("cycle_20240108_210000.csv: load rejected, BI pending (ledger row 3). "
                                   "Release slip: %1")
                        .arg(QDir::toNativeSeparators(
                            QDir(graphs).filePath(QStringLiteral("cycle_20240108_210000_release_3.pdf")))));
}

}  // namespace
}  // namespace orvidane
