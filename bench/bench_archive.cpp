// The department archive on a PostgreSQL server of the benchmark's own (initdb in a temporary
// directory, Unix socket, fsync on for every contender alike, as an archive runs):
// - from a cycle's end (its ledger row) to the record in the archive, with the publisher finding
//   the row at its next look at the ledger, and woken at once as the monitor can do;
// - upload throughput of the publisher against COPY FROM STDIN (FORMAT binary) of the same rows into a
//   table of the same columns and key, and against psql's \copy of the bytes in hex into a plain table;
// - a department of 20 sterilizers x 90 days x 4 cycles (CSV and PDF each): "all cycles of last
//   week, all sterilizers", with the ledger-time index and with index scans turned off.

#include "archive/archive_connection.h"
#include "archive/archive_publisher.h"
#include "archive/archive_schema.h"
#include "records/cycle_ledger.h"
#include "support/postgres_server.h"
#include "workflows/ledger_writer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace orvidane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Started by main before the benchmarks and stopped after them.
test::PostgresServer* the_server = nullptr;

test::PostgresServer& server() { return *the_server; }

QString new_archive() {
    const QString db = server().create_database();
    ArchiveConnection admin(server().url(db));
    init_archive_schema(admin);
    add_archive_sterilizer(admin, QStringLiteral("EO-1"), QLatin1String(test::PostgresServer::SUPERUSER));
    return db;
}

QByteArray file_bytes(int number, int size) {
    QByteArray bytes;
    bytes.reserve(size);
    quint32 state = quint32(number) * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        bytes.append(char('a' + (state >> 24) % 26));
    }
    return bytes;
}

QString write_cycle(const QString& cycles_dir, int number, int size) {
    QDir().mkpath(cycles_dir);
    const QString path =
        QDir(cycles_dir).filePath(QStringLiteral("cycle_%1.csv").arg(number, 5, 10, QLatin1Char('0')));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(file_bytes(number, size));
    return path;
}

