// The data page with 10,000 cycles: how long the window stops answering while it opens the list,
// sorts it, searches it, refreshes it and verifies the records. A timer on the GUI thread ticks every
// 10 ms; the worst gap between two ticks is the longest the window did not answer (run under
// xvfb-run, or with QT_QPA_PLATFORM=offscreen). Reported as the counter worst_stall_ms.

#include "ui/cycle_data_page.h"
#include "ui/cycle_table_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace orvidane {
namespace {

constexpr int CYCLES = 10000;
constexpr int ROWS_PER_CYCLE = 120;
constexpr int WAIT_MS = 600000;

// The cycle files of a data root, written once for every benchmark.
struct DataRoot {
    QTemporaryDir dir;
    QString cycles = dir.filePath(QStringLiteral("cycles"));
    QString graphs = dir.filePath(QStringLiteral("graphs"));

    DataRoot() {
        QDir().mkpath(cycles);
        QDir().mkpath(graphs);
        const char* names[] = {"Warm 55", "Cold 37", "Short warm"};
        const char* customers[] = {"St Mary", "Riverside", "North Clinic", "Ward 3"};
        const char* endings[] = {"", "_aborted", "", "_error_", "", "_incomplete_", "", ""};
        const QDateTime first(QDate(2019, 1, 1), QTime(6, 0, 0));
        for (int i = 0; i < CYCLES; ++i) {
            const QDateTime start = first.addSecs(qint64(i) * 8 * 3600);
            QByteArray bytes = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
            const QByteArray date = start.toString(QStringLiteral("dd/MM/yyyy,HH:mm:ss")).toLatin1();
            bytes += "EVENT,,,," + date + ",CYCLE: " + names[i % 3] + "\r\n";
            bytes += "EVENT,,,," + date + ",Cycle Number: " + QByteArray::number(i + 1) + "\r\n";
            bytes += "EVENT,,,," + date + ",Customer Name: " + customers[i % 4] + "\r\n";
            bytes += "EVENT,,,," + date + ",Department: CSSD\r\n";
            for (int r = 0; r < ROWS_PER_CYCLE; ++r) {
                const QDateTime at = start.addSecs(r * 180);
                bytes += "DATA,37.5,48,-0.45," +
                         at.toString(QStringLiteral("dd/MM/yyyy,HH:mm:ss")).toLatin1() + ",\r\n";
            }
            const QString stem =
                QStringLiteral("cycle_%1").arg(start.toString(QStringLiteral("yyyyMMdd_HHmmss")));
            QFile file(QDir(cycles).filePath(stem + QLatin1String(endings[i % 8]) + QStringLiteral(".csv")));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                qFatal("cannot write the cycle files");
            }
            if (endings[i % 8][0] == '\0') {
                QFile report(QDir(graphs).filePath(stem + QStringLiteral(".pdf")));
                if (!report.open(QIODevice::WriteOnly) || report.write("%PDF-1.4\n") != 9) {
                    qFatal("cannot write the reports");
                }
            }
        }
    }
};

DataRoot& data_root() {
    static DataRoot root;
    return root;
}

// The longest the event loop went without turning while `step` ran and until `done` (or for
// `settle_ms` when no signal is awaited).
double worst_stall_ms(const std::function<void()>& step, const std::function<bool()>& done, int settle_ms) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ping;
    ping.setInterval(10);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    clock.start();
    ping.start();
    QTimer::singleShot(0, step);
    QElapsedTimer total;
    total.start();
    while ((done && !done() && total.elapsed() < WAIT_MS) || total.elapsed() < settle_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    worst = std::max(worst, clock.elapsed() - last);
    return double(worst);
}

struct Page {
    CycleDataPage page;
    QTableView* view = page.findChild<QTableView*>();
    QLineEdit* search = page.findChild<QLineEdit*>(QStringLiteral("search"));
    Page() { page.resize(1366, 700); }
};

void open_and_wait(Page& p, bool* scanned) {
    QObject::connect(&p.page, &CycleDataPage::scan_finished, [scanned] { *scanned = true; });
    p.page.set_paths(data_root().cycles, data_root().graphs);
    p.page.show();
}

void BM_OpenTheList(benchmark::State& state) {
    for (auto _ : state) {
        Page p;
        bool scanned = false;
        state.counters["worst_stall_ms"] =
            worst_stall_ms([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 100);
        state.counters["rows"] = p.view->model()->rowCount();
    }
}

void BM_SortEveryColumn(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall_ms([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    for (auto _ : state) {
        double worst = 0;
        for (int column = 0; column < int(CycleColumn::count); ++column) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                worst = std::max(worst, worst_stall_ms([&] { p.view->sortByColumn(column, order); }, {}, 30));
            }
        }
        state.counters["worst_stall_ms"] = worst;
    }
}

void BM_SearchAsTyped(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall_ms([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    const QString typed = QStringLiteral("ward 3");
    for (auto _ : state) {
        double worst = 0;
        for (int n = 1; n <= typed.size(); ++n) {
            worst = std::max(worst, worst_stall_ms([&] { p.search->setText(typed.left(n)); }, {}, 30));
        }
        state.counters["shown"] = p.view->model()->rowCount();
        worst = std::max(worst, worst_stall_ms([&] { p.search->clear(); }, {}, 30));
        state.counters["worst_stall_ms"] = worst;
    }
}

void BM_Refresh(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall_ms([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    QPushButton* refresh = nullptr;
    for (QPushButton* button : p.page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Refresh list")) {
            refresh = button;
        }
    }
    for (auto _ : state) {
        scanned = false;
        state.counters["worst_stall_ms"] =
            worst_stall_ms([&] { refresh->click(); }, [&] { return scanned; }, 50);
    }
}

void BM_VerifyRecords(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall_ms([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    bool checked = false;
    QObject::connect(&p.page, &CycleDataPage::records_checked, [&checked] { checked = true; });
    for (auto _ : state) {
        checked = false;
        state.counters["worst_stall_ms"] =
            worst_stall_ms([&] { p.page.verify_records(); }, [&] { return checked; }, 50);
    }
}

BENCHMARK(BM_OpenTheList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortEveryColumn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAsTyped)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvidane

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    orvidane::data_root();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
