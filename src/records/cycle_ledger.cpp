#include "records/cycle_ledger.h"

#include "base/durable_file.h"
#include "base/sha256.h"
#include "records/csv_cycle_logger.h"
#include "records/csv_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QLoggingCategory>

#include <mutex>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_ledger")

const QByteArray ROW_END = QByteArrayLiteral("\r\n");
const QByteArray NO_PREVIOUS_ROW(64, '0');
const QString RECORDED = QStringLiteral("recorded");
const QString SEALED_LATE = QStringLiteral("sealed late");

// Appends from different threads of the process (a cycle's end, a sealing) take turns.
std::mutex append_mutex;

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

QByteArray header_line() { return detail::csv_row(LEDGER_HEADER); }

const QString KIND_TEXTS[] = {QStringLiteral("csv"), QStringLiteral("pdf"), QStringLiteral("check"),
                              QStringLiteral("release")};

std::optional<LedgerKind> kind_from_text(const QString& text) {
    for (const LedgerKind kind :
         {LedgerKind::CYCLE_FILE, LedgerKind::REPORT, LedgerKind::CHECK, LedgerKind::RELEASE}) {
        if (text == ledger_kind_text(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

bool is_decision(LedgerKind kind) { return kind == LedgerKind::CHECK || kind == LedgerKind::RELEASE; }

bool is_json_object(const QString& text) {
    QJsonParseError error{};
    return QJsonDocument::fromJson(text.toUtf8(), &error).isObject() &&
           error.error == QJsonParseError::NoError;
}

// A row is its first eight fields, a comma and the SHA-256 of those fields' bytes. Nothing is
// given for a line that does not read as a row.
std::optional<LedgerRow> parse_row(const QByteArray& line, int line_number) {
    const int last_comma = line.lastIndexOf(',');
    if (last_comma < 0) {
        return std::nullopt;
    }
    const QByteArray hashed = line.left(last_comma);
    CsvReader reader(QString::fromUtf8(hashed));
    const std::optional<QStringList> fields = reader.next_record();
    if (!fields || fields->size() != LEDGER_HEADER.size() - 1 || reader.next_record()) {
        return std::nullopt;
    }
    const std::optional<LedgerKind> kind = kind_from_text((*fields)[2]);
    if (!kind) {
        return std::nullopt;
    }
    LedgerRow row;
    bool seq_ok = false;
    bool size_ok = false;
    row.line = line_number;
    row.seq = (*fields)[0].toLongLong(&seq_ok);
    row.utc_time = (*fields)[1];
    row.kind = *kind;
    row.file = (*fields)[3];
    row.size = (*fields)[4].toLongLong(&size_ok);
    row.sha256 = (*fields)[5].toLatin1();
    row.prev_sha256 = (*fields)[7].toLatin1();
    row.row_sha256 = line.mid(last_comma + 1);
    const QString entry = (*fields)[6];
    bool entry_ok = false;
    if (is_decision(row.kind)) {
        row.detail = entry;
        entry_ok = is_json_object(entry);
    } else {
        row.entry = entry == SEALED_LATE ? LedgerEntry::SEALED_LATE : LedgerEntry::RECORDED;
        entry_ok = entry == RECORDED || entry == SEALED_LATE;
    }
    if (!seq_ok || !size_ok || row.file.isEmpty() || !entry_ok || !is_sha256_hex(row.sha256) ||
        !is_sha256_hex(row.prev_sha256) || !is_sha256_hex(row.row_sha256)) {
        return std::nullopt;
    }
    return row;
}

// No real row comes near this: nine short fields and a file name of at most 255 characters, each
// quote doubled. A longer line is damage, and reading stops there.
constexpr qint64 MAX_ROW_BYTES = 4096;
constexpr qint64 READ_BLOCK_BYTES = 64 * 1024;

// A ledger as read from its file, line by line, never more than one row beyond what was checked.
struct LedgerScan {
    LedgerContents contents;
    // The header and every whole row read as such (the chain may still be broken).
    bool well_formed = true;
    // Nothing but the beginning of the header: a new ledger whose first write was cut short.
    bool header_torn = false;
    // Bytes of whole lines, up to the end of the last line that ends in a line break.
    qint64 whole_bytes = 0;
    // What completes the last line when the file ends in a whole row without its line break ("\n"
    // after a CR, else CR LF); empty when it ends in a line break.
    QByteArray missing_line_end;
    // The last whole row, when it read as a row.
    std::optional<LedgerRow> last_row;
    // The torn bytes themselves.
    QByteArray torn;
    // The first line is not the ledger's header: the file is something else.
    bool not_a_ledger = false;
};

class LedgerScanner {
public:
    explicit LedgerScanner(LedgerScan& scan) : scan_(scan) {}

    // One line without its line break (and without the CR of a CR LF: a ledger saved with LF line
    // ends reads the same, since no hash covers a line end). False when reading must stop.
    bool take_line(QByteArray line) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        ++line_number_;
        if (line_number_ == 1) {
            if (line + ROW_END != header_line()) {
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
        scan_.last_row = parse_row(line, line_number_);
        if (!scan_.last_row) {
            scan_.well_formed = false;
            broken(where() + QStringLiteral(" cannot be read"));
            return true;
        }
        const LedgerRow& row = *scan_.last_row;
        scan_.contents.rows << row;
        // A decision names its kind and cycle: "a changed release row" is what a reader needs to see.
        const auto named = [&where, &row] {
            return is_decision(row.kind)
                       ? where() + QStringLiteral(", the %1 of %2").arg(ledger_kind_text(row.kind), row.file)
                       : where();
        };
        if (sha256_hex(line.left(line.lastIndexOf(','))) != row.row_sha256) {
            broken(named() + QStringLiteral(" does not match its own hash: it was changed"));
        } else if (row.seq != index) {
            broken(where() +
                   QStringLiteral(" has sequence number %1: a row was removed or moved").arg(row.seq));
        } else if (row.prev_sha256 != previous_hash_) {
            broken(where() +
                   QStringLiteral(" does not follow the row before it: a row was changed or moved"));
        }
        previous_hash_ = row.row_sha256;
        return true;
    }

    // Bytes after the last line break: a whole line that lacks only its break, or a write cut short.
    void take_tail(const QByteArray& tail) {
        if (tail.isEmpty()) {
            scan_.header_torn = line_number_ == 0;  // an empty file: cut short before its header
            return;
        }
        QByteArray line = tail;
        const QByteArray missing = line.endsWith('\r') ? QByteArrayLiteral("\n") : ROW_END;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line_number_ == 0) {
            if (line + ROW_END == header_line()) {
                take_line(line);
                scan_.missing_line_end = missing;
            } else if (header_line().startsWith(tail)) {
                scan_.header_torn = true;
                scan_.contents.torn_bytes = tail.size();
                scan_.torn = tail;
            } else {
                not_a_ledger();
            }
            return;
        }
        const std::optional<LedgerRow> row = parse_row(line, line_number_ + 1);
        if (row && sha256_hex(line.left(line.lastIndexOf(','))) == row->row_sha256) {
            take_line(line);
            scan_.missing_line_end = missing;
            return;
        }
        // An append cut short leaves the beginning of the next row; anything else was put there.
        const QByteArray next =
            QByteArray::number(scan_.last_row ? scan_.last_row->seq + 1 : qint64(line_number_)) + ',';
        if (!tail.startsWith(next) && !next.startsWith(tail)) {
            scan_.well_formed = false;
            broken(QStringLiteral("its last %1 bytes, after line %2, do not begin a row")
                       .arg(tail.size())
                       .arg(line_number_));
            return;
        }
        scan_.contents.torn_bytes = tail.size();
        scan_.torn = tail;
    }

    void too_long() {
        scan_.well_formed = false;
        if (line_number_ == 0) {
            not_a_ledger();
            return;
        }
        broken(QStringLiteral("line %1 is longer than any ledger row (over %2 bytes): the ledger is damaged")
                   .arg(line_number_ + 1)
                   .arg(MAX_ROW_BYTES));
    }

private:
    void broken(const QString& why) {
        if (!scan_.contents.chain_break) {
            scan_.contents.chain_break = why;
        }
    }
    void not_a_ledger() {
        scan_.well_formed = false;
        scan_.not_a_ledger = true;
        broken(QStringLiteral("line 1 is not the ledger's header"));
    }

    LedgerScan& scan_;
    int line_number_ = 0;
    QByteArray previous_hash_ = NO_PREVIOUS_ROW;
};

// Reads an opened ledger from its start, in blocks, keeping no more than one unfinished line.
LedgerScan scan_ledger(DurableFile& file) {
    LedgerScan scan;
    scan.contents.exists = true;
    LedgerScanner scanner(scan);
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
            if (end - start > MAX_ROW_BYTES) {
                scanner.too_long();
                return scan;
            }
            const bool go_on = scanner.take_line(pending.mid(start, end - start));
            start = end + 1;
            if (!go_on) {
                return scan;
            }
        }
        scan.whole_bytes += start;
        pending.remove(0, start);
        if (pending.size() > MAX_ROW_BYTES) {
            scanner.too_long();
            return scan;
        }
    }
    scanner.take_tail(pending);
    return scan;
}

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

// A line break in a name would split its row.
void check_name(const QString& name, const QString& shown) {
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n'))) {
        throw LedgerError(
            QStringLiteral("%1: a name with a line break cannot be entered").arg(shown).toStdString());
    }
}

// Another program on the same data root (a release from the command line beside a running monitor)
// may append at the same moment; the lock file makes them take turns. A holder that died leaves a
// stale lock, which is taken over.
constexpr int APPEND_LOCK_WAIT_MS = 10000;

// Gives `rows`, whose kind, file, size, hash and entry or detail are set, their places at the end of
// the chain and writes them.
QList<LedgerRow> append_rows(const QString& cycles_dir, QList<LedgerRow> rows) {
    // What is not entered when the append fails.
    const QString what =
        rows.size() == 1 ? rows.first().file : QStringLiteral("none of %1 files").arg(rows.size());
    const std::lock_guard<std::mutex> lock(append_mutex);
    make_directories(cycles_dir);
    const QString path = ledger_path(cycles_dir);
    QLockFile process_lock(path + QStringLiteral(".lock"));
    if (!process_lock.tryLock(APPEND_LOCK_WAIT_MS)) {
        const QString why = process_lock.error() == QLockFile::LockFailedError
                                ? QStringLiteral("another program is writing it")
                                : QStringLiteral("its lock file %1.lock cannot be made").arg(path);
        throw LedgerError(
            QStringLiteral("Ledger %1: %2; %3 is not entered").arg(path, why, what).toStdString());
    }
    // One handle from the first read to the last write: the name is never looked up again, so what
    // was checked is what is written.
    DurableFile ledger;
    bool created = false;
    while (!ledger.open_existing_regular(path, true)) {
        // Exclusive: a link or a file put there meanwhile is never followed or truncated.
        if (ledger.create_new(path)) {
            created = true;
            break;
        }
    }
    try {
        QByteArray text;
        qint64 seq = 1;
        QByteArray prev_sha256 = NO_PREVIOUS_ROW;
        int line = 2;
        if (created) {
            text = header_line();
        } else {
            const LedgerScan scan = scan_ledger(ledger);
            const auto refused = [&](const QString& why) {
                return LedgerError(
                    QStringLiteral("Ledger %1 is damaged (%2); it is left as it is and %3 is not entered")
                        .arg(path, why, what)
                        .toStdString());
            };
            if (scan.header_torn) {
                qCWarning(lc).noquote()
                    << QStringLiteral("Ledger %1: its header was cut short (%2 bytes); writing it again")
                           .arg(path)
                           .arg(scan.contents.torn_bytes);
                ledger.truncate(0);
                text = header_line();
            } else if (scan.not_a_ledger) {
                throw refused(QStringLiteral("line 1 is not its header"));
            } else if (!scan.well_formed) {
                throw refused(scan.contents.chain_break.value_or(QStringLiteral("it cannot be read")));
            } else {
                if (scan.last_row) {
                    seq = scan.last_row->seq + 1;
                    prev_sha256 = scan.last_row->row_sha256;
                    line = scan.last_row->line + 1;
                }
                if (scan.contents.torn_bytes > 0) {
                    qCWarning(lc).noquote()
                        << QStringLiteral(
                               "Ledger %1: dropping a torn last row (%2 bytes, a write cut short): %3")
                               .arg(path)
                               .arg(scan.contents.torn_bytes)
                               .arg(QString::fromUtf8(scan.torn));
                    ledger.truncate(scan.whole_bytes);
                } else {
                    text = scan.missing_line_end;
                }
            }
        }
        const QString utc_time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        for (LedgerRow& row : rows) {
            row.seq = seq++;
            row.line = line++;
            row.utc_time = utc_time;
            row.prev_sha256 = prev_sha256;
            const QByteArray hashed =
                detail::csv_row({QString::number(row.seq), row.utc_time, ledger_kind_text(row.kind), row.file,
                                 QString::number(row.size), QString::fromLatin1(row.sha256),
                                 ledger_entry_text(row), QString::fromLatin1(row.prev_sha256)})
                    .chopped(ROW_END.size());
            row.row_sha256 = sha256_hex(hashed);
            prev_sha256 = row.row_sha256;
            text += hashed + ',' + row.row_sha256 + ROW_END;
        }
        // One write: a power cut leaves whole rows and at most one torn row, which the next append drops.
        ledger.write(text);
        ledger.sync();
        ledger.close();
    } catch (...) {
        ledger.abandon();
        throw;
    }
    if (created) {
        sync_directory(cycles_dir);
        qCInfo(lc).noquote() << "Ledger started:" << path;
    }
    // The log keeps each row's hash too: a copy of the chain's head outside the ledger.
    for (const LedgerRow& row : rows) {
        qCInfo(lc).noquote() << QStringLiteral("Ledger row %1: %2 %3 SHA-256 %4, row SHA-256 %5")
                                    .arg(row.seq)
                                    .arg(ledger_kind_text(row.kind), row.file,
                                         QString::fromLatin1(row.sha256),
                                         QString::fromLatin1(row.row_sha256));
    }
    return rows;
}

}  // namespace

