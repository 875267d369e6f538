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

// What a records folder holds: its records (by name) and every other entry.
struct FolderContents {
    QStringList records;
    QList<OtherEntry> others;
};

// The paths of a folder's files, made as QDir::filePath makes them without a QDir for each.
class FolderPaths {
public:
    explicit FolderPaths(const QString& dir) : dir_(dir), prefix_(QDir(dir).path()) {
        if (!prefix_.isEmpty() && !prefix_.endsWith(QLatin1Char('/'))) {
            prefix_ += QLatin1Char('/');
        }
    }
    QString of(const QString& name) const {
        return QDir::isAbsolutePath(name) ? QDir(dir_).filePath(name) : prefix_ + name;
    }

private:
    QString dir_;
    QString prefix_;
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
            contents.records << entry.name;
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

// What the check needs of a file's last ledger row: the rest of the row is not kept, so that a
// ledger of many files is not held whole.
struct LedgeredFile {
    LedgerKind kind = LedgerKind::CYCLE_FILE;
    QString file;
    qint64 size = 0;
    QByteArray sha256;
    bool sealed_late = false;
    bool superseded = false;  // entered again by a later row
};

// Each ledgered cycle file and report by its last row, in the order of those rows.
std::vector<LedgeredFile> latest_ledgered_files(const QString& cycles_dir, LedgerSummary* summary) {
    std::vector<LedgeredFile> files;
    QHash<QString, size_t> cycle_files;
    QHash<QString, size_t> reports;
    *summary = read_ledger(cycles_dir, [&](const LedgerRow& row) {
        if (row.kind != LedgerKind::CYCLE_FILE && row.kind != LedgerKind::REPORT) {
            return true;
        }
        QHash<QString, size_t>& index = row.kind == LedgerKind::REPORT ? reports : cycle_files;
        const auto it = index.find(row.file);
        if (it != index.end()) {
            files[*it].superseded = true;
            *it = files.size();
        } else {
            index.insert(row.file, files.size());
        }
        files.push_back({row.kind, row.file, row.size, row.sha256, row.entry == LedgerEntry::SEALED_LATE});
        return true;
    });
    files.erase(
        std::remove_if(files.begin(), files.end(), [](const LedgeredFile& f) { return f.superseded; }),
        files.end());
    return files;
}

// Whether the file is still the one of its ledger row. It is opened straight away: looking at it
// first would cost as much as reading a small file.
RecordStatus check_file(const QString& path, const LedgeredFile& ledgered) {
    try {
        qint64 size = 0;
        const QByteArray sha256 = file_sha256(path, &size);
        return size == ledgered.size && sha256 == ledgered.sha256 ? RecordStatus::INTACT
                                                                  : RecordStatus::CHANGED;
    } catch (const FileSystemError& error) {
        const QFileInfo info(path);
        if (info.isSymLink()) {
            return RecordStatus::CHANGED;  // replaced by a link, which is never followed
        }
        if (!info.isFile()) {
            return RecordStatus::MISSING;
        }
        if (info.size() != ledgered.size) {
            return RecordStatus::CHANGED;  // another length is another content
        }
        // A file that cannot be read cannot show that it is the one recorded.
        qCWarning(lc).noquote() << error.what();
        return RecordStatus::MISSING;
    }
}

// Threads that check files at once. Past a few, the threads of one process queue for the kernel's
// locks on its table of open files and on the folder, and each small file costs more in all.
constexpr int MAX_THREADS = 4;

// Gives `work` every index below `count`, on as many threads as there are cores, up to MAX_THREADS:
// with one, the hash and not the disk would set the pace on a solid-state disk. No index is handed out after
// `work` has answered false; true when that happened.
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
    const int threads = std::min({count, MAX_THREADS, std::max(1, int(std::thread::hardware_concurrency()))});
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
    QStringList paths;
    for (const auto& [dir, folder] :
         {std::make_pair(cycles_dir, CYCLES), std::make_pair(graphs_dir, GRAPHS)}) {
        const FolderPaths in(dir);
        for (const QString& name : list_folder(dir, folder).records) {
            paths << in.of(name);
        }
    }
    return paths;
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
    std::vector<LedgeredFile> latest;
    try {
        latest = latest_ledgered_files(cycles_dir, &report.ledger);
    } catch (const std::exception& error) {
        report.ledger_error = QString::fromUtf8(error.what());
    }

    // The ledgered names of each folder.
    QSet<QString> ledgered_cycle_files;
    QSet<QString> ledgered_reports;
    const FolderPaths in_cycles(cycles_dir);
    const FolderPaths in_graphs(graphs_dir);
    qint64 total = 0;
    report.records.reserve(int(latest.size()));
    for (const LedgeredFile& file : latest) {
        const bool is_report = file.kind == LedgerKind::REPORT;
        RecordCheck check;
        check.kind = file.kind;
        check.file = file.file;
        check.path = (is_report ? in_graphs : in_cycles).of(file.file);
        check.sealed_late = file.sealed_late;
        report.records << check;
        (is_report ? ledgered_reports : ledgered_cycle_files).insert(file.file);
        total += file.size;  // as the ledger has it: the files are not looked at twice
    }

    // Each file is read once.
    const int count = int(latest.size());
    std::vector<RecordStatus> statuses(size_t(count), RecordStatus::MISSING);
    ProgressTally tally(progress, total);
    report.stopped = for_each_on_threads(count, [&](int i) {
        statuses[size_t(i)] = check_file(report.records.at(i).path, latest[size_t(i)]);
        return tally.add(latest[size_t(i)].size);
    });
    for (int i = 0; i < count; ++i) {
        report.records[i].status = statuses[size_t(i)];
    }
    latest = {};

    for (const auto& [dir, folder] :
         {std::make_pair(cycles_dir, CYCLES), std::make_pair(graphs_dir, GRAPHS)}) {
        const bool reports = folder == GRAPHS;
        const QSet<QString>& ledgered = reports ? ledgered_reports : ledgered_cycle_files;
        const FolderPaths in(dir);
        try {
            FolderContents contents = list_folder(dir, folder);
            report.others << contents.others;
            for (const QString& name : qAsConst(contents.records)) {
                if (!ledgered.contains(name)) {
                    RecordCheck check;
                    check.kind = reports ? LedgerKind::REPORT : LedgerKind::CYCLE_FILE;
                    check.file = name;
                    check.path = in.of(name);
                    report.records << check;
                }
            }
        } catch (const FileSystemError& error) {
            report.folder_errors << QString::fromUtf8(error.what()) + QLatin1Char('.');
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
