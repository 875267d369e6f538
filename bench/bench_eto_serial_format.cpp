// The grammar's cost per received frame: what the serial path and the cycle tracker do with every
// line, over a mix like a running cycle's (mostly framed telemetry rows, some state and metadata).

#include "device/eto_serial_format.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

using namespace orvidane;

const QStringList kCycleMix = {
    "ETO begins",
    "CYCLE: Warm Cycle",
    "CYCLE NUMBER:1234",
    "DEPARTMENT: CSSD",
    "CUSTOMER NAME: St. Mary Hospital",
    "TEMP RH% PRESS TIME",
    "STATE1_BOILER_HEAT",
    "# 24.6  38.0  -0.012  08/01/2017  21:09:11 #",
    "# 31.2  40.5  -0.020  08/01/2017  21:09:13 #",
    "# 45.9  44.1   0.004  08/01/2017  21:09:15 #",
    "STATE2_VACUUM",
    "# 54.8  42.0  -0.843  08/01/2017  21:09:17 #",
    "# 54.9  41.7  -0.851  08/01/2017  21:09:19 #",
    "STATE3_RH_INJECTION",
    "# 55.0  62.0  -0.790  08/01/2017  21:09:21 #",
    "# 55.1  64.3  -0.781  08/01/2017  21:09:23 #",
    "STATE4_GAS_INJECTION",
    "# 54.8  62.0  -0.412  08/01/2017  21:09:25 #",
    "# 54.7  61.8  -0.409  08/01/2017  21:09:27 #",
    "# 54.9  61.9  -0.410  08/01/2017  21:09:29 #",
};

// Acceptance, device line, then the tracker's tests in its order, parsing the telemetry rows.
void grammar_path(const QString& frame) {
    if (!is_acceptable_serial_frame(frame)) return;
    const QString line = normalize_mcu_line(frame);
    if (is_eto_begins(line) || line_implies_cycle_complete(line)) {
        benchmark::DoNotOptimize(line);
        return;
    }
    if (const std::optional<TelemetrySample> sample = parse_eto_telemetry_row(line)) {
        benchmark::DoNotOptimize(pressure_raw_to_software_value(sample->pressure));
        benchmark::DoNotOptimize(sample->timestamp);
        return;
    }
    benchmark::DoNotOptimize(is_eto_column_header(line) || is_eto_abort(line) || is_eto_normal_end(line));
}

void set_frame_counters(benchmark::State& state, double frames_per_iteration) {
    const double frames = double(state.iterations()) * frames_per_iteration;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // The inverse rate: seconds per frame, printed with its prefix (e.g. "450ns").
    state.counters["time/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GrammarPathCycleMix(benchmark::State& state) {
    for (auto _ : state)
        for (const QString& frame : kCycleMix) grammar_path(frame);
    set_frame_counters(state, kCycleMix.size());
}
BENCHMARK(BM_GrammarPathCycleMix);

// Rows without a date take the PC's clock instead: the slower path, measured on its own.
void BM_GrammarPathRowWithoutDate(benchmark::State& state) {
    const QString frame = "37 47 -0.450 21:09:11";
    for (auto _ : state) grammar_path(frame);
    set_frame_counters(state, 1);
}
BENCHMARK(BM_GrammarPathRowWithoutDate);

// The serial console's pressure line for each telemetry row.
void BM_TelemetryPressureLog(benchmark::State& state) {
    const QString frame = "# 54.8  62.0  -0.412  08/01/2017  21:09:25 #";
    for (auto _ : state) benchmark::DoNotOptimize(telemetry_pressure_log(frame));
    set_frame_counters(state, 1);
}
BENCHMARK(BM_TelemetryPressureLog);

}  // namespace

BENCHMARK_MAIN();
