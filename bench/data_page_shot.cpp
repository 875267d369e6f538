// Photographs the data page over a data root as a 1366 x 768 PNG: the folders listed, a search typed, and the
// archive holding the older part of the ledger. Files from before the ledger are sealed first, so
// that the Archived column has something to say. Run it under a display (xvfb-run), also with
// QT_SCALE_FACTOR=1.5 or QT_FONT_DPI=144.

#include "records/cycle_ledger.h"
#include "records/record_verifier.h"
#include "ui/cycle_data_page.h"
#include "workflows/ledger_writer.h"
#include "workflows/record_sealing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: data_page_shot CYCLES_DIR GRAPHS_DIR SEARCH OUTPUT.png\n");
        return 2;
    }
    const QString cycles = QString::fromLocal8Bit(argv[1]);
    const QString graphs = QString::fromLocal8Bit(argv[2]);
    if (!QFileInfo::exists(orvidane::ledger_path(cycles))) {
        orvidane::LedgerWriter writer(cycles);
        orvidane::seal_records(writer, graphs);
    }
    const qint64 rows = orvidane::read_ledger(cycles, {}).rows;

    orvidane::CycleDataPage page;
    bool scanned = false;
    QObject::connect(&page, &orvidane::CycleDataPage::scan_finished, [&scanned] { scanned = true; });
    page.set_paths(cycles, graphs);
    page.set_archive_active(true);
    page.show_archive_state(orvidane::ArchiveLinkState{true, rows / 10, rows - rows / 10, QString()});
    page.resize(1366, 768);
    page.show();
    QElapsedTimer waited;
    waited.start();
    while (!scanned && waited.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    page.findChild<QLineEdit*>(QStringLiteral("search"))->setText(QString::fromLocal8Bit(argv[3]));
    QApplication::processEvents();
    const bool saved = page.grab().save(QString::fromLocal8Bit(argv[4]));
    std::printf("%s, %lld ledger rows, %s\n", scanned ? "listed" : "timed out", rows,
                saved ? "saved" : "not saved");
    return scanned && saved ? 0 : 1;
}
