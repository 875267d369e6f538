#include "records/csv_cycle_logger.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// One DATA row with its write to the operating system, as the tracker does for every sample.
void BM_write_row(benchmark::State& state) {
    QTemporaryDir dir;
    orvidane::CycleCsvLogger logger(dir.path());
    logger.start_cycle();
    logger.note_state_line(QStringLiteral("STATE4_GAS_INJECTION"));
    orvidane::TelemetrySample sample{QDateTime(QDate(2017, 1, 8), QTime(21, 9, 11), Qt::UTC), -0.45, 37.0,
                                     47.12345};
    for (auto _ : state) {
        logger.write_row(sample);
        sample.pressure += 0.0001;
    }
    state.SetItemsProcessed(state.iterations());
    logger.finalize();
}
BENCHMARK(BM_write_row)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
