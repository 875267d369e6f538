#include "ui/cycle_scanner.h"

#include "records/cycle_ledger.h"
#include "report/graph_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <exception>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_scanner")

}  // namespace

CycleScanner::CycleScanner(QObject* parent) : QObject(parent) { qRegisterMetaType<std::vector<CycleRow>>(); }

void CycleScanner::read_facts(CycleRow& row) {
    try {
        row.facts = read_cycle_facts(row.csv_path);
        row.read_error.clear();
    } catch (const std::exception& error) {
        row.facts = CycleFacts{};
        row.facts.result = cycle_result_of(row.file_name);
        row.read_error = QString::fromUtf8(error.what());
        qCWarning(lc).noquote() << "Cycle file not read:" << row.read_error;
    }
    row.search_text = cycle_row_search_text(row);
    known_.insert(row.csv_path, Known{row.size, row.modified, row.facts, row.read_error, row.search_text});
}

void CycleScanner::read_loads(const QString& cycles_dir) {
    const QFileInfo ledger(ledger_path(cycles_dir));
    if (ledger.filePath() == ledger_path_ && ledger.size() == ledger_size_ &&
        ledger.lastModified() == ledger_modified_) {
        return;
    }
    ledger_path_ = ledger.filePath();
    ledger_size_ = ledger.size();
    ledger_modified_ = ledger.lastModified();
    try {
        loads_ = load_records(read_ledger(cycles_dir).rows);
    } catch (const std::exception& error) {
        loads_.clear();
        qCWarning(lc).noquote() << "Ledger not read:" << error.what();
    }
}

void CycleScanner::scan(const QString& cycles_dir, const QString& graphs_dir, quint64 generation) {
    const QFileInfoList files = QDir(cycles_dir).entryInfoList({QStringLiteral("*.csv")}, QDir::Files);
    read_loads(cycles_dir);
    std::vector<CycleRow> rows;
    rows.reserve(size_t(files.size()));
    std::vector<size_t> unread;
    QHash<QString, Known> still_there;
    const QSet<QString> reports = [&graphs_dir] {
        const QStringList names = QDir(graphs_dir).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    }();
    for (const QFileInfo& file : files) {
        if (!is_finished_cycle_file(file.fileName())) {
            continue;
        }
        CycleRow row;
        row.file_name = file.fileName();
        row.csv_path = file.filePath();
        row.pdf_path = cycle_report_path(graphs_dir, row.file_name);
        row.has_report = reports.contains(QFileInfo(row.pdf_path).fileName());
        row.size = file.size();
        row.modified = file.lastModified();
        row.load = loads_.value(row.file_name);
        const auto it = known_.constFind(row.csv_path);
        if (it != known_.constEnd() && it->size == row.size && it->modified == row.modified) {
            row.facts = it->facts;
            row.read_error = it->error;
            row.search_text = it->search_text;
            still_there.insert(row.csv_path, *it);
        } else {
            // Until read: what its name tells.
            row.facts.result = cycle_result_of(row.file_name);
            row.search_text = cycle_row_search_text(row);
            unread.push_back(rows.size());
        }
        rows.push_back(std::move(row));
    }
    // Forget files gone, so that the cache never outgrows the folder.
    known_ = std::move(still_there);
    emit listed(generation, rows);

    std::vector<CycleRow> batch;
    for (const size_t at : unread) {
        if (latest_ > generation) {
            return;
        }
        read_facts(rows[at]);
        batch.push_back(rows[at]);
        if (int(batch.size()) == BATCH) {
            emit read(generation, batch);
            batch.clear();
        }
    }
    if (!batch.empty()) {
        emit read(generation, batch);
    }
    emit finished(generation);
}

}  // namespace orvidane
