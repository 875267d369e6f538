#include "records/record_verifier.h"

#include "base/directory_entries.h"
#include "base/durable_file.h"
#include "base/sha256.h"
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
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "record_verifier")

const QString CYCLES = QStringLiteral("cycles");
const QString GRAPHS = QStringLiteral("graphs");

// What a records folder holds: its records (full paths) and every other entry.
struct FolderContents {
    QStringList records;
    QList<OtherEntry> others;
};

bool is_record_name(const QString& folder, const QString& name) {
    return folder == CYCLES ? is_finished_cycle_file(name) : name.endsWith(QLatin1String(".pdf"));
}

// Every entry of one records folder, each a record or accounted for. A folder that is not there
// holds nothing; one that cannot be listed is thrown.
FolderContents list_folder(const QString& dir, const QString& folder) {
    FolderContents contents;
    const QFileInfo info(dir);
    if (!info.exists() && !info.isSymLink()) {
        return contents;
    }
    const QString record_suffix = folder == CYCLES ? QStringLiteral(".csv") : QStringLiteral(".pdf");
    for (const DirectoryEntry& entry : list_directory(dir)) {
        if (folder == CYCLES && entry.name_is_text && entry.name == LEDGER_FILE_NAME) {
            continue;  // the ledger has a line of its own
        }
        const bool plain = entry.name_is_text && entry.type == DirectoryEntry::Type::FILE;
        if (plain && is_record_name(folder, entry.name)) {
            contents.records << QDir(dir).filePath(entry.name);
            continue;
        }
        OtherEntry other;
        other.folder = folder;
        other.shown_name = entry.shown_name;
        if (plain && folder == CYCLES && entry.name.endsWith(ACTIVE_CSV_SUFFIX)) {
            other.active = true;
        } else if (!entry.name_is_text) {
            other.uncheckable = true;
            other.what = QStringLiteral("its name is not valid text");
        } else {
            other.uncheckable = entry.name.endsWith(record_suffix, Qt::CaseInsensitive);
            other.what = other.uncheckable && entry.type == DirectoryEntry::Type::FILE
                             ? QStringLiteral("not named as a record")
                             : entry_type_text(entry.type);
        }
        contents.others << other;
    }
    return contents;
}

// Each ledgered file by its last row, in the order of those rows.
// Whether the file is still the one of its ledger row; `size` gets the bytes it holds.
RecordStatus check_file(const QString& path, const LedgerRow& row, qint64* size) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return RecordStatus::CHANGED;  // replaced by a link, which is never followed
    }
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

