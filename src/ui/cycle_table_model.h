#pragma once

#include "records/cycle_file_reader.h"
#include "records/load_release.h"
#include "records/record_verifier.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvidane {

// Whether a cycle's files are in the department archive.
enum class ArchiveState {
    unknown,        // no archive configured: nothing is shown
    not_in_ledger,  // only ledger rows are archived: it must be sealed first
    waiting,
    archived
};

// One cycle of the data page: its files and what its file and the last record check say.
struct CycleRow {
    QString file_name;  // the cycle file's name (or the missing report's, without a cycle file)
    QString csv_path;   // empty for a missing report whose cycle file is not listed
    QString pdf_path;   // where its report is or would be
    bool has_report = false;
    // Known only from the last check, which found its file missing.
    bool from_check = false;
    qint64 size = -1;  // of the cycle file when it was read
    // When it was last written, in milliseconds since 1970 (UTC); -1 unknown. Kept as a number: each
    // comparison of local date-times asks the C library for the time zone again.
    qint64 modified_ms = -1;
    CycleFacts facts;
    // Listed, its facts still being read: it is shown once they come.
    bool unread = false;
    // Made off the GUI thread with the facts (index_cycle_row), so that sorting and searching only
    // compare: every column's text but those that change while the row stays, folded for a search,
    // when it started (else when its file was written) and how long it ran (-1 unknown).
    QString search_text;
    qint64 started_key = 0;
    qint64 duration_s = -1;
    // The texts that sort regardless of case, folded once; the cycle number read as a number once.
    QString cycle_name_key;
    QString customer_key;
    QString department_key;
    QString cycle_number_key;
    std::optional<qulonglong> cycle_number_value;
    QString read_error;  // why the cycle file could not be read; empty when it was
    // From the last check: the cell text, its tooltip and how bad (-1 none, 0 fine, 1 not sealed,
    // 2 changed or missing).
    QString status;
    QString status_tip;
    int severity = -1;
    // The last ledger row of its cycle file and report; 0 when neither is in the ledger.
    qint64 ledger_seq = 0;
    // Follows the archive's progress, set by the model.
    ArchiveState archive = ArchiveState::unknown;
    // From the ledger: the cycle's check and the decisions on its load.
    LoadRecord load;
};

// The columns, in order. A column is added here and in the table of the model's source file.
enum class CycleColumn {
    started,
    cycle_name,
    cycle_number,
    customer,
    department,
    result,
    check,
    release,
    duration,
    report,
    record_status,
    archived,
    file,
    count
};

// What a line sorts by in one column; equal keys go by file name.
struct CycleSortKey {
    qint64 major = 0;
    quint64 minor = 0;
    QString text;

    bool operator<(const CycleSortKey& other) const {
        if (major != other.major) {
            return major < other.major;
        }
        if (minor != other.minor) {
            return minor < other.minor;
        }
        return text < other.text;
    }
};

CycleSortKey cycle_sort_key(const CycleRow& row, CycleColumn column);

// Whether any of the line's texts holds `folded_search` (case-folded), whatever their case.
bool cycle_row_matches(const CycleRow& row, const QString& folded_search);

// The data page's rows. Sorting and searching are left to CycleFilterProxy: the model gives each
// cell's text and colour. Rows change line by line (merge), never by a reset, so that a cycle ending
// adds one line and keeps the user's selection and scroll.
class CycleTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CycleTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const CycleRow& row(int index) const { return rows_[size_t(index)]; }
    // Moves on whenever a line is added, removed or changed: an order worked out from the lines of
    // one version holds only for that version.
    quint64 version() const { return version_; }
    // Takes rows of a scan of the folders: new files are added and changed ones updated, with the
    // statuses of the last check; unread rows wait for their facts. With `whole_folder` the rows are
    // all the folder holds, and the lines of files gone are removed (not those only the check knows:
    // missing records).
    void merge_rows(const std::vector<CycleRow>& scanned, bool whole_folder);
    // A whole folder's listing merged in parts, so that no turn of the event loop takes long: each
    // part as merge_rows merges a listing; end_listing then drops the lines of files gone. Lines
    // merged or removed meanwhile are accounted for.
    void begin_listing();
    void merge_listing_part(const std::vector<CycleRow>& scanned, size_t first, size_t end);
    void end_listing();
    // Shows a check's statuses; records it found missing get a line of their own. Nothing clears them.
    void set_report(const std::optional<VerifyReport>& report, const QString& graphs_dir);
    // The last ledger row the archive holds, or nothing without an archive: the archived column
    // follows it without any file being read again.
    void set_archived_seq(std::optional<qint64> seq);
    bool shows_archive() const { return archived_seq_.has_value(); }
    // Shows what the ledger now holds on the load of the cycle file at `csv_path`, without a scan.
    void set_load(const QString& csv_path, const LoadRecord& load);
    void clear();

private:
    int index_of(const QString& key) const;
    void apply_statuses(CycleRow& row) const;
    void apply_archive(CycleRow& row) const;
    void reindex();
    // Merges scanned[first, end): a listing's (`seen` marks the lines it holds) or a batch of files read.
    void merge_span(const std::vector<CycleRow>& scanned, size_t first, size_t end, std::vector<char>* seen);
    // Drops the lines `gone` picks by their index, one removal each, so views keep their selection.
    void remove_rows_if(const std::function<bool(int)>& gone);
    // Adds lines at the end in one insertion.
    void append_rows(std::vector<CycleRow> added);

    std::vector<CycleRow> rows_;
    QHash<QString, int> by_key_;  // csv path, or pdf path for a row without cycle file
    QHash<QString, const RecordCheck*> checks_;
    std::optional<VerifyReport> report_;
    std::optional<qint64> archived_seq_;
    quint64 version_ = 0;
    // During a listing in parts: by line, whether the listing still holds its file.
    std::vector<char> listing_seen_;
};

// The key of a row in the model: its cycle file, or its report when it has no cycle file.
QString cycle_row_key(const CycleRow& row);

// Makes the row's search text and sort keys from its facts; pure, so the scanner runs it off the GUI
// thread.
void index_cycle_row(CycleRow& row);

}  // namespace orvidane
