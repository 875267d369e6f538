/*
 * Lists the finished cycle files of a folder, joins them with their ledger rows and reports, and
 * reads the facts of new or changed files. One scan emits `listed` with what the cache already
 * knows, then one `read` for each batch, then `finished`. The cache, the ledger maps and the last
 * listing have no lock, so scans must run one after another on one thread; `latest_` is atomic
 * because it is set from others. Helper threads live within a batch and are joined before its rows
 * are cached or emitted.
 */
#include "ui/cycle_scanner.h"

#include "base/directory_entries.h"
#include "base/durable_file.h"
#include "base/file_stamp.h"
#include "base/thread_name.h"
#include "records/cycle_ledger.h"
#include "report/graph_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_scanner")

// Threads that read cycle files at once: past a few, the disk and the scanner's own work set the pace.
constexpr int MAX_READ_THREADS = 4;

// A file that cannot be read still counts as read: it gets empty facts, a result judged by its
// name, and the error text. It is cached like the others, so it is tried again only once its size
// or time changes. Indexing comes last because it works from the facts.
void read_facts(CycleRow& row) {
    try {
        row.facts = read_cycle_facts(row.csv_path);
        row.read_error.clear();
    } catch (const std::exception& error) {
        row.facts = CycleFacts{};
        row.facts.result = cycle_result_of(row.file_name);
        row.read_error = QString::fromUtf8(error.what());
        qCWarning(lc).noquote() << "Cycle file not read:" << row.read_error;
    }
    row.unread = false;
    index_cycle_row(row);
}

// Reads the facts of `rows` on a few threads: the files are small, and opening and parsing each
// costs more than reading it.
void read_facts_on_threads(std::vector<CycleRow*>& rows) {
    // Each `next++` hands out one index to one thread, so no two threads write to the same row and
    // a slow file holds up only its own thread.
    std::atomic<size_t> next{0};
    const auto run = [&rows, &next] {
        for (size_t i = next++; i < rows.size(); i = next++) {
            read_facts(*rows[i]);
        }
    };
    // hardware_concurrency may return 0, which the clamp turns into 1. The calling thread reads
    // too, so 4 threads mean 3 helpers, and 2 rows at most one.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, MAX_READ_THREADS);
    std::vector<std::thread> helpers;
    for (int k = 1; k < threads && size_t(k) < rows.size(); ++k) {
        helpers.emplace_back([&run] {
            set_current_thread_name("CycleScanRead");
            run();
        });
    }
    run();
    // The helpers use `next` and `run` on this stack, so they must end before this function
    // returns.
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// The folder's entries by name; none when it cannot be listed (not made yet). The listing takes each
// entry's type from the directory itself: QDir's listing costs more than the files' reading.
QList<DirectoryEntry> entries_of(const QString& dir) {
    try {
        return list_directory(dir);
    } catch (const FileSystemError&) {
        return {};
    }
}

// A file, or a link that leads to one, as QDir::Files lists them.
bool is_file(const DirectoryEntry& entry, const QString& path) {
    return entry.type == DirectoryEntry::Type::FILE ||
           (entry.type == DirectoryEntry::Type::LINK && QFileInfo(path).isFile());
}

// What QDir::filePath puts before a name in `dir`.
QString folder_prefix(const QString& dir) {
    QString prefix = QDir(dir).path();
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    return prefix;
}

}  // namespace

CycleScanner::CycleScanner(QObject* parent) : QObject(parent) {
    qRegisterMetaType<std::vector<CycleRow>>();
    qRegisterMetaType<CycleListing>();
}

void CycleScanner::read_ledger_once(const QString& cycles_dir) {
    const QString path = ledger_path(cycles_dir);
    const QFileInfo info(path);
    const qint64 size = info.exists() ? info.size() : -1;
    if (path == ledger_path_ && size == ledger_size_ && info.lastModified() == ledger_modified_) {
        return;
    }
    // The stamp is kept from before the reading: rows added meanwhile make the next stamp differ,
    // and the ledger is read again. A ledger that fails to read is likewise not retried until it
    // changes.
    ledger_path_ = path;
    ledger_size_ = size;
    ledger_modified_ = info.lastModified();
    ledger_seqs_.clear();
    loads_.clear();
    try {
        LoadRecordReader loads;
        read_ledger(cycles_dir, [this, &loads](const LedgerRow& row) {
            // The cycle's own files; a file entered again (sealed after a change) is archived with
            // its last row.
            if (row.kind == LedgerKind::CYCLE_FILE || row.kind == LedgerKind::REPORT) {
                ledger_seqs_.insert(ledger_kind_text(row.kind) + QLatin1Char('/') + row.file, row.seq);
            }
            loads.take(row);
            return true;
        });
        loads_ = loads.records();
    } catch (const std::exception& error) {
        qCWarning(lc).noquote() << "Ledger not read:" << error.what();
    }
}

