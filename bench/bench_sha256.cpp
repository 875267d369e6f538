// The records' hash: SHA-256 of blocks in memory through libcrypto against Qt's portable one (the
// records used it before), and of a file read from the page cache.

#include "base/sha256.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    }
    return bytes;
}

void BM_sha256_libcrypto(benchmark::State& state) {
    const QByteArray block = pattern(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvidane::sha256_hex(block));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * block.size());
}
BENCHMARK(BM_sha256_libcrypto)->Arg(16 << 10)->Arg(1 << 20);

void BM_sha256_qt(benchmark::State& state) {
    const QByteArray block = pattern(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * block.size());
}
BENCHMARK(BM_sha256_qt)->Arg(16 << 10)->Arg(1 << 20);

// A 64 MiB cycle file, read in the module's blocks: the system's copy and the hash together.
void BM_file_sha256_cached(benchmark::State& state) {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = QDir(dir.path()).filePath(QStringLiteral("big.csv"));
        QFile file(p);
        if (file.open(QIODevice::WriteOnly)) {
            const QByteArray block = pattern(1 << 20);
            for (int i = 0; i < 64; ++i) {
                file.write(block);
            }
        }
        return p;
    }();
    qint64 size = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvidane::file_sha256(path, &size));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_file_sha256_cached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
