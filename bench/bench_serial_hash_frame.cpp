// Frame buffer throughput on a recorded board stream: two cycles with start-up notices, garbage
// bytes, half rows and non-ASCII text, as orvidane-mcu-sim's wifi and noise scenarios print them.

#include "serial/frame_buffer.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace orvidane {
namespace {

QByteArray recorded_stream() {
    QFile file(QStringLiteral(ORVIDANE_BENCH_DATA_DIR "/serial_stream_noise.bin"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    return file.readAll();
}

// Feeds the stream in reads of the given size, as the pump would hand them over.
void BM_FeedRecordedStream(benchmark::State& state) {
    const QByteArray stream = recorded_stream();
    const int chunk = int(state.range(0));
    std::vector<QByteArray> chunks;
    for (int at = 0; at < stream.size(); at += chunk) {
        chunks.push_back(stream.mid(at, chunk));
    }
    int64_t frames = 0;
    for (auto _ : state) {
        HashFrameBuffer buffer;
        for (const QByteArray& piece : chunks) {
            buffer.feed(piece);
        }
        while (buffer.try_pop_frame()) {
            ++frames;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedRecordedStream)->Arg(1)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvidane

BENCHMARK_MAIN();
