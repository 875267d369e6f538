// The GUI thread at the end of a 100,000-row cycle: the recorder finalizes the file, enters it in the
// ledger and has the report built. A timer on the GUI thread ticks every millisecond from the end
// line until the cycle's last finishing message; the worst gap between two ticks is the longest the
// window did not answer (counter worst_stall_ms). end_line_ms is the time spent in the call that
// takes the end line.

#include "device/device_line.h"
#include "monitor/cycle_recorder.h"
#include "settings/config.h"
#include "workflows/ledger_writers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvidane {
namespace {

constexpr int ROWS = 100000;  // about 55 hours at one sample every 2 s
constexpr int WAIT_MS = 60000;

const QString COMPLETE = QStringLiteral("Cycle complete — report PDF saved.");

QStringList telemetry_lines() {
    QStringList lines;
    lines.reserve(ROWS);
    const QDateTime start(QDate(2017, 1, 8), QTime(21, 9, 11), Qt::UTC);
    for (int i = 0; i < ROWS; ++i) {
        const QDateTime at = start.addSecs(2LL * i);
        const double phase = double(i) / ROWS;
        lines << QStringLiteral("# %1 %2 %3 %4 #")
                     .arg(37 + 15 * std::sin(phase * 3.14), 0, 'f', 1)
                     .arg(40 + 30 * phase, 0, 'f', 1)
                     .arg(-0.2 - 0.6 * std::sin(phase * 6.28), 0, 'f', 3)
                     .arg(at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    }
    return lines;
}

void BM_gui_thread_at_cycle_end_100k_rows(benchmark::State& state) {
    static const QStringList rows = telemetry_lines();
    QTemporaryDir root;
    AppConfig cfg;
    cfg.data_root = root.path();
    CycleRecorder recorder(
        cfg, std::make_shared<LedgerWriters>(), [] { return std::chrono::steady_clock::now(); },
        [] { return QDateTime::currentDateTime(); });
    bool complete = false;
    QObject::connect(&recorder, &CycleRecorder::message,
                     [&complete](const QString& text) { complete = complete || text == COMPLETE; });
    const DeviceLine end_line = classify_device_line(QStringLiteral("STATE7_CYCLE_COMPLETE"));
    double worst_ms = 0;
    double end_call_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recorder.begin_cycle();
        recorder.record(classify_device_line(QStringLiteral("CYCLE: Warm Cycle")));
        for (const QString& row : rows) {
            recorder.record(classify_device_line(row));
        }
        complete = false;
        state.ResumeTiming();

        QElapsedTimer clock;
        qint64 last = 0;
        qint64 worst = 0;
        QTimer ping;
        ping.setTimerType(Qt::PreciseTimer);
        ping.setInterval(1);
        QObject::connect(&ping, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        clock.start();
        ping.start();
        QTimer::singleShot(0, &recorder, [&] {
            QElapsedTimer call;
            call.start();
            recorder.record(end_line);
            end_call_ms = call.nsecsElapsed() / 1e6;
        });
        while (!complete && clock.elapsed() < WAIT_MS) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        worst = std::max(worst, clock.nsecsElapsed() - last);
        worst_ms = std::max(worst_ms, worst / 1e6);
    }
    state.counters["worst_stall_ms"] = worst_ms;
    state.counters["end_line_ms"] = end_call_ms;
    state.counters["completed"] = complete ? 1 : 0;
}
BENCHMARK(BM_gui_thread_at_cycle_end_100k_rows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvidane

int main(int argc, char** argv) {
    // The recorder keeps its list of cycle folders beside the settings: in a folder of the run's own.
    QTemporaryDir settings;
    qputenv("LOCALAPPDATA", settings.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
