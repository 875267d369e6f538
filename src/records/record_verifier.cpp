#include "records/record_verifier.h"

#include "base/durable_file.h"
#include "base/thread_name.h"
#include "records/csv_cycle_logger.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "record_verifier")

// Where the file of a ledger row lives.
QString path_of(const LedgerRow& row, const QString& cycles_dir, const QString& graphs_dir) {
    return QDir(row.kind == LedgerKind::REPORT ? graphs_dir : cycles_dir).filePath(row.file);
}

QString key(LedgerKind kind, const QString& file) { return ledger_kind_text(kind) + QLatin1Char('/') + file; }

// Rows that stand for a file of their own; checks and releases are known by the chain alone.
QList<LedgerRow> file_rows(const QList<LedgerRow>& rows) {
    QList<LedgerRow> files;
    for (const LedgerRow& row : rows) {
        if (row.kind == LedgerKind::CYCLE_FILE || row.kind == LedgerKind::REPORT) {
            files << row;
        }
    }
    return files;
}

QStringList names(const QString& dir, const QString& pattern) {
    return QDir(dir).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
}

// Each ledgered file by its last row, in the order of those rows.
QList<LedgerRow> latest_rows(const QList<LedgerRow>& rows) {
    QHash<QString, int> last;
    for (int i = 0; i < rows.size(); ++i) {
        last.insert(key(rows[i].kind, rows[i].file), i);
    }
    QList<LedgerRow> latest;
    for (int i = 0; i < rows.size(); ++i) {
        if (last.value(key(rows[i].kind, rows[i].file)) == i) {
            latest << rows[i];
        }
    }
    return latest;
}

// Whether the file is still the one of its ledger row; `size` gets the bytes it holds.
RecordStatus check_file(const QString& path, const LedgerRow& row, qint64* size) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        return RecordStatus::MISSING;
    }
    *size = info.size();
    if (info.size() != row.size) {
        // Another length is another content: no need to read it.
        return RecordStatus::CHANGED;
    }
    try {
        return file_sha256(path) == row.sha256 ? RecordStatus::INTACT : RecordStatus::CHANGED;
    } catch (const FileSystemError& error) {
        // A file that cannot be read cannot show that it is the one recorded.
        qCWarning(lc).noquote() << error.what();
        return RecordStatus::MISSING;
    }
}

}  // namespace

QString record_status_text(RecordStatus status) {
    switch (status) {
        case RecordStatus::INTACT:
            return QStringLiteral("intact");
        case RecordStatus::CHANGED:
            return QStringLiteral("changed");
        case RecordStatus::MISSING:
            return QStringLiteral("missing");
        case RecordStatus::NOT_IN_LEDGER:
            return QStringLiteral("not in ledger");
    }
    return {};
}

int VerifyReport::count(RecordStatus status) const {
    return int(std::count_if(records.begin(), records.end(),
                             [status](const RecordCheck& check) { return check.status == status; }));
}

int VerifyReport::exit_code() const {
    if (ledger_error || ledger.chain_break || count(RecordStatus::CHANGED) > 0 ||
        count(RecordStatus::MISSING) > 0) {
        return 1;
    }
    return count(RecordStatus::NOT_IN_LEDGER) > 0 ? 3 : 0;
}

QStringList VerifyReport::ledger_findings() const {
    QStringList findings;
    if (ledger.torn_bytes > 0) {
        findings << QStringLiteral(
                        "The ledger ends in a torn row of %1 bytes (a write cut short, or one under way).")
                        .arg(ledger.torn_bytes);
    }
    if (!ledger_error && ledger.chain_break) {
        findings << QStringLiteral("Ledger chain broken: %1.").arg(*ledger.chain_break);
    }
    return findings;
}

QString VerifyReport::summary() const {
    QString chain;
    if (ledger_error) {
        chain = QStringLiteral("ledger unreadable: %1").arg(*ledger_error);
    } else if (!ledger.exists) {
        chain = QStringLiteral("no ledger");
    } else if (ledger.chain_break) {
        chain = QStringLiteral("ledger chain broken");
    } else {
        chain = QStringLiteral("ledger chain intact (%1 rows)").arg(ledger.rows.size());
    }
    return QStringLiteral("%1 intact, %2 changed, %3 missing, %4 not in ledger; %5.")
        .arg(count(RecordStatus::INTACT))
        .arg(count(RecordStatus::CHANGED))
        .arg(count(RecordStatus::MISSING))
        .arg(count(RecordStatus::NOT_IN_LEDGER))
        .arg(chain);
}

