#include "records/cycle_file_reader.h"
#include "report/graph_builder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs the declarations of windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

constexpr int ROWS = 100000;  // about 55 hours at one sample every 2 s

// Peak resident memory of the whole process so far.
double peak_rss_mib() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize / (1024.0 * 1024.0);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
#endif
}

// A finalized cycle file with events and 100,000 DATA rows, written row by row.
QString write_cycle_csv(const QString& dir) {
    const QString path = QDir(dir).filePath(QStringLiteral("cycle_20170108_210905.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write("TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\nEVENT,,,,08/01/2017,21:09:05,ETO begins\r\n");
    const QDateTime start(QDate(2017, 1, 8), QTime(21, 9, 11), Qt::UTC);
    for (int i = 0; i < ROWS; ++i) {
        const QDateTime at = start.addSecs(2LL * i);
        const double phase = static_cast<double>(i) / ROWS;
        file.write(
            QStringLiteral("DATA,%1,%2,%3,%4,%5,\r\n")
                .arg(37 + 15 * std::sin(phase * 3.14), 0, 'f', 1)
                .arg(40 + 30 * phase, 0, 'f', 1)
                .arg(-0.2 - 0.6 * std::sin(phase * 6.28), 0, 'f', 3)
                .arg(at.toString(QStringLiteral("dd/MM/yyyy")), at.toString(QStringLiteral("HH:mm:ss")))
                .toUtf8());
    }
    return path;
}

void BM_build_cycle_pdf_100k_rows(benchmark::State& state) {
    // Written once, and the memory high-water mark taken before the first build, so that the peak
    // counter shows what building adds to the process.
    static QTemporaryDir dir;
    static const QString csv = write_cycle_csv(dir.path());
    static const double rss_before_first_build = peak_rss_mib();
    const QString graphs = QDir(dir.path()).filePath(QStringLiteral("graphs"));
    const orvidane::CycleSummary summary = {{"cycle_name", "Warm Cycle"}, {"customer_name", "St. Mary"}};
    QString pdf;
    for (auto _ : state) {
        pdf = orvidane::build_cycle_pdf(csv, graphs, summary);
        benchmark::DoNotOptimize(pdf);
    }
    state.counters["pdf_KB"] = double(QFileInfo(pdf).size()) / 1000.0;
    state.counters["rss_before_MiB"] = rss_before_first_build;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_build_cycle_pdf_100k_rows)->Unit(benchmark::kMillisecond);

// The part of it that reads the cycle file: the bytes, their hash and the columns.
void BM_read_cycle_series_100k_rows(benchmark::State& state) {
    static QTemporaryDir dir;
    static const QString csv = write_cycle_csv(dir.path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvidane::read_cycle_series(csv));
    }
}
BENCHMARK(BM_read_cycle_series_100k_rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
