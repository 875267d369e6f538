// The data page with 10,000 cycles (ORVIDANE_BENCH_CYCLES sets another count), a tab of a window already
// shown: how long the window stops answering while it opens the list, sorts it, searches it, refreshes it and
// verifies the records. A timer on the GUI thread ticks every 10 ms; the worst gap between two ticks is the
// longest the window did not answer (run under xvfb-run, or with QT_QPA_PLATFORM=offscreen). Reported as the
// counter worst_stall_ms, with gui_busy_ms: the most CPU time the GUI thread itself spent in one such
// gap (on a loaded machine the gap also holds the time other processes had the CPU).

#include "ui/cycle_data_page.h"
#include "ui/cycle_table_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>

namespace orvidane {
namespace {

// The number of cycle files: 10,000 unless the environment asks for another, for the scaling.
int cycle_count() {
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("ORVIDANE_BENCH_CYCLES", &ok);
    return ok && asked > 0 ? asked : 10000;
}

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
        for (int i = 0, count = cycle_count(); i < count; ++i) {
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

// CPU time of the calling thread, so that a gap can be told apart from a machine that is busy with
// other work.
qint64 thread_cpu_us() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto us = [](const FILETIME& t) {
        return ((qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10;
    };
    return us(kernel) + us(user);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
#endif
}

struct Stall {
    double worst_ms = 0;  // the longest gap between two turns of the event loop
    double busy_ms = 0;   // the most CPU time the GUI thread spent between two turns
};

// How the event loop turned while `step` ran and until `done` (or for `settle_ms` when no signal is
// awaited).
Stall worst_stall(const std::function<void()>& step, const std::function<bool()>& done, int settle_ms) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 last_cpu = thread_cpu_us();
    Stall stall;
    QTimer ping;
    ping.setInterval(10);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 cpu = thread_cpu_us();
        stall.worst_ms = std::max(stall.worst_ms, double(now - last));
        stall.busy_ms = std::max(stall.busy_ms, double(cpu - last_cpu) / 1000.0);
        last = now;
        last_cpu = cpu;
    });
    clock.start();
    ping.start();
    QTimer::singleShot(0, step);
    QElapsedTimer total;
    total.start();
    while ((done && !done() && total.elapsed() < WAIT_MS) || total.elapsed() < settle_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    stall.worst_ms = std::max(stall.worst_ms, double(clock.elapsed() - last));
    return stall;
}

// Both figures of the worst of several steps.
void keep_worst(Stall& worst, const Stall& step) {
    worst.worst_ms = std::max(worst.worst_ms, step.worst_ms);
    worst.busy_ms = std::max(worst.busy_ms, step.busy_ms);
}

void report(benchmark::State& state, const Stall& stall) {
    state.counters["worst_stall_ms"] = stall.worst_ms;
    state.counters["gui_busy_ms"] = stall.busy_ms;
}

// The page as the program has it: a tab of a window that is already up, open on another tab.
struct Page {
    QTabWidget window;
    CycleDataPage page;
    QTableView* view = page.findChild<QTableView*>();
    QLineEdit* search = page.findChild<QLineEdit*>(QStringLiteral("search"));
    Page() {
        window.addTab(new QLabel(QStringLiteral("Monitor")), QStringLiteral("Monitor"));
        window.addTab(&page, QStringLiteral("Data && reports"));
        window.resize(1366, 700);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qFatal("the window is not shown");
        }
    }
};

void open_and_wait(Page& p, bool* scanned) {
    QObject::connect(&p.page, &CycleDataPage::scan_finished, [scanned] { *scanned = true; });
    p.page.set_paths(data_root().cycles, data_root().graphs);
    p.window.setCurrentWidget(&p.page);
}

void BM_OpenTheList(benchmark::State& state) {
    for (auto _ : state) {
        Page p;
        bool scanned = false;
        report(state, worst_stall([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 100));
        state.counters["rows"] = p.view->model()->rowCount();
    }
}

void BM_SortEveryColumn(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    for (auto _ : state) {
        Stall worst;
        for (int column = 0; column < int(CycleColumn::count); ++column) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                keep_worst(worst, worst_stall([&] { p.view->sortByColumn(column, order); }, {}, 30));
            }
        }
        report(state, worst);
    }
}

void BM_SearchAsTyped(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    const QString typed = QStringLiteral("ward 3");
    for (auto _ : state) {
        Stall worst;
        for (int n = 1; n <= typed.size(); ++n) {
            keep_worst(worst, worst_stall([&] { p.search->setText(typed.left(n)); }, {}, 30));
        }
        state.counters["shown"] = p.view->model()->rowCount();
        keep_worst(worst, worst_stall([&] { p.search->clear(); }, {}, 30));
        report(state, worst);
    }
}

void BM_Refresh(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    QPushButton* refresh = nullptr;
    for (QPushButton* button : p.page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Refresh list")) {
            refresh = button;
        }
    }
    for (auto _ : state) {
        scanned = false;
        report(state, worst_stall([&] { refresh->click(); }, [&] { return scanned; }, 50));
    }
}

void BM_VerifyRecords(benchmark::State& state) {
    Page p;
    bool scanned = false;
    worst_stall([&] { open_and_wait(p, &scanned); }, [&] { return scanned; }, 0);
    bool checked = false;
    QObject::connect(&p.page, &CycleDataPage::records_checked, [&checked] { checked = true; });
    for (auto _ : state) {
        checked = false;
        report(state, worst_stall([&] { p.page.verify_records(); }, [&] { return checked; }, 50));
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
#ifndef _WIN32
    // With no display (./dev.sh bench on a server) the offscreen platform; under xvfb-run the real one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    orvidane::data_root();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
