/*
 * Reads and seals the rows of a hash-chained CSV ledger. Each row ends in the SHA-256 of its own
 * first eight fields, and the eighth of these repeats the hash of the row before, so a changed,
 * removed or moved row shows up as a break. Reading goes from read_ledger_tail in blocks to
 * LedgerScanner, which parses and checks line by line, keeps the first break and hands readable
 * rows to a visitor; the other readers are built on this. For writing, a row gets its number, time
 * and previous hash first, is checked with ledger_row_problem, and is sealed last, since sealing
 * hashes those fields.
 */
#include "records/cycle_ledger.h"

#include "base/durable_file.h"
#include "base/enum_text.h"
#include "base/sha256.h"
#include "records/csv_cycle_logger.h"
#include "records/csv_reader.h"
#include "records/cycle_ledger_p.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <string_view>
#include <vector>

namespace orvidane {

namespace {

const QByteArray ROW_END = QByteArrayLiteral("\r\n");
// The PREV_SHA256 of the first row; it has 64 digits so that it passes is_sha256_hex like that of
// any later row.
const QByteArray NO_PREVIOUS_ROW(64, '0');
const QString RECORDED = QStringLiteral("recorded");
const QString SEALED_LATE = QStringLiteral("sealed late");

// Upper-case digits are refused because hashes are compared byte for byte, and the same hash in
// capitals would not match.
bool is_sha256_hex(const QByteArray& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// These texts go into the KIND field and under the row's hash: a row already on disk no longer
// reads once its text here is changed.
const EnumText<LedgerKind> KIND_TEXTS[] = {{LedgerKind::CYCLE_FILE, "csv"},
                                           {LedgerKind::REPORT, "pdf"},
                                           {LedgerKind::CHECK, "check"},
                                           {LedgerKind::RELEASE, "release"}};

// Tells how the ENTRY field is read: a decision keeps a JSON object there, a file row one of the
// two fixed texts.
bool is_decision(LedgerKind kind) { return kind == LedgerKind::CHECK || kind == LedgerKind::RELEASE; }

bool is_json_object(const QString& text) {
    QJsonParseError error{};
    return QJsonDocument::fromJson(text.toUtf8(), &error).isObject() &&
           error.error == QJsonParseError::NoError;
}

// A row is its first eight fields, a comma and the SHA-256 of those fields' bytes. Nothing is
// given for a line that does not read as a row.
std::optional<LedgerRow> parse_row(const QByteArray& line, int line_number) {
    // The row hash is hex and holds no comma, so the last comma is the one before it, even when a
    // quoted field earlier in the row has commas of its own.
    const int last_comma = line.lastIndexOf(',');
    if (last_comma < 0) {
        return std::nullopt;
    }
    // Fields as views of the bytes, each made text once: no string is built a character at a time.
    CsvByteReader reader(std::string_view(line.constData(), std::size_t(last_comma)));
    const std::vector<std::string_view>* fields = reader.next_record();
    // The header has nine names and the hash is cut off above, so eight fields must remain.
    if (!fields || int(fields->size()) != LEDGER_HEADER.size() - 1) {
        return std::nullopt;
    }
    const auto text = [fields](std::size_t i) {
        return QString::fromUtf8((*fields)[i].data(), int((*fields)[i].size()));
    };
    const std::optional<LedgerKind> kind = enum_from_text(KIND_TEXTS, text(2));
    if (!kind) {
        return std::nullopt;
    }
    LedgerRow row;
    bool seq_ok = false;
    bool size_ok = false;
    row.line = line_number;
    row.seq = text(0).toLongLong(&seq_ok);
    row.utc_time = text(1);
    row.kind = *kind;
    row.file = text(3);
    row.size = text(4).toLongLong(&size_ok);
    row.sha256 = text(5).toLatin1();
    row.prev_sha256 = text(7).toLatin1();
    row.row_sha256 = line.mid(last_comma + 1);
    const QString entry = text(6);
    // The views are the reader's until its next record, which must not exist.
    if (reader.next_record()) {
        return std::nullopt;
    }
    bool entry_ok = false;
    if (is_decision(row.kind)) {
        row.detail = entry;
        entry_ok = is_json_object(entry);
    } else {
        // An unknown text becomes RECORDED only for a moment: entry_ok stays false and the row is
        // refused below.
        row.entry = entry == SEALED_LATE ? LedgerEntry::SEALED_LATE : LedgerEntry::RECORDED;
        entry_ok = entry == RECORDED || entry == SEALED_LATE;
    }
    if (!seq_ok || !size_ok || row.file.isEmpty() || !entry_ok || !is_sha256_hex(row.sha256) ||
        !is_sha256_hex(row.prev_sha256) || !is_sha256_hex(row.row_sha256)) {
        return std::nullopt;
    }
    return row;
}

constexpr qint64 READ_BLOCK_BYTES = qint64(64) * 1024;

// Holds what must carry over from line to line: the count of lines and the hash of the last
// readable row. It keeps references to the scan and the visitor, so both must outlive it.
class LedgerScanner {
public:
    LedgerScanner(LedgerTail& scan, const LedgerVisitor& visit) : scan_(scan), visit_(visit) {}

    // One line without its line break (and without the CR of a CR LF: a ledger saved with LF line
    // ends reads the same, since no hash covers a line end). False when reading must stop.
    bool take_line(QByteArray line) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        ++line_number_;
        if (line_number_ == 1) {
            if (line + ROW_END != ledger_header_line()) {
                not_a_ledger();
                return false;
            }
            return true;
        }
        const int index = line_number_ - 1;
        // Worded only when the chain breaks: every row of every read passes here.
        const auto where = [this, index] {
            return QStringLiteral("row %1 (line %2)").arg(index).arg(line_number_);
        };
        std::optional<LedgerRow>& last = scan_.summary.last_row;
        last = parse_row(line, line_number_);
        if (!last) {
            scan_.well_formed = false;
            // The line is neither counted in rows nor shown to the visitor, but it keeps its line
            // number, so the SEQ of later rows is still compared with the right place.
            broken(where() + QStringLiteral(" cannot be read"));
            return true;
        }
        const LedgerRow& row = *last;
        ++scan_.summary.rows;
        // A decision names its kind and cycle: "a changed release row" is what a reader needs to see.
        const auto named = [&where, &row] {
            return is_decision(row.kind)
                       ? where() + QStringLiteral(", the %1 of %2").arg(ledger_kind_text(row.kind), row.file)
                       : where();
        };
        // The row's own hash comes first, as its other fields mean little if it was altered. With
        // row 2 of three deleted, the old row 3 still matches its hash but has SEQ 3 at index 2,
        // so the sequence check reports it.
        if (sha256_hex(line.left(line.lastIndexOf(','))) != row.row_sha256) {
            broken(named() + QStringLiteral(" does not match its own hash: it was changed"));
        } else if (row.seq != index) {
            broken(where() +
                   QStringLiteral(" has sequence number %1: a row was removed or moved").arg(row.seq));
        } else if (row.prev_sha256 != previous_hash_) {
            broken(where() +
                   QStringLiteral(" does not follow the row before it: a row was changed or moved"));
        }
        // Taken from the row as stored, even after a break, so the next row is judged against its
        // direct neighbour. Rows that break the chain reach the visitor too.
        previous_hash_ = row.row_sha256;
        return !visit_ || visit_(row);
    }

    // Bytes after the last line break: a whole line that lacks only its break, or a write cut short.
    void take_tail(const QByteArray& tail) {
        if (tail.isEmpty()) {
            scan_.header_torn = line_number_ == 0;  // an empty file: cut short before its header
            return;
        }
        QByteArray line = tail;
        // What an append must write first to finish this line: only the LF if the CR is already
        // there, else both.
        const QByteArray missing = line.endsWith('\r') ? QByteArrayLiteral("\n") : ROW_END;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line_number_ == 0) {
            if (line + ROW_END == ledger_header_line()) {
                take_line(line);
                scan_.missing_line_end = missing;
            } else if (ledger_header_line().startsWith(tail)) {
                // A beginning of the header counts as a first write cut short; other bytes mean
                // that this is some other file.
                scan_.header_torn = true;
                scan_.summary.torn_bytes = tail.size();
                scan_.torn = tail;
            } else {
                not_a_ledger();
            }
            return;
        }
        // A row cut short cannot pass here: it either lacks a field or has fewer than 64 digits
        // after its last comma. One that passes goes through take_line, which also checks its
        // place in the chain.
        const std::optional<LedgerRow> row = parse_row(line, line_number_ + 1);
        if (row && sha256_hex(line.left(line.lastIndexOf(','))) == row->row_sha256) {
            take_line(line);
            scan_.missing_line_end = missing;
            return;
        }
        // An append cut short leaves the beginning of the next row; anything else was put there.
        const QByteArray next = QByteArray::number(scan_.summary.last_row ? scan_.summary.last_row->seq + 1
                                                                          : qint64(line_number_)) +
                                ',';
        // Both directions are needed because the cut may fall inside the number. After row 11 the
        // next row begins with "12,": the tails "1" and "12,20" are taken as torn, while "13," is
        // reported as a break.
        if (!tail.startsWith(next) && !next.startsWith(tail)) {
            scan_.well_formed = false;
            broken(QStringLiteral("its last %1 bytes, after line %2, do not begin a row")
                       .arg(tail.size())
                       .arg(line_number_));
            return;
        }
        scan_.summary.torn_bytes = tail.size();
        scan_.torn = tail;
    }