QStringList VerifyReport::lines() const {
    QStringList out;
    out << QStringLiteral("Ledger: %1").arg(QDir::toNativeSeparators(ledger_path));
    for (const RecordCheck& check : records) {
        out << QStringLiteral("%1: %2%3")
                   .arg(record_status_text(check.status), check.file,
                        check.sealed_late ? QStringLiteral(" (sealed late)") : QString());
    }
    return out << ledger_findings() << summary();
}

bool is_finished_cycle_file(const QString& name) {
    return name.endsWith(QLatin1String(".csv")) && !name.endsWith(ACTIVE_CSV_SUFFIX) &&
           name != LEDGER_FILE_NAME;
}

QStringList record_files(const QString& cycles_dir, const QString& graphs_dir) {
    QStringList files;
    for (const QString& name : names(cycles_dir, QStringLiteral("*.csv"))) {
        if (is_finished_cycle_file(name)) {
            files << QDir(cycles_dir).filePath(name);
        }
    }
    for (const QString& name : names(graphs_dir, QStringLiteral("*.pdf"))) {
        files << QDir(graphs_dir).filePath(name);
    }
    return files;
}

VerifyReport verify_records(const QString& cycles_dir, const QString& graphs_dir,
                            const std::function<bool(qint64, qint64)>& progress) {
    VerifyReport report;
    report.ledger_path = ledger_path(cycles_dir);
    try {
        report.ledger = read_ledger(cycles_dir);
    } catch (const std::exception& error) {
        report.ledger_error = QString::fromUtf8(error.what());
    }

    const QList<LedgerRow> latest = latest_rows(file_rows(report.ledger.rows));
    QSet<QString> ledgered;
    qint64 total = 0;
    for (const LedgerRow& row : latest) {
        RecordCheck check;
        check.kind = row.kind;
        check.file = row.file;
        check.path = path_of(row, cycles_dir, graphs_dir);
        check.sealed_late = row.entry == LedgerEntry::SEALED_LATE;
        report.records << check;
        ledgered.insert(check.path);
        total += QFileInfo(check.path).size();
    }

    // Files are checked on as many threads as there are cores: with one, the hash and not the disk
    // would set the pace on a solid-state disk. Each file is read once.
    const int count = int(latest.size());
    std::vector<RecordStatus> statuses(size_t(count), RecordStatus::MISSING);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex progress_mutex;
    qint64 done = 0;
    const auto check_files = [&] {
        for (int i = next++; i < count && !stop; i = next++) {
            qint64 size = 0;
            statuses[size_t(i)] = check_file(report.records[i].path, latest[i], &size);
            if (progress) {
                const std::lock_guard<std::mutex> lock(progress_mutex);
                done += size;
                if (!progress(done, total)) {
                    stop = true;
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    const int threads = std::min(count, std::max(1, int(std::thread::hardware_concurrency())));
    for (int k = 1; k < threads; ++k) {
        helpers.emplace_back([&check_files] {
            set_current_thread_name("RecordCheck");
            check_files();
        });
    }
    check_files();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    report.stopped = stop;
    for (int i = 0; i < count; ++i) {
        report.records[i].status = statuses[size_t(i)];
    }

    for (const QString& path : record_files(cycles_dir, graphs_dir)) {
        if (!ledgered.contains(path)) {
            RecordCheck check;
            check.kind = path.endsWith(QLatin1String(".pdf")) ? LedgerKind::REPORT : LedgerKind::CYCLE_FILE;
            check.file = QFileInfo(path).fileName();
            check.path = path;
            report.records << check;
        }
    }
    return report;
}

QList<LedgerRow> seal_records(const QString& cycles_dir, const QString& graphs_dir,
                              const std::function<bool(qint64, qint64)>& progress) {
    QSet<QString> ledgered;
    for (const LedgerRow& row : file_rows(read_ledger(cycles_dir).rows)) {
        ledgered.insert(path_of(row, cycles_dir, graphs_dir));
    }
    QStringList unsealed;
    qint64 total = 0;
    for (const QString& path : record_files(cycles_dir, graphs_dir)) {
        if (!ledgered.contains(path)) {
            unsealed << path;
            total += QFileInfo(path).size();
        }
    }
    QList<LedgerRow> sealed;
    qint64 done = 0;
    for (const QString& path : qAsConst(unsealed)) {
        sealed << append_to_ledger(cycles_dir, path, LedgerEntry::SEALED_LATE);
        done += sealed.last().size;
        if (progress && !progress(done, total)) {
            break;
        }
    }
    return sealed;
}

}  // namespace orvidane
