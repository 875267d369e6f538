// Photographs the data page with its Check and Release columns and the Release dialog of a cycle
// whose check failed, as it opens and filled in for an override, as PNG files in the given directory. The
// cycles and their ledger rows are made in a temporary data root by the program's own check and release. Run
// it under a display (xvfb-run), also with QT_SCALE_FACTOR=1.5 or QT_FONT_DPI=144.

#include "records/cycle_ledger.h"
#include "records/load_release.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "ui/cycle_data_page.h"
#include "ui/cycle_table_model.h"
#include "ui/release_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

using namespace orvidane;

QString write_cycle(const QString& cycles, const QString& name, const test::CycleSpec& spec) {
    const QString path = QDir(cycles).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(test::cycle_file_bytes(spec)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
    file.close();
    test::append_to_ledger(cycles, path);
    return path;
}

ReleaseRequest by_jane(ReleaseDecision decision, BiResult bi, const QString& comment = {}) {
    return {decision, bi, QStringLiteral("Jane Smith"), QStringLiteral("jsmith"), comment};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: release_shot OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    QTemporaryDir root;
    const QString cycles = root.filePath(QStringLiteral("cycles"));
    const QString graphs = root.filePath(QStringLiteral("graphs"));
    QDir().mkpath(cycles);
    const CycleProfiles warm = {test::warm_cycle_profile()};

    test::CycleSpec passing;
    test::CycleSpec short_exposure;
    short_exposure.exposure_seconds = 52 * 60;
    test::CycleSpec aborted;
    aborted.aeration = false;
    aborted.end_line = QStringLiteral("ABORT");
    const QString released = write_cycle(cycles, QStringLiteral("cycle_20240108_080000.csv"), passing);
    test::record_cycle_check(released, warm);
    test::record_release(released, warm, by_jane(ReleaseDecision::RELEASED, BiResult::PENDING));
    const QString rejected = write_cycle(cycles, QStringLiteral("cycle_20240109_080000.csv"), short_exposure);
    test::record_cycle_check(rejected, warm);
    test::record_release(rejected, warm, by_jane(ReleaseDecision::REJECTED, BiResult::FAIL));
    test::record_cycle_check(
        write_cycle(cycles, QStringLiteral("cycle_20240110_080000_aborted.csv"), aborted), warm);
    test::CycleSpec cold;
    cold.name = QStringLiteral("Cold Cycle");
    test::record_cycle_check(write_cycle(cycles, QStringLiteral("cycle_20240111_080000.csv"), cold), warm);
    const QString pending = write_cycle(cycles, QStringLiteral("cycle_20240112_080000.csv"), short_exposure);
    test::record_cycle_check(pending, warm);

    CycleDataPage page;
    page.resize(1100, 420);
    page.set_cycle_profiles(warm);
    QSignalSpy scanned(&page, &CycleDataPage::scan_finished);
    page.set_paths(cycles, graphs);
    page.show();
    const bool listed = scanned.wait(30000);
    // The cycle still waiting for a decision, whose check failed.
    auto* view = page.findChild<QTableView*>();
    const QAbstractItemModel* lines = view->model();
    for (int row = 0; row < lines->rowCount(); ++row) {
        if (lines->index(row, int(CycleColumn::file)).data().toString() == QFileInfo(pending).fileName()) {
            view->setCurrentIndex(lines->index(row, 0));
        }
    }
    QTest::qWait(200);  // the window system applies a resize a moment later
    page.grab().save(out.filePath(QStringLiteral("data-page.png")));

    page.release_selected();
    auto* dialog = page.findChild<ReleaseDialog*>();
    QSignalSpy looked(dialog, &ReleaseDialog::looked);
    const bool read = looked.wait(30000);
    QTest::qWait(200);  // the window system applies a resize a moment later
    // As it opens: nothing decided yet.
    dialog->grab().save(out.filePath(QStringLiteral("release-dialog-opened.png")));
    dialog->findChild<QLineEdit*>(QStringLiteral("by"))->setText(QStringLiteral("Jane Smith"));
    auto* decision = dialog->findChild<QComboBox*>(QStringLiteral("decision"));
    decision->setCurrentIndex(decision->findData(int(ReleaseDecision::RELEASED)));
    auto* bi = dialog->findChild<QComboBox*>(QStringLiteral("bi"));
    bi->setCurrentIndex(bi->findData(int(BiResult::PENDING)));
    QTest::qWait(200);  // the window system applies a resize a moment later
    // Without the comment the override needs: the dialog says so before OK.
    dialog->grab().save(out.filePath(QStringLiteral("release-dialog-refused.png")));
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("comment"))
        ->setPlainText(QStringLiteral("Exposure confirmed on the chart recorder; BI to follow."));
    QSignalSpy recorded(dialog, &ReleaseDialog::recorded);
    dialog->accept();
    const bool entered = recorded.wait(30000);
    QTest::qWait(200);  // the window system applies a resize a moment later
    page.grab().save(out.filePath(QStringLiteral("data-page-released.png")));

    std::printf("listed %s, dialog %s, decision %s\n", listed ? "yes" : "no", read ? "read" : "not read",
                entered ? "entered" : "not entered");
    return listed && read && entered ? 0 : 1;
}