    // The oversized line has not been counted yet, hence the number plus one in the message. When
    // it is the first line, the file is not a ledger at all.
    void too_long() {
        scan_.well_formed = false;
        if (line_number_ == 0) {
            not_a_ledger();
            return;
        }
        broken(QStringLiteral("line %1 is longer than any ledger row (over %2 bytes): the ledger is damaged")
                   .arg(line_number_ + 1)
                   .arg(MAX_LEDGER_ROW_BYTES));
    }

private:
    // Only the first break is kept, since later ones often just follow from it.
    void broken(const QString& why) {
        if (!scan_.summary.chain_break) {
            scan_.summary.chain_break = why;
        }
    }
    void not_a_ledger() {
        scan_.well_formed = false;
        scan_.not_a_ledger = true;
        broken(QStringLiteral("line 1 is not the ledger's header"));
    }

    LedgerTail& scan_;
    const LedgerVisitor& visit_;
    // Lines taken so far, the header included; 0 tells take_tail and too_long that no header has
    // been seen.
    int line_number_ = 0;
    QByteArray previous_hash_ = NO_PREVIOUS_ROW;
};

// Goes by the suffix alone, in any letter case. Decisions do not come from a file, so neither of
// their kinds is given here.
LedgerKind kind_of(const QString& file_path) {
    const QString suffix = QFileInfo(file_path).suffix().toLower();
    if (suffix == QLatin1String("csv")) {
        return LedgerKind::CYCLE_FILE;
    }
    if (suffix == QLatin1String("pdf")) {
        return LedgerKind::REPORT;
    }
    throw LedgerError(QStringLiteral("%1 is neither a cycle file nor a report").arg(file_path).toStdString());
}

}  // namespace