void CycleScanner::scan(const QString& cycles_dir, const QString& graphs_dir, quint64 generation) {
    const QList<DirectoryEntry> entries = entries_of(cycles_dir);
    read_ledger_once(cycles_dir);
    std::vector<CycleRow> rows;
    rows.reserve(size_t(entries.size()));
    std::vector<size_t> unread;
    QHash<QString, CycleRow> still_there;
    const QSet<QString> reports = [&graphs_dir] {
        QSet<QString> names;
        const QString in_graphs = folder_prefix(graphs_dir);
        for (const DirectoryEntry& entry : entries_of(graphs_dir)) {
            if (entry.name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) &&
                is_file(entry, in_graphs + entry.name)) {
                names.insert(entry.name);
            }
        }
        return names;
    }();
    const QString in_cycles = folder_prefix(cycles_dir);
    for (const DirectoryEntry& entry : entries) {
        const QString path = in_cycles + entry.name;
        if (!is_finished_cycle_file(entry.name) || !is_file(entry, path)) {
            continue;
        }
        CycleRow row;
        row.file_name = entry.name;
        row.csv_path = path;
        row.pdf_path = cycle_report_path(graphs_dir, row.file_name);
        const QString report_name = row.pdf_path.mid(row.pdf_path.lastIndexOf(QLatin1Char('/')) + 1);
        row.has_report = reports.contains(report_name);
        const std::optional<FileStamp> stamp = file_stamp(row.csv_path);
        if (!stamp) {
            continue;  // gone since the folder was listed
        }
        row.size = stamp->size;
        row.modified_ms = stamp->modified_ms;
        // The later of the two ledger rows counts, so a cycle is archived once both files are:
        // with the CSV at row 12 and the PDF at row 15, this is 15. A file without a row gives 0,
        // and 0 for both means not in the ledger.
        row.ledger_seq = std::max(ledger_seqs_.value(QStringLiteral("csv/") + row.file_name),
                                  ledger_seqs_.value(QStringLiteral("pdf/") + report_name));
        row.load = loads_.value(row.file_name);
        const auto it = known_.constFind(row.csv_path);
        if (it != known_.constEnd() && it->size == row.size && it->modified_ms == row.modified_ms) {
            // What comes from the file's content is taken from the cache; the report flag, ledger
            // row and load above are fresh in each scan. A field added to index_cycle_row has to
            // be copied here too.
            row.facts = it->facts;
            row.read_error = it->read_error;
            row.search_text = it->search_text;
            row.started_key = it->started_key;
            row.duration_s = it->duration_s;
            row.cycle_name_key = it->cycle_name_key;
            row.customer_key = it->customer_key;
            row.department_key = it->department_key;
            row.cycle_number_key = it->cycle_number_key;
            row.cycle_number_value = it->cycle_number_value;
            still_there.insert(row.csv_path, *it);
        } else {
            row.unread = true;
            unread.push_back(rows.size());
        }
        rows.push_back(std::move(row));
    }
    // Forget files gone, so that the cache never outgrows the folder.
    known_ = std::move(still_there);
    // The listing is a copy of its own, because the batches below go on writing to `rows` while
    // the receiver may be reading the listing.
    last_listing_ = std::make_shared<const std::vector<CycleRow>>(rows);
    emit listed(generation, last_listing_);

    for (size_t first = 0; first < unread.size(); first += size_t(BATCH)) {
        // A superseded scan ends without `finished`. Batches already read stay in the cache, and
        // the next scan finds the remaining files unread.
        if (latest_ > generation) {
            return;
        }
        std::vector<CycleRow*> reading;
        for (size_t i = first; i < std::min(unread.size(), first + size_t(BATCH)); ++i) {
            reading.push_back(&rows[unread[i]]);
        }
        read_facts_on_threads(reading);
        std::vector<CycleRow> batch;
        batch.reserve(reading.size());
        for (const CycleRow* row : reading) {
            known_.insert(row->csv_path, *row);
            batch.push_back(*row);
        }
        emit read(generation, batch);
    }
    emit finished(generation);
}

}  // namespace orvidane
