/*
 * Keeps the lines of the cycle table and joins three sources in them: scanned files, the check of
 * the records against the ledger, and the last ledger row the archive holds. Free functions turn a
 * line into texts, colours, sort keys and search text. A listing goes through begin_listing,
 * merge_listing_part and end_listing, in that order; batches of read files are merged directly.
 * Changed lines are replaced in place and new ones appended, while `by_key_` follows their
 * positions. `version_` rises with each change to the lines or to what they show.
 */
#include "ui/cycle_table_model.h"

#include "report/graph_builder.h"
#include "ui/clock_text.h"
#include "ui/verdict_colours.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QSet>

#include <algorithm>
#include <array>
#include <limits>

namespace orvidane {

namespace {

// Worst first: what must be looked into before what merely is not yet sealed.
int severity(RecordStatus status) {
    switch (status) {
        case RecordStatus::CHANGED:
        case RecordStatus::MISSING:
            return 2;
        case RecordStatus::NOT_IN_LEDGER:
            return 1;
        case RecordStatus::INTACT:
            break;
    }
    return 0;
}

// One scale serves records, checks and releases: 2 is bad, 1 wants a look, 0 is fine. Callers
// leave out -1, which stands for nothing known, before they ask for a colour.
QColor severity_colour(int value) { return value >= 2 ? BAD_COLOUR : value == 1 ? NOTE_COLOUR : FINE_COLOUR; }

// Whatever is neither complete nor resumed is bad. The font role compares with this colour to
// choose bold, so a result given BAD_COLOUR here also turns bold.
QColor result_colour(CycleResult result) {
    switch (result) {
        case CycleResult::complete:
            return FINE_COLOUR;
        case CycleResult::resumed:
            return NOTE_COLOUR;
        case CycleResult::aborted:
        case CycleResult::error:
        case CycleResult::incomplete:
            break;
    }
    return BAD_COLOUR;
}

QString check_text(const CycleRow& r) {
    return r.load.check ? check_outcome_text(r.load.check->outcome) : QString();
}

QString release_text(const CycleRow& r) {
    return r.load.state.entries.isEmpty() ? QString() : r.load.state.text();
}

// Worst first, as the record status: what stops a load before what waits for a result.
int check_severity(const CycleRow& r) {
    if (!r.load.check) {
        return -1;
    }
    switch (r.load.check->outcome) {
        case CheckOutcome::PASS:
            return 0;
        case CheckOutcome::NO_PROFILE:
            return 1;
        case CheckOutcome::FAIL:
            break;
    }
    return 2;
}

// No decision gives -1 and a rejection 2. Any other decision gives 1 while its BI result is
// pending or when the last entry overrode the check, otherwise 0. Reading the last entry relies on
// a decision existing only where there are entries.
int release_severity(const CycleRow& r) {
    const std::optional<ReleaseDecision> decision = r.load.state.decision();
    if (!decision) {
        return -1;
    }
    if (*decision == ReleaseDecision::REJECTED) {
        return 2;
    }
    return r.load.state.bi() == BiResult::PENDING || r.load.state.entries.last().override_check ? 1 : 0;
}

// Each decision on its own line, the standing one last.
QString release_tip(const CycleRow& r) {
    QStringList lines;
    for (const ReleaseEntry& entry : r.load.state.entries) {
        // All four values go in through one arg call, so a "%1" typed into a name is left as it
        // is.
        QString line = QStringLiteral("%1 %2 by %3 (account %4)")
                           .arg(entry.utc_time, release_decision_text(entry.request.decision),
                                entry.request.by, entry.request.account);
        if (entry.request.bi) {
            line += QStringLiteral(", BI ") + bi_result_text(*entry.request.bi);
        }
        if (!entry.request.comment.isEmpty()) {
            line += QStringLiteral(": ") + entry.request.comment;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

// Tells whether two rows show the same check and decisions. The last entry's ledger row stands for
// the whole list, since a further decision brings a new last row; 0 means no decision. Comparing
// has_value first ensures that both checks exist before they are dereferenced.
bool same_load(const CycleRow& a, const CycleRow& b) {
    const auto seq = [](const CycleRow& r) {
        return r.load.state.entries.isEmpty() ? qint64(0) : r.load.state.entries.last().seq;
    };
    return a.load.check.has_value() == b.load.check.has_value() &&
           (!a.load.check || (a.load.check->outcome == b.load.check->outcome &&
                              a.load.check->reasons == b.load.check->reasons)) &&
           seq(a) == seq(b);
}

// A negative duration means unknown and leaves the cell blank, while 0 is a real duration and is
// shown.
QString duration_text(const CycleRow& row) {
    return row.duration_s < 0 ? QString() : clock_text(row.duration_s);
}

// These texts must stay in lower case: cycle_row_matches looks for the folded search in them
// without folding them first.
QString archive_text(ArchiveState state) {
    switch (state) {
        case ArchiveState::unknown:
            break;
        case ArchiveState::not_in_ledger:
            return QStringLiteral("not in ledger");
        case ArchiveState::waiting:
            return QStringLiteral("waiting");
        case ArchiveState::archived:
            return QStringLiteral("archived");
    }
    return QString();
}

QString archive_tip(const CycleRow& row, qint64 archived_seq) {
    switch (row.archive) {
        case ArchiveState::unknown:
            break;
        case ArchiveState::not_in_ledger:
            return QStringLiteral("Only files in the ledger go to the archive: seal them first.");
        case ArchiveState::waiting:
            return QStringLiteral("Ledger row %1; the archive holds the rows up to %2.")
                .arg(row.ledger_seq)
                .arg(archived_seq);
        case ArchiveState::archived:
            return QStringLiteral("In the department archive (ledger row %1).").arg(row.ledger_seq);
    }
    return QString();
}

// `text` is a plain function pointer, so the lambdas in the table below cannot capture anything; a
// column's text depends on its row alone.
struct ColumnSpec {
    const char* header;
    QString (*text)(const CycleRow&);
};

// One entry per CycleColumn, in its order.
const std::array<ColumnSpec, size_t(CycleColumn::count)> COLUMNS = {{
    {"Started",
     [](const CycleRow& r) {
         return r.facts.started ? r.facts.started->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                : QString();
     }},
    {"Cycle", [](const CycleRow& r) { return r.facts.cycle_name; }},
    {"No.", [](const CycleRow& r) { return r.facts.cycle_number; }},
    {"Customer", [](const CycleRow& r) { return r.facts.customer; }},
    {"Department", [](const CycleRow& r) { return r.facts.department; }},
    {"Result",
     [](const CycleRow& r) { return r.csv_path.isEmpty() ? QString() : cycle_result_text(r.facts.result); }},
    {"Check", check_text},
    {"Release", release_text},
    {"Duration", duration_text},
    {"Report", [](const CycleRow& r) { return r.has_report ? QStringLiteral("PDF") : QStringLiteral("—"); }},
    {"Record status", [](const CycleRow& r) { return r.status; }},
    {"Archived", [](const CycleRow& r) { return archive_text(r.archive); }},
    {"File", [](const CycleRow& r) { return r.file_name; }},
}};

// Decides whether a listing may leave a shown line alone. Facts are not compared, as size and time
// stand for them. `from_check` is: when a file reported missing is back, its scanned row differs
// from the check's line and replaces it.
bool same_file(const CycleRow& a, const CycleRow& b) {
    return a.size == b.size && a.modified_ms == b.modified_ms && a.has_report == b.has_report &&
           a.from_check == b.from_check && a.read_error == b.read_error && a.ledger_seq == b.ledger_seq &&
           same_load(a, b);
}

// Columns whose text changes without the file changing; searched as they are shown.
bool from_ledger(CycleColumn column) {
    return column == CycleColumn::record_status || column == CycleColumn::archived ||
           column == CycleColumn::check || column == CycleColumn::release;
}

}  // namespace

// The key of a line in `by_key_`: the cycle file's path, or the report's path for a line that has
// no cycle file.
QString cycle_row_key(const CycleRow& row) { return row.csv_path.isEmpty() ? row.pdf_path : row.csv_path; }

// Works out the sort keys and the search text from the row's other fields. Call it after the
// facts, file name, time and report flag are set, since it reads them all.
void index_cycle_row(CycleRow& row) {
    // A file without a dated row sorts by when it was written.
    row.started_key = row.facts.started      ? row.facts.started->toMSecsSinceEpoch()
                      : row.modified_ms >= 0 ? row.modified_ms
                                             : std::numeric_limits<qint64>::min();
    row.duration_s = -1;
    if (row.facts.started && row.facts.ended) {
        // An end before the start counts as unknown: from 10:00:00 to 09:59:00 is -60 seconds,
        // which becomes -1 and shows as blank.
        row.duration_s = std::max<qint64>(-1, row.facts.started->secsTo(*row.facts.ended));
    }
    QStringList texts;
    for (size_t column = 0; column < COLUMNS.size(); ++column) {
        if (!from_ledger(CycleColumn(column))) {
            texts << COLUMNS[column].text(row);
        }
    }
    // The line break between the texts keeps a search from matching across the end of one column
    // and the start of the next.
    row.search_text = texts.join(QLatin1Char('\n')).toCaseFolded();
    row.cycle_name_key = row.facts.cycle_name.toCaseFolded();
    row.customer_key = row.facts.customer.toCaseFolded();
    row.department_key = row.facts.department.toCaseFolded();
    bool number = false;
    const qulonglong value = row.facts.cycle_number.toULongLong(&number);
    // "007" and "7" both get the value 7. Text that is not a whole number, such as "12A", or one
    // too large for 64 bits has no value and is kept as folded text instead.
    row.cycle_number_value = number ? std::optional<qulonglong>(value) : std::nullopt;
    row.cycle_number_key = number ? QString() : row.facts.cycle_number.toCaseFolded();
}

// Fills just the parts of the key that the column needs; the rest keep their defaults, which are
// then alike for all rows of that column.
CycleSortKey cycle_sort_key(const CycleRow& row, CycleColumn column) {
    CycleSortKey key;
    switch (column) {
        case CycleColumn::started:
            key.major = row.started_key;
            break;
        case CycleColumn::cycle_name:
            key.text = row.cycle_name_key;
            break;
        case CycleColumn::cycle_number:
            // Numbers as numbers, before other texts, which sort as texts.
            key.major = row.cycle_number_value ? 0 : 1;
            // "12" gives major 0, minor 12 and no text; "A7" gives major 1, minor 0 and the text
            // "a7".
            key.minor = row.cycle_number_value.value_or(0);
            key.text = row.cycle_number_key;
            break;
        case CycleColumn::customer:
            key.text = row.customer_key;
            break;
        case CycleColumn::department:
            key.text = row.department_key;
            break;
        case CycleColumn::result:
            // The order of the enum's values is the sort order, here and for the archive state, so
            // moving a value moves its rows.
            key.major = qint64(row.facts.result);
            break;
        case CycleColumn::check:
            key.major = check_severity(row);
            break;
        case CycleColumn::release:
            key.major = release_severity(row);
            break;
        case CycleColumn::duration:
            key.major = row.duration_s;
            break;
        case CycleColumn::report:
            key.major = row.has_report ? 1 : 0;
            break;
        case CycleColumn::record_status:
            key.major = row.severity;
            break;
        case CycleColumn::archived:
            key.major = qint64(row.archive);
            break;
        case CycleColumn::file:
        case CycleColumn::count:
            key.text = row.file_name;
            break;
    }
    return key;
}

// `folded_search` must already be case folded. The columns named by from_ledger are missing from
// `search_text` and are searched here as they stand now, so a column added there needs a term here
// as well.
bool cycle_row_matches(const CycleRow& row, const QString& folded_search) {
    return row.search_text.contains(folded_search) || row.status.toCaseFolded().contains(folded_search) ||
           archive_text(row.archive).contains(folded_search) ||
           check_text(row).toCaseFolded().contains(folded_search) ||
           release_text(row).toCaseFolded().contains(folded_search);
}

CycleTableModel::CycleTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: a valid parent is a cell, and cells have no children.
int CycleTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int CycleTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(CycleColumn::count);
}

QVariant CycleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) {
        return QVariant();
    }
    const CycleRow& r = rows_[size_t(index.row())];
    const auto column = CycleColumn(index.column());
    // The column is not checked against the table, so the index must be one of this model's own,
    // with a column below columnCount.
    const ColumnSpec& spec = COLUMNS[size_t(index.column())];
    switch (role) {
        case Qt::DisplayRole:
            return spec.text(r);
        case Qt::ToolTipRole:
            if (column == CycleColumn::record_status) {
                return r.status_tip;
            }
            if (column == CycleColumn::check && r.load.check) {
                return r.load.check->summary();
            }
            if (column == CycleColumn::release && !r.load.state.entries.isEmpty()) {
                return release_tip(r);
            }
            if (column == CycleColumn::result && !r.read_error.isEmpty()) {
                return r.read_error;
            }
            if (column == CycleColumn::archived && r.archive != ArchiveState::unknown) {
                return archive_tip(r, archived_seq_.value_or(0));
            }
            // A column with nothing of its own to tell shows the path of the line's file.
            return cycle_row_key(r);
        case Qt::ForegroundRole:
            if (column == CycleColumn::result && !r.csv_path.isEmpty()) {
                return QBrush(result_colour(r.facts.result));
            }
            if (column == CycleColumn::record_status && r.severity >= 0) {
                return QBrush(severity_colour(r.severity));
            }
            if (column == CycleColumn::archived && r.archive != ArchiveState::unknown) {
                return QBrush(r.archive == ArchiveState::archived ? FINE_COLOUR : NOTE_COLOUR);
            }
            if (column == CycleColumn::check && check_severity(r) >= 0) {
                return QBrush(severity_colour(check_severity(r)));
            }
            if (column == CycleColumn::release && release_severity(r) >= 0) {
                return QBrush(severity_colour(release_severity(r)));
            }
            return QVariant();
        case Qt::FontRole:
            if ((column == CycleColumn::record_status && r.severity >= 2) ||
                (column == CycleColumn::check && check_severity(r) >= 2) ||
                (column == CycleColumn::release && release_severity(r) >= 2) ||
                (column == CycleColumn::result && result_colour(r.facts.result) == BAD_COLOUR)) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return QVariant();
        default:
            return QVariant();
    }
}

QVariant CycleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= int(CycleColumn::count)) {
        // The base class answers the rest, which gives the vertical header its row numbers.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromUtf8(COLUMNS[size_t(section)].header);
}