const QString LEDGER_FILE_NAME = QStringLiteral("ledger.csv");

// The order is part of the format: parse_row takes fields by position and seal_ledger_row writes
// them in the same order.
const QStringList LEDGER_HEADER = {
    QStringLiteral("SEQ"),   QStringLiteral("UTC_TIME"),    QStringLiteral("KIND"),
    QStringLiteral("FILE"),  QStringLiteral("SIZE"),        QStringLiteral("SHA256"),
    QStringLiteral("ENTRY"), QStringLiteral("PREV_SHA256"), QStringLiteral("ROW_SHA256"),
};

QString ledger_path(const QString& cycles_dir) { return QDir(cycles_dir).filePath(LEDGER_FILE_NAME); }

QString ledger_kind_text(LedgerKind kind) { return enum_text(KIND_TEXTS, kind); }

QString ledger_entry_text(const LedgerRow& row) {
    if (is_decision(row.kind)) {
        return row.detail;
    }
    return row.entry == LedgerEntry::SEALED_LATE ? SEALED_LATE : RECORDED;
}

QString ledger_file_path(const LedgerRow& row, const QString& cycles_dir, const QString& graphs_dir) {
    return QDir(row.kind == LedgerKind::REPORT ? graphs_dir : cycles_dir).filePath(row.file);
}

LedgerTail read_ledger_tail(DurableFile& file, const LedgerVisitor& visit) {
    LedgerTail scan;
    scan.summary.exists = true;
    LedgerScanner scanner(scan, visit);
    QByteArray pending;
    QByteArray block(int(READ_BLOCK_BYTES), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), READ_BLOCK_BYTES);
        if (got == 0) {
            break;
        }
        pending.append(block.constData(), int(got));
        int start = 0;
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            if (end - start > MAX_LEDGER_ROW_BYTES) {
                scanner.too_long();
                return scan;
            }
            const bool go_on = scanner.take_line(pending.mid(start, end - start));
            start = end + 1;
            if (!go_on) {
                return scan;
            }
        }
        // `start` is now just past the last line break, so whole_bytes stays on a line boundary.
        // With 100 bytes pending and the last LF at index 79, 80 are counted and 20 wait for the
        // next block.
        scan.whole_bytes += start;
        pending.remove(0, start);
        // Without this a file with no line breaks would be gathered in memory whole; now `pending`
        // holds at most one row's limit plus one block.
        if (pending.size() > MAX_LEDGER_ROW_BYTES) {
            scanner.too_long();
            return scan;
        }
    }
    scanner.take_tail(pending);
    return scan;
}

LedgerSummary read_ledger(const QString& cycles_dir, const LedgerVisitor& visit) {
    DurableFile file;
    if (!file.open_existing_regular(ledger_path(cycles_dir), false)) {
        return {};
    }
    return read_ledger_tail(file, visit).summary;
}