// Gives `work` every index below `count`, on as many threads as there are cores: with one, the hash
// and not the disk would set the pace on a solid-state disk. No index is handed out after `work` has
// answered false; true when that happened.
bool for_each_on_threads(int count, const std::function<bool(int)>& work) {
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    const auto run = [&] {
        for (int i = next++; i < count && !stop; i = next++) {
            if (!work(i)) {
                stop = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    const int threads = std::min(count, std::max(1, int(std::thread::hardware_concurrency())));
    for (int k = 1; k < threads; ++k) {
        helpers.emplace_back([&run] {
            set_current_thread_name("RecordCheck");
            run();
        });
    }
    run();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return stop;
}

// Adds each file's bytes to the ones done and tells `progress`, one call at a time.
class ProgressTally {
public:
    ProgressTally(const std::function<bool(qint64, qint64)>& progress, qint64 total)
        : progress_(progress), total_(total) {}
    bool add(qint64 bytes) {
        if (!progress_) {
            return true;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ += bytes;
        return progress_(done_, total_);
    }

private:
    const std::function<bool(qint64, qint64)>& progress_;
    const qint64 total_;
    std::mutex mutex_;
    qint64 done_ = 0;
};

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

int VerifyReport::uncheckable_count() const {
    return int(
        std::count_if(others.begin(), others.end(), [](const OtherEntry& e) { return e.uncheckable; }));
}

bool VerifyReport::ledger_missing() const {
    return !ledger.exists && !ledger_error && (!records.isEmpty() || uncheckable_count() > 0);
}

int VerifyReport::exit_code() const {
    if (ledger_error || ledger.chain_break || ledger_missing() || !folder_errors.isEmpty() ||
        uncheckable_count() > 0 || count(RecordStatus::CHANGED) > 0 || count(RecordStatus::MISSING) > 0) {
        return 1;
    }
    return count(RecordStatus::NOT_IN_LEDGER) > 0 ? 3 : 0;
}

QStringList VerifyReport::findings() const {
    QStringList out = folder_errors;
    if (ledger_missing()) {
        out << QStringLiteral("The ledger is missing: the records cannot be shown to be the ones recorded.");
    }
    if (ledger.torn_bytes > 0) {
        out << QStringLiteral(
                   "The ledger ends in a torn row of %1 bytes (a write cut short, or one under way).")
                   .arg(ledger.torn_bytes);
    }
    if (!ledger_error && ledger.chain_break) {
        out << QStringLiteral("Ledger chain broken: %1.").arg(*ledger.chain_break);
    }
    return out;
}

QString VerifyReport::summary() const {
    QString chain;
    if (ledger_error) {
        chain = QStringLiteral("ledger unreadable: %1").arg(*ledger_error);
    } else if (ledger_missing()) {
        chain = QStringLiteral("ledger missing");
    } else if (!ledger.exists) {
        chain = QStringLiteral("no ledger");
    } else if (ledger.chain_break) {
        chain = QStringLiteral("ledger chain broken");
    } else {
        chain = QStringLiteral("ledger chain intact (%1 rows)").arg(ledger.rows);
    }
    const int uncheckable = uncheckable_count();
    return QStringLiteral("%1 intact, %2 changed, %3 missing, %4 not in ledger%5; %6.")
        .arg(count(RecordStatus::INTACT))
        .arg(count(RecordStatus::CHANGED))
        .arg(count(RecordStatus::MISSING))
        .arg(count(RecordStatus::NOT_IN_LEDGER))
        .arg(uncheckable > 0 ? QStringLiteral(", %1 cannot be checked").arg(uncheckable) : QString())
        .arg(chain);
}

QStringList VerifyReport::lines() const {
    QStringList out;
    out << QStringLiteral("Ledger: %1").arg(QDir::toNativeSeparators(ledger_path));
    for (const RecordCheck& check : records) {
        out << QStringLiteral("%1: %2%3")
                   .arg(record_status_text(check.status), shown_file_name(check.file),
                        check.sealed_late ? QStringLiteral(" (sealed late)") : QString());
    }
    for (const OtherEntry& other : others) {
        const QString entry = other.folder + QLatin1Char('/') + other.shown_name;
        if (other.active) {
            out << QStringLiteral("being recorded: %1").arg(entry);
        } else {
            out << QStringLiteral("%1: %2 (%3)")
                       .arg(other.uncheckable ? QStringLiteral("cannot check")
                                              : QStringLiteral("not a record"),
                            entry, other.what);
        }
    }
    return out << findings() << summary();
}

bool is_finished_cycle_file(const QString& name) {
    return name.endsWith(QLatin1String(".csv")) && !name.endsWith(ACTIVE_CSV_SUFFIX) &&
           name != LEDGER_FILE_NAME;
}

QStringList record_files(const QString& cycles_dir, const QString& graphs_dir) {
    return list_folder(cycles_dir, CYCLES).records + list_folder(graphs_dir, GRAPHS).records;
}

std::optional<QString> data_root_problem(const QString& data_root) {
    const QString shown = QDir::toNativeSeparators(data_root);
    const QFileInfo info(data_root);
    if (!info.exists()) {
        return QStringLiteral("Data root %1 does not exist.").arg(shown);
    }
    if (!info.isDir()) {
        return QStringLiteral("Data root %1 is not a folder.").arg(shown);
    }
    try {
        list_directory(data_root);
    } catch (const FileSystemError& error) {
        return QStringLiteral("Data root %1 cannot be read: %2.").arg(shown, QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

VerifyReport verify_records(const QString& cycles_dir, const QString& graphs_dir,
                            const std::function<bool(qint64, qint64)>& progress) {
    VerifyReport report;
    report.ledger_path = ledger_path(cycles_dir);
    QList<LedgerRow> latest;
    try {
        latest = latest_ledger_rows(cycles_dir, {LedgerKind::CYCLE_FILE, LedgerKind::REPORT}, &report.ledger);
    } catch (const std::exception& error) {
        report.ledger_error = QString::fromUtf8(error.what());
    }

    QSet<QString> ledgered;
    qint64 total = 0;
    for (const LedgerRow& row : latest) {
        RecordCheck check;
        check.kind = row.kind;
        check.file = row.file;
        check.path = ledger_file_path(row, cycles_dir, graphs_dir);
        check.sealed_late = row.entry == LedgerEntry::SEALED_LATE;
        report.records << check;
        ledgered.insert(check.path);
        total += QFileInfo(check.path).size();
    }

    // Each file is read once.
    const int count = int(latest.size());
    std::vector<RecordStatus> statuses(size_t(count), RecordStatus::MISSING);
    ProgressTally tally(progress, total);
    report.stopped = for_each_on_threads(count, [&](int i) {
        qint64 size = 0;
        statuses[size_t(i)] = check_file(report.records[i].path, latest[i], &size);
        return tally.add(size);
    });
    for (int i = 0; i < count; ++i) {
        report.records[i].status = statuses[size_t(i)];
    }

    QStringList files;
    for (const auto& [dir, folder] :
         {std::make_pair(cycles_dir, CYCLES), std::make_pair(graphs_dir, GRAPHS)}) {
        try {
            FolderContents contents = list_folder(dir, folder);
            files << contents.records;
            report.others << contents.others;
        } catch (const FileSystemError& error) {
            report.folder_errors << QString::fromUtf8(error.what()) + QLatin1Char('.');
        }
    }
    for (const QString& path : qAsConst(files)) {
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

QList<LedgerFile> read_unsealed_records(const QString& cycles_dir, const QString& graphs_dir,
                                        const std::function<bool(qint64, qint64)>& progress) {
    QSet<QString> ledgered;
    for (const LedgerRow& row :
         latest_ledger_rows(cycles_dir, {LedgerKind::CYCLE_FILE, LedgerKind::REPORT})) {
        ledgered.insert(ledger_file_path(row, cycles_dir, graphs_dir));
    }
    QStringList unsealed;
    qint64 total = 0;
    for (const QString& path : record_files(cycles_dir, graphs_dir)) {
        if (!ledgered.contains(path)) {
            unsealed << path;
            total += QFileInfo(path).size();
        }
    }
    std::vector<std::optional<LedgerFile>> read(size_t(unsealed.size()));
    std::exception_ptr failure;
    std::mutex failure_mutex;
    ProgressTally tally(progress, total);
    for_each_on_threads(int(unsealed.size()), [&](int i) {
        try {
            read[size_t(i)] = read_for_ledger(unsealed[i]);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            failure = std::current_exception();
            return false;
        }
        return tally.add(read[size_t(i)]->size);
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    QList<LedgerFile> files;
    for (const std::optional<LedgerFile>& file : read) {
        if (file) {
            files << *file;
        }
    }
    return files;
}

}  // namespace orvidane
