// Verifying 1 GiB of cycle files against their ledger, beside sha256sum reading the same files: from
// the page cache (the hashing alone) and with the files evicted from it first (what the disk gives).

#include "records/cycle_ledger.h"
#include "records/record_verifier.h"
#include "workflows/ledger_writer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 FILE_BYTES = 3 * 1024 * 1024;  // a long cycle's CSV
constexpr int FILE_COUNT = 342;                 // 1 GiB in all

struct Records {
    QTemporaryDir root;
    QString cycles = root.filePath(QStringLiteral("cycles"));
    QString graphs = root.filePath(QStringLiteral("graphs"));
    QStringList files;

    Records() {
        QDir().mkpath(cycles);
        QByteArray body = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
        for (int i = 0; body.size() < FILE_BYTES; ++i) {
            body += QStringLiteral("DATA,55.1,61.9,-0.412,08/01/2017,%1,\r\n").arg(i % 86400).toLatin1();
        }
        body.truncate(int(FILE_BYTES));
        for (int i = 0; i < FILE_COUNT; ++i) {
            const QString path = QDir(cycles).filePath(
                QStringLiteral("cycle_20240101_%1.csv").arg(i, 6, 10, QLatin1Char('0')));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(body + QByteArray::number(i)) < 0) {
                qFatal("cannot write %s", qPrintable(path));
            }
            file.close();
            orvidane::LedgerWriter(cycles).enter_file(path);
            files << path;
        }
    }

    qint64 bytes() const { return qint64(FILE_COUNT) * FILE_BYTES; }

    // Drops the files from the page cache (they are synced), so the next read comes from the disk.
    void evict() const {
        for (const QString& path : files) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
};

Records& records() {
    static Records instance;
    return instance;
}

// Times `pass` over every record, from the page cache or (argument 1) from the disk, in bytes a second.
template <typename Pass>
void time_passes(benchmark::State& state, Pass pass) {
    const bool cold = state.range(0) != 0;
    Records& r = records();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            r.evict();
            state.ResumeTiming();
        }
        pass(r);
    }
    state.SetBytesProcessed(state.iterations() * r.bytes());
}

void BM_verify_records(benchmark::State& state) {
    time_passes(state, [&state](const Records& r) {
        if (orvidane::verify_records(r.cycles, r.graphs).exit_code() != 0) {
            state.SkipWithError("records not intact");
        }
    });
}
BENCHMARK(BM_verify_records)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sha256sum(benchmark::State& state) {
    time_passes(state, [&state](const Records& r) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("sha256sum"), r.files);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("sha256sum failed");
        }
    });
}
BENCHMARK(BM_sha256sum)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