// Keeps the last row of each kind and file, in ledger order: of csv a, csv b, csv a, the second
// and third remain. Rows after a chain break are included, so a caller learns of the break only
// through `summary`.
QList<LedgerRow> latest_ledger_rows(const QString& cycles_dir, const QList<LedgerKind>& kinds,
                                    LedgerSummary* summary) {
    QList<LedgerRow> rows;
    QHash<QString, int> index;  // "kind/file" -> its place in rows
    const LedgerSummary read = read_ledger(cycles_dir, [&](const LedgerRow& row) {
        if (kinds.contains(row.kind)) {
            const QString key = ledger_kind_text(row.kind) + QLatin1Char('/') + row.file;
            const auto it = index.constFind(key);
            if (it != index.constEnd()) {
                rows[*it].seq = -1;  // superseded; dropped below
            }
            index.insert(key, int(rows.size()));
            rows << row;
        }
        return true;
    });
    // Erased in one pass after the read, because erasing earlier would shift the places that
    // `index` holds.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const LedgerRow& row) { return row.seq < 0; }),
               rows.end());
    if (summary) {
        *summary = read;
    }
    return rows;
}

// Leaves seq, utc_time and prev_sha256 to be set before the row is sealed. Only the bare file name
// is kept; ledger_file_path joins it to a folder again.
LedgerRow ledger_file_row(const LedgerFile& file, LedgerEntry entry) {
    LedgerRow row;
    row.kind = file.kind;
    row.file = QFileInfo(file.path).fileName();
    row.size = file.size;
    row.sha256 = file.sha256;
    row.entry = entry;
    return row;
}

LedgerFile read_for_ledger(const QString& file_path) {
    LedgerFile file;
    // Settled before hashing, so a file of another type throws without being read.
    file.kind = kind_of(file_path);
    file.path = file_path;
    file.sha256 = file_sha256(file_path, &file.size);
    return file;
}

std::optional<QString> ledger_row_problem(const LedgerRow& row) {
    if (row.file.isEmpty() || row.file.size() > MAX_LEDGER_FILE_NAME) {
        return QStringLiteral("a file name of 1 to %1 characters is needed, not %2")
            .arg(MAX_LEDGER_FILE_NAME)
            .arg(row.file.size());
    }
    // The reader splits lines at each LF, even inside quotes, so a line break in a name would tear
    // the row in two.
    for (const QChar c : row.file) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("a file name with a control character cannot be entered");
        }
    }
    if (!is_sha256_hex(row.sha256)) {
        return QStringLiteral("the file's SHA-256 is not 64 hex digits");
    }
    // The first test fails in both directions: a decision without a detail, and a file row with
    // one.
    if (is_decision(row.kind) != !row.detail.isEmpty() ||
        (is_decision(row.kind) && !is_json_object(row.detail))) {
        return QStringLiteral("a %1 row needs %2")
            .arg(ledger_kind_text(row.kind), is_decision(row.kind)
                                                 ? QStringLiteral("a JSON object as its detail")
                                                 : QStringLiteral("no detail"));
    }
    return std::nullopt;
}

qint64 LedgerTail::next_seq() const { return summary.last_row ? summary.last_row->seq + 1 : 1; }

QByteArray LedgerTail::head_sha256() const {
    return summary.last_row ? summary.last_row->row_sha256 : NO_PREVIOUS_ROW;
}

int LedgerTail::next_line() const { return summary.last_row ? summary.last_row->line + 1 : 2; }

// Holds all readable rows in memory at once; the overload with a visitor passes them one by one.
LedgerContents read_ledger(const QString& cycles_dir) {
    LedgerContents contents;
    const LedgerSummary summary = read_ledger(cycles_dir, [&contents](const LedgerRow& row) {
        contents.rows << row;
        return true;
    });
    contents.exists = summary.exists;
    contents.torn_bytes = summary.torn_bytes;
    contents.chain_break = summary.chain_break;
    return contents;
}

QByteArray ledger_header_line() { return detail::csv_row(LEDGER_HEADER); }

// The line break is cut off before hashing so that the hash covers the very bytes LedgerScanner
// hashes again, those before the last comma. The hash is also stored in `row`, where the next
// row's prev_sha256 can be taken from; a field changed after this no longer matches it.
QByteArray seal_ledger_row(LedgerRow& row) {
    const QByteArray hashed =
        detail::csv_row({QString::number(row.seq), row.utc_time, ledger_kind_text(row.kind), row.file,
                         QString::number(row.size), QString::fromLatin1(row.sha256), ledger_entry_text(row),
                         QString::fromLatin1(row.prev_sha256)})
            .chopped(ROW_END.size());
    row.row_sha256 = sha256_hex(hashed);
    return hashed + ',' + row.row_sha256 + ROW_END;
}

}  // namespace orvidane