bool wait_archived(const ArchivePublisher& publisher, qint64 seq) {
    const Clock::time_point give_up = Clock::now() + 120s;
    while (publisher.state().archived_seq < seq) {
        if (Clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A 400 kB cycle file (a few hours of telemetry) from its ledger row to the archive.
void BM_CycleEndToArchived(benchmark::State& state) {
    const bool woken = state.range(0) != 0;
    const QString db = new_archive();
    QTemporaryDir root;
    const QString cycles = root.filePath(QStringLiteral("cycles"));
    ArchivePublisher publisher(ArchivePublisherSettings{server().url(db), QStringLiteral("EO-1"), cycles,
                                                        root.filePath(QStringLiteral("graphs"))});
    publisher.start();
    int number = 0;
    for (auto _ : state) {
        const QString path = write_cycle(cycles, ++number, 400000);
        const Clock::time_point start = Clock::now();
        orvidane::LedgerWriter(cycles).enter_file(path);
        if (woken) {
            publisher.wake();
        }
        if (!wait_archived(publisher, number)) {
            state.SkipWithError("not archived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    publisher.stop();
}
BENCHMARK(BM_CycleEndToArchived)
    ->ArgName("woken")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int UPLOAD_FILES = 16;
constexpr int UPLOAD_FILE_SIZE = 4 << 20;

// 16 files of 4 MiB, ledgered beforehand, sent by the publisher into a new archive.
void BM_UploadPublisher(benchmark::State& state) {
    for (auto _ : state) {
        const QString db = new_archive();
        QTemporaryDir root;
        const QString cycles = root.filePath(QStringLiteral("cycles"));
        for (int i = 1; i <= UPLOAD_FILES; ++i) {
            orvidane::LedgerWriter(cycles).enter_file(write_cycle(cycles, i, UPLOAD_FILE_SIZE));
        }
        ArchivePublisher publisher(ArchivePublisherSettings{server().url(db), QStringLiteral("EO-1"), cycles,
                                                            root.filePath(QStringLiteral("graphs"))});
        const Clock::time_point start = Clock::now();
        publisher.start();
        if (!wait_archived(publisher, UPLOAD_FILES)) {
            state.SkipWithError("not archived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        publisher.stop();
    }
    state.SetBytesProcessed(state.iterations() * qint64(UPLOAD_FILES) * UPLOAD_FILE_SIZE);
}
BENCHMARK(BM_UploadPublisher)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The columns and key of archive.records, without its checks: what COPY loads into.
const char COPY_TABLE[] =
    "CREATE TABLE copy_records (sterilizer_id text NOT NULL, seq bigint NOT NULL, kind text NOT NULL, "
    "file_name text NOT NULL, size bigint NOT NULL, sha256 text NOT NULL, entry text NOT NULL, "
    "content bytea NOT NULL, utc_time text NOT NULL, prev_sha256 text NOT NULL, row_sha256 text NOT NULL, "
    "PRIMARY KEY (sterilizer_id, seq))";

void append_be(QByteArray& out, quint64 value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.append(char((value >> shift) & 0xFF));
    }
}

void append_field(QByteArray& out, const QByteArray& value) {
    append_be(out, quint64(value.size()), 4);
    out += value;
}

// The ledgered rows of the publisher's benchmark in COPY's binary format: the best any client does.
QByteArray copy_binary_rows() {
    QByteArray out("PGCOPY\n\xff\r\n\0", 11);
    append_be(out, 0, 4);  // flags
    append_be(out, 0, 4);  // header extension
    for (int i = 1; i <= UPLOAD_FILES; ++i) {
        const QByteArray content = file_bytes(i, UPLOAD_FILE_SIZE);
        const QByteArray hash(64, 'a');
        append_be(out, 11, 2);
        append_field(out, "EO-1");
        QByteArray seq;
        append_be(seq, quint64(i), 8);
        append_field(out, seq);
        append_field(out, "csv");
        append_field(out, QStringLiteral("cycle_%1.csv").arg(i, 5, 10, QLatin1Char('0')).toUtf8());
        QByteArray size;
        append_be(size, quint64(content.size()), 8);
        append_field(out, size);
        append_field(out, hash);
        append_field(out, "recorded");
        append_field(out, content);
        append_field(out, "2024-01-08T21:00:00Z");
        append_field(out, hash);
        append_field(out, hash);
    }
    append_be(out, 0xFFFF, 2);  // the end of the rows
    return out;
}

// The same rows with COPY ... FROM STDIN (FORMAT binary), through psql's \copy, into a table of
// the same columns and key on the same server.
void BM_UploadCopyBinary(benchmark::State& state) {
    QTemporaryDir root;
    const QString copy_file = root.filePath(QStringLiteral("copy.bin"));
    {
        QFile file(copy_file);
        file.open(QIODevice::WriteOnly);
        file.write(copy_binary_rows());
    }
    for (auto _ : state) {
        const QString db = server().create_database();
        server().psql(db, QString::fromLatin1(COPY_TABLE));
        QProcess process;
        const Clock::time_point start = Clock::now();
        process.start(QStringLiteral("psql"),
                      {"-X", "-q", "-d", server().url(db), "-c",
                       QStringLiteral("\\copy copy_records FROM '%1' (FORMAT binary)").arg(copy_file)});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError("psql \\copy failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * qint64(UPLOAD_FILES) * UPLOAD_FILE_SIZE);
}
BENCHMARK(BM_UploadCopyBinary)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same bytes with psql's \copy (bytea in hex) into a plain table of the same server.
void BM_UploadPsqlCopy(benchmark::State& state) {
    QTemporaryDir root;
    const QString copy_file = root.filePath(QStringLiteral("copy.txt"));
    {
        QFile file(copy_file);
        file.open(QIODevice::WriteOnly);
        for (int i = 1; i <= UPLOAD_FILES; ++i) {
            file.write(QByteArray::number(i) + "\t\\\\x" + file_bytes(i, UPLOAD_FILE_SIZE).toHex() + "\n");
        }
    }
    for (auto _ : state) {
        const QString db = server().create_database();
        server().psql(db, QStringLiteral("CREATE TABLE copy_target (seq bigint, content bytea)"));
        QProcess process;
        const Clock::time_point start = Clock::now();
        process.start(QStringLiteral("psql"),
                      {"-X", "-q", "-d", server().url(db), "-c",
                       QStringLiteral("\\copy copy_target FROM '%1'").arg(copy_file)});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError("psql \\copy failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * qint64(UPLOAD_FILES) * UPLOAD_FILE_SIZE);
}
BENCHMARK(BM_UploadPsqlCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 20 sterilizers, 90 days, 4 cycles a day, a CSV and a PDF record each (14,400 records of about
// 19 kB). Loaded in one statement with the arrival checks switched off: chains are not the point here.
const char LOAD_DEPARTMENT[] = R"SQL(
ALTER TABLE archive.records DISABLE TRIGGER records_check_new;
INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, content, utc_time,
                             prev_sha256, row_sha256)
SELECT 'EO-' || s, c * 2 + k + 1, CASE k WHEN 0 THEN 'csv' ELSE 'pdf' END,
       format('cycle_%s.%s', c, CASE k WHEN 0 THEN 'csv' ELSE 'pdf' END), octet_length(b),
       encode(sha256(b), 'hex'), 'recorded', b,
       to_char((now() - interval '90 days' + c * interval '6 hours') AT TIME ZONE 'UTC',
               'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
       repeat('0', 64), repeat('0', 64)
  FROM generate_series(1, 20) s, generate_series(0, 359) c, generate_series(0, 1) k,
       LATERAL (SELECT convert_to(repeat(md5(s || '-' || c || '-' || k), 600), 'UTF8') AS b) x;
ALTER TABLE archive.records ENABLE TRIGGER records_check_new;
ANALYZE archive.records;
)SQL";

const char LAST_WEEK[] =
    "SELECT sterilizer_id, seq, file_name, utc_time FROM archive.records "
    "WHERE kind = 'csv' AND utc_time >= $1 ORDER BY sterilizer_id, seq";

void BM_LastWeekAllSterilizers(benchmark::State& state) {
    static const QString db = [] {
        const QString name = new_archive();
        ArchiveConnection admin(server().url(name));
        admin.run_script(LOAD_DEPARTMENT);
        return name;
    }();
    ArchiveConnection archive(server().url(db));
    if (state.range(0) == 0) {
        archive.run_script("SET enable_indexscan = off; SET enable_bitmapscan = off");
    }
    const QString since = QDateTime::currentDateTimeUtc().addDays(-7).toString(Qt::ISODate);
    qint64 rows = 0;
    for (auto _ : state) {
        rows = archive.exec(LAST_WEEK, {SqlParam::text(since)}).rows();
    }
    state.counters["cycles"] = double(rows);
}
BENCHMARK(BM_LastWeekAllSterilizers)->ArgName("index")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvidane

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto server = std::make_unique<orvidane::test::PostgresServer>(true);
    if (!server->ok()) {
        return 1;
    }
    orvidane::the_server = server.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