int CycleTableModel::index_of(const QString& key) const { return by_key_.value(key, -1); }

// Needed after removals, because they shift the lines behind them. Appending does not need it, as
// append_rows enters the new positions itself.
void CycleTableModel::reindex() {
    by_key_.clear();
    by_key_.reserve(int(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) {
        by_key_.insert(cycle_row_key(rows_[size_t(i)]), i);
    }
}

// Sets the status text, tip and severity from the current check, looked up by the row's two paths.
// A changed cycle file (2) with an intact report (0) gives severity 2 and a text naming both.
// Without any check, or with neither file in it, the severity is -1 and the text empty.
void CycleTableModel::apply_statuses(CycleRow& row) const {
    if (checks_.isEmpty()) {
        row.status.clear();
        row.status_tip.clear();
        row.severity = -1;
        return;
    }
    const RecordCheck* csv = checks_.value(row.csv_path);
    const RecordCheck* pdf = checks_.value(row.pdf_path);
    const RecordCheck* checks[] = {csv, pdf};
    QStringList parts;
    QStringList tips;
    int worst = -1;
    for (const RecordCheck* check : checks) {
        if (check == nullptr) {
            continue;
        }
        const QString status = record_status_text(check->status);
        parts << QStringLiteral("%1 %2").arg(ledger_kind_text(check->kind).toUpper(), status);
        tips << QStringLiteral("%1: %2%3")
                    .arg(check->file, status,
                         check->sealed_late ? QStringLiteral(" (sealed late)") : QString());
        worst = std::max(worst, severity(check->status));
    }
    row.severity = worst;
    row.status_tip = tips.join(QLatin1Char('\n'));
    if (worst < 0) {
        row.status.clear();
        return;
    }
    // Both alike read as one word.
    const bool alike = csv == nullptr || pdf == nullptr || csv->status == pdf->status;
    // A status known for the report alone keeps its kind in front, so that it is not taken for the
    // cycle file's.
    row.status = alike && csv != nullptr ? record_status_text(csv->status) : parts.join(QStringLiteral(", "));
}

// The archive holds the ledger up to one row, so a comparison is enough: with the archive at 100,
// row 100 is archived, row 101 is waiting, and 0 is not in the ledger. Lines added by the check
// have no scanned ledger row and stay unknown.
void CycleTableModel::apply_archive(CycleRow& row) const {
    if (!archived_seq_ || row.from_check) {
        row.archive = ArchiveState::unknown;
    } else if (row.ledger_seq <= 0) {
        row.archive = ArchiveState::not_in_ledger;
    } else {
        row.archive = row.ledger_seq <= *archived_seq_ ? ArchiveState::archived : ArchiveState::waiting;
    }
}

void CycleTableModel::set_archived_seq(std::optional<qint64> seq) {
    if (seq == archived_seq_) {
        return;
    }
    archived_seq_ = seq;
    ++version_;
    // The span starts inside out, so if no line changes, `first` stays above `last` and no signal
    // goes out. This also covers an empty table.
    int first = int(rows_.size());
    int last = -1;
    for (int i = 0; i < int(rows_.size()); ++i) {
        CycleRow& row = rows_[size_t(i)];
        const ArchiveState before = row.archive;
        apply_archive(row);
        if (row.archive != before) {
            first = std::min(first, i);
            last = std::max(last, i);
        }
    }
    // Only the lines whose state moved: the rows archived since the last step.
    if (first <= last) {
        emit dataChanged(index(first, int(CycleColumn::archived)), index(last, int(CycleColumn::archived)));
    }
}

// A batch of read files says nothing about the other lines, so it marks none as seen and removes
// none. A whole folder goes through the listing steps, which drop the lines it no longer has.
void CycleTableModel::merge_rows(const std::vector<CycleRow>& scanned, bool whole_folder) {
    if (!whole_folder) {
        merge_span(scanned, 0, scanned.size(), nullptr);
        return;
    }
    begin_listing();
    merge_listing_part(scanned, 0, scanned.size());
    end_listing();
}

// One flag per line shown now. Lines appended later lie beyond the flags, which is how end_listing
// tells them apart.
void CycleTableModel::begin_listing() { listing_seen_.assign(rows_.size(), 0); }

// Merges the rows from `first` up to but not including `end`, so that a long listing can be taken
// in several parts between begin_listing and end_listing.
void CycleTableModel::merge_listing_part(const std::vector<CycleRow>& scanned, size_t first, size_t end) {
    merge_span(scanned, first, end, &listing_seen_);
}

void CycleTableModel::end_listing() {
    // Files gone since the last listing; the check's own lines, and lines added since the listing
    // began, stay.
    std::vector<char> seen = std::move(listing_seen_);
    // With the flags taken out, remove_rows_if leaves them in place. It goes from the last line to
    // the first, so a line still has its old index when its flag is looked up. If the flags were
    // cleared meanwhile, no line is removed.
    listing_seen_.clear();
    remove_rows_if([this, &seen](int i) {
        return size_t(i) < seen.size() && !seen[size_t(i)] && !rows_[size_t(i)].from_check;
    });
}

// Replaces the lines already shown and appends the new ones; `seen` is null for a batch. A shown
// line whose file changed keeps its old content through the listing, which brings it as unread,
// until the batch with its new facts arrives.
void CycleTableModel::merge_span(const std::vector<CycleRow>& scanned, size_t first, size_t end,
                                 std::vector<char>* seen) {
    // New lines wait here until the loop is done, so the positions found through `by_key_` hold
    // throughout.
    std::vector<CycleRow> added;
    int changed_first = int(rows_.size());
    int changed_last = -1;
    for (size_t n = first; n < end; ++n) {
        const CycleRow& scanned_row = scanned[n];
        const int at = index_of(cycle_row_key(scanned_row));
        if (seen != nullptr && at >= 0 && size_t(at) < seen->size()) {
            (*seen)[size_t(at)] = 1;
        }
        // Shown once read, in the batch that reads it: a listing of thousands inserts nothing
        // and each batch of files read is one insertion. A listing repeats what is shown: a line
        // whose file stayed keeps its statuses, which follow its paths.
        if (scanned_row.unread || (seen != nullptr && at >= 0 && same_file(rows_[size_t(at)], scanned_row))) {
            continue;
        }
        CycleRow row = scanned_row;
        // The scanner knows neither the check nor the archive, so both states are worked out here
        // before the row is stored.
        apply_statuses(row);
        apply_archive(row);
        if (at < 0) {
            added.push_back(std::move(row));
            continue;
        }
        ++version_;
        rows_[size_t(at)] = std::move(row);
        changed_first = std::min(changed_first, at);
        changed_last = std::max(changed_last, at);
    }
    // One change for the span: the proxy sorts and filters it once, not once per line.
    if (changed_first <= changed_last) {
        emit dataChanged(index(changed_first, 0), index(changed_last, int(CycleColumn::count) - 1));
    }
    append_rows(std::move(added));
}

// `by_key_` is out of date from the first removal until the reindex at the end, so `gone` must go
// by position and not look up keys.
void CycleTableModel::remove_rows_if(const std::function<bool(int)>& gone) {
    bool removed = false;
    // Going backwards keeps the positions still to be asked about unchanged by the removals.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (!gone(i)) {
            continue;
        }
        ++version_;
        beginRemoveRows(QModelIndex(), i, i);
        rows_.erase(rows_.begin() + i);
        // Lines may go between two parts of a listing, for example when a new check is set; their
        // flags go with them, or later flags would belong to the wrong lines.
        if (size_t(i) < listing_seen_.size()) {
            listing_seen_.erase(listing_seen_.begin() + i);
        }
        endRemoveRows();
        removed = true;
    }
    if (removed) {
        reindex();
    }
}