const QString LEDGER_FILE_NAME = QStringLiteral("ledger.csv");

const QStringList LEDGER_HEADER = {
    QStringLiteral("SEQ"),   QStringLiteral("UTC_TIME"),    QStringLiteral("KIND"),
    QStringLiteral("FILE"),  QStringLiteral("SIZE"),        QStringLiteral("SHA256"),
    QStringLiteral("ENTRY"), QStringLiteral("PREV_SHA256"), QStringLiteral("ROW_SHA256"),
};

QString ledger_path(const QString& cycles_dir) { return QDir(cycles_dir).filePath(LEDGER_FILE_NAME); }

QString ledger_kind_text(LedgerKind kind) { return KIND_TEXTS[int(kind)]; }

QString ledger_entry_text(const LedgerRow& row) {
    if (is_decision(row.kind)) {
        return row.detail;
    }
    return row.entry == LedgerEntry::SEALED_LATE ? SEALED_LATE : RECORDED;
}

QString ledger_file_path(const LedgerRow& row, const QString& cycles_dir, const QString& graphs_dir) {
    return QDir(row.kind == LedgerKind::REPORT ? graphs_dir : cycles_dir).filePath(row.file);
}

LedgerContents read_ledger(const QString& cycles_dir) {
    DurableFile file;
    if (!file.open_existing_regular(ledger_path(cycles_dir), false)) {
        return {};
    }
    return scan_ledger(file).contents;
}

