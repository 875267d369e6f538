// The live plot's costs: drawing a full batch, the GUI thread while a cycle runs at full speed, and
// the pump while it has nothing to send.
//
// BM_SetCurvesAndReplot hands the plot three curves of 8000 points and lets the event loop draw them,
// as a batch from the pump does. BM_GuiThreadDuringCycle runs the simulator's 6-hour cycle as fast as
// the link carries it through the real controller and pump and reports the GUI thread's processor
// time as a share of the wall time, with the plot (plot:1) and without it (plot:0) in the same run.
// BM_GuiThreadAtBoardRate does the same at the board's own pace for a fixed time. BM_IdlePump reports the
// processor time of a started pump whose buffer is empty.

#include "live_plot_rig.h"
#include "ui/live_plot_widget.h"
#include "ui/live_plot_worker.h"

#include <QApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <sys/resource.h>
#include <time.h>

namespace orvidane {
namespace {

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_SetCurvesAndReplot(benchmark::State& state) {
    const int n = LiveTelemetryPumpThread::MAX_POINTS;
    // A cycle's shapes over 6 hours: slow ramps with measurement jitter.
    QVector<double> times(n), pressures(n), temps(n), hums(n);
    for (int i = 0; i < n; ++i) {
        times[i] = i * 2.7;
        pressures[i] = 55.0 + 40.0 * std::sin(i / 900.0) + (i % 7) * 0.3;
        temps[i] = 22.0 + 33.0 * (1.0 - std::exp(-i / 800.0)) + (i % 5) * 0.2;
        hums[i] = 30.0 + 40.0 * std::sin(i / 2000.0) * std::sin(i / 2000.0) + (i % 3) * 0.5;
    }
    LivePlotWidget plot;
    plot.resize(900, 420);
    plot.show();
    QApplication::processEvents();
    int replots = 0;
    QObject::connect(plot.gl, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    // Every batch differs from the one before, as when a sample has arrived: an unchanged one is skipped.
    QVector<double> next_pressures = pressures;
    next_pressures.last() += 0.5;
    bool flip = false;
    for (auto _ : state) {
        plot.set_curves(times, flip ? next_pressures : pressures, temps, hums);
        flip = !flip;
        QApplication::processEvents();
    }
    state.counters["replots_per_batch"] = double(replots) / double(state.iterations());
}
BENCHMARK(BM_SetCurvesAndReplot)->Unit(benchmark::kMillisecond);

void BM_GuiThreadDuringCycle(benchmark::State& state) {
    const bool with_plot = state.range(0) != 0;
    for (auto _ : state) {
        LivePlotWidget plot;
        plot.resize(900, 420);
        plot.show();
        bench::SimulatedCycleRig rig(with_plot ? &plot : nullptr,
                                     {"--scenario", "complete", "--duration", "6h", "--speed", "1000000"});
        int replots = 0;
        QObject::connect(plot.gl, &QCustomPlot::afterReplot, [&replots] { ++replots; });
        const double cpu0 = thread_cpu_seconds();
        const double wall0 = wall_seconds();
        if (!rig.run(300000)) {
            state.SkipWithError("the cycle did not end");
            return;
        }
        const double wall = wall_seconds() - wall0;
        state.counters["gui_cpu_pct"] = 100.0 * (thread_cpu_seconds() - cpu0) / wall;
        state.counters["batches_per_s"] = rig.batches() / wall;
        state.counters["replots_per_s"] = replots / wall;
        state.counters["samples_per_s"] = rig.samples() / wall;
        state.counters["cycle_s"] = wall;
    }
}
BENCHMARK(BM_GuiThreadDuringCycle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The board's own pace, one row every 2 s: the GUI thread's processor time as a share of the wall
// time from the first batch on, with the plot (plot:1) and without it (plot:0).
void BM_GuiThreadAtBoardRate(benchmark::State& state) {
    const bool with_plot = state.range(0) != 0;
    constexpr int RUN_MS = 30000;
    for (auto _ : state) {
        LivePlotWidget plot;
        plot.resize(900, 420);
        plot.show();
        bench::SimulatedCycleRig rig(with_plot ? &plot : nullptr,
                                     {"--scenario", "complete", "--duration", "6h", "--speed", "1"});
        int replots = 0;
        QObject::connect(plot.gl, &QCustomPlot::afterReplot, [&replots] { ++replots; });
        double cpu0 = -1.0;
        double wall0 = 0.0;
        int replots0 = 0;
        int samples0 = 0;
        rig.run(RUN_MS, [&] {
            if (cpu0 < 0.0) {
                cpu0 = thread_cpu_seconds();
                wall0 = wall_seconds();
                replots0 = replots;
                samples0 = rig.samples();
            }
        });
        if (cpu0 < 0.0) {
            state.SkipWithError("no batch reached the plot");
            return;
        }
        const double wall = wall_seconds() - wall0;
        state.counters["gui_cpu_pct"] = 100.0 * (thread_cpu_seconds() - cpu0) / wall;
        state.counters["replots"] = replots - replots0;
        state.counters["new_rows"] = rig.samples() - samples0;
        state.counters["window_s"] = wall;
    }
}
BENCHMARK(BM_GuiThreadAtBoardRate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdlePump(benchmark::State& state) {
    for (auto _ : state) {
        LiveTelemetryPumpThread pump;
        pump.start();
        QThread::msleep(100);
        const double cpu0 = process_cpu_seconds();
        QThread::msleep(3000);
        state.counters["cpu_ms_per_s"] = 1000.0 * (process_cpu_seconds() - cpu0) / 3.0;
        pump.stop_pump();
        pump.wait();
    }
}
BENCHMARK(BM_IdlePump)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvidane

int main(int argc, char** argv) {
    // Drawing needs no display: the offscreen platform unless the caller chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