void CycleTableModel::append_rows(std::vector<CycleRow> added) {
    // An empty insertion has no valid last row to announce, so it ends before the signals.
    if (added.empty()) {
        return;
    }
    const int first = int(rows_.size());
    ++version_;
    beginInsertRows(QModelIndex(), first, first + int(added.size()) - 1);
    for (CycleRow& row : added) {
        // The key is entered before the line is pushed, when the size is still the position the
        // line will get.
        by_key_.insert(cycle_row_key(row), int(rows_.size()));
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

void CycleTableModel::set_report(const std::optional<VerifyReport>& report, const QString& graphs_dir) {
    // The lines of the previous check go; this check adds its own.
    remove_rows_if([this](int i) { return rows_[size_t(i)].from_check; });
    ++version_;
    report_ = report;
    checks_.clear();
    if (report_) {
        for (const RecordCheck& check : report_->records) {
            // The pointers lead into `report_`, this model's own copy, not into the caller's
            // report. They hold until `report_` is assigned or reset, so `checks_` must be rebuilt
            // or cleared along with it.
            checks_.insert(check.path, &check);
        }
    }
    QSet<QString> listed;
    for (CycleRow& row : rows_) {
        apply_statuses(row);
        listed << row.csv_path << row.pdf_path;
    }
    if (!rows_.empty()) {
        emit dataChanged(index(0, int(CycleColumn::record_status)),
                         index(int(rows_.size()) - 1, int(CycleColumn::record_status)));
    }
    if (!report_) {
        return;
    }
    std::vector<CycleRow> missing;
    // Missing files have no scanned line, so each one not yet on a line gets its own. Entering
    // both paths of a new line in `listed` lets a missing report that comes later in the check
    // share the line of its cycle file.
    for (const RecordCheck& check : report_->records) {
        if (check.status != RecordStatus::MISSING || listed.contains(check.path)) {
            continue;
        }
        CycleRow row;
        row.file_name = check.file;
        row.from_check = true;
        if (check.kind == LedgerKind::CYCLE_FILE) {
            row.csv_path = check.path;
            row.pdf_path = cycle_report_path(graphs_dir, check.file);
            row.facts.result = cycle_result_of(check.file);
        } else {
            row.pdf_path = check.path;
        }
        const RecordCheck* pdf = checks_.value(row.pdf_path);
        // Taken from the check and not from the disk: the report must be among the records and not
        // be missing itself.
        row.has_report = pdf != nullptr && pdf->status != RecordStatus::MISSING;
        listed << row.csv_path << row.pdf_path;
        apply_statuses(row);
        // Follows the file name, result and report flag, whose texts go into the search text.
        index_cycle_row(row);
        missing.push_back(std::move(row));
    }
    append_rows(std::move(missing));
}

// Updates the check and release of one line at once, without waiting for a scan; a path not shown
// is ignored. The line needs no new index, as these two columns are searched and sorted from
// `load` itself.
void CycleTableModel::set_load(const QString& csv_path, const LoadRecord& load) {
    const int at = index_of(csv_path);
    if (at < 0) {
        return;
    }
    ++version_;
    rows_[size_t(at)].load = load;
    emit dataChanged(index(at, int(CycleColumn::check)), index(at, int(CycleColumn::release)));
}

// The archive's last row is kept, so lines merged afterwards get their archive state at once.
// Dropping the flags means a listing under way removes nothing when it ends. `checks_` is emptied
// before `report_`, into which it points.
void CycleTableModel::clear() {
    ++version_;
    beginResetModel();
    rows_.clear();
    listing_seen_.clear();
    by_key_.clear();
    checks_.clear();
    report_.reset();
    endResetModel();
}

}  // namespace orvidane