LedgerFile read_for_ledger(const QString& file_path) {
    kind_of(file_path);
    check_name(QFileInfo(file_path).fileName(), file_path);
    LedgerFile file;
    file.path = file_path;
    file.sha256 = file_sha256(file_path, &file.size);
    return file;
}

QList<LedgerRow> append_to_ledger(const QString& cycles_dir, const QList<LedgerFile>& files,
                                  LedgerEntry entry) {
    QList<LedgerRow> rows;
    for (const LedgerFile& file : files) {
        LedgerRow row;
        row.kind = kind_of(file.path);
        row.file = QFileInfo(file.path).fileName();
        check_name(row.file, file.path);
        row.size = file.size;
        row.sha256 = file.sha256;
        row.entry = entry;
        rows << row;
    }
    if (rows.isEmpty()) {
        return rows;
    }
    return append_rows(cycles_dir, rows);
}

LedgerRow append_to_ledger(const QString& cycles_dir, const QString& file_path, LedgerEntry entry) {
    return append_to_ledger(cycles_dir, QList<LedgerFile>{read_for_ledger(file_path)}, entry).first();
}

LedgerRow append_decision_to_ledger(const QString& cycles_dir, LedgerKind kind, const CycleFileId& subject,
                                    const QString& detail) {
    if (!is_decision(kind) || !is_json_object(detail)) {
        throw LedgerError(QStringLiteral("A %1 row about %2 needs a JSON object as its detail")
                              .arg(ledger_kind_text(kind), subject.file)
                              .toStdString());
    }
    check_name(subject.file, subject.file);
    LedgerRow row;
    row.kind = kind;
    row.file = subject.file;
    row.size = subject.size;
    row.sha256 = subject.sha256;
    row.detail = detail;
    return append_rows(cycles_dir, {row}).first();
}

}  // namespace orvidane
