#include "records/cycle_ledger.h"

#include "base/durable_file.h"
#include "base/sha256.h"
#include "records/csv_cycle_logger.h"
#include "records/csv_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    LedgerRow row;
    bool seq_ok = false;
    bool size_ok = false;
    row.line = line_number;
    row.seq = (*fields)[0].toLongLong(&seq_ok);
    row.utc_time = (*fields)[1];
    row.kind = (*fields)[2];
    row.file = (*fields)[3];
    row.size = (*fields)[4].toLongLong(&size_ok);
    row.sha256 = (*fields)[5].toLatin1();
    row.prev_sha256 = (*fields)[7].toLatin1();
    row.row_sha256 = line.mid(last_comma + 1);
    const QString entry = (*fields)[6];
    row.entry = entry == SEALED_LATE ? LedgerEntry::SEALED_LATE : LedgerEntry::RECORDED;
    if (!seq_ok || !size_ok || (row.kind != QLatin1String("csv") && row.kind != QLatin1String("pdf")) ||
        row.file.isEmpty() || (entry != RECORDED && entry != SEALED_LATE) || !is_sha256_hex(row.sha256) ||
        !is_sha256_hex(row.prev_sha256) || !is_sha256_hex(row.row_sha256)) {
        return std::nullopt;
    }
    return row;
}

// The whole rows of a ledger's bytes (header first), and how many bytes follow the last of them.
QList<QByteArray> whole_lines(const QByteArray& bytes, qint64* torn_bytes) {
    const int end = bytes.lastIndexOf(ROW_END);
    const int whole = end < 0 ? 0 : end + ROW_END.size();
    *torn_bytes = bytes.size() - whole;
    QList<QByteArray> lines = bytes.left(whole).split('\n');
    lines.removeLast();  // the empty text after the last line break
    for (QByteArray& line : lines) {
        line.chop(1);  // its CR
    }
    return lines;
}

QString kind_of(const QString& file_path) {
    const QString suffix = QFileInfo(file_path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("pdf")) {
        return suffix;
    }
    throw LedgerError(QStringLiteral("%1 is neither a cycle file nor a report").arg(file_path).toStdString());
}

// The name as a row holds it; a line break would split the row.
QString entered_name(const QString& file_path) {
    const QString name = QFileInfo(file_path).fileName();
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n'))) {
        throw LedgerError(
            QStringLiteral("%1: a name with a line break cannot be entered").arg(file_path).toStdString());
    }
    return name;
}

}  // namespace

const QString LEDGER_FILE_NAME = QStringLiteral("ledger.csv");

const QStringList LEDGER_HEADER = {
    QStringLiteral("SEQ"),   QStringLiteral("UTC_TIME"),    QStringLiteral("KIND"),
    QStringLiteral("FILE"),  QStringLiteral("SIZE"),        QStringLiteral("SHA256"),
    QStringLiteral("ENTRY"), QStringLiteral("PREV_SHA256"), QStringLiteral("ROW_SHA256"),
};

QString ledger_path(const QString& cycles_dir) { return QDir(cycles_dir).filePath(LEDGER_FILE_NAME); }

QString ledger_entry_text(LedgerEntry entry) {
    return entry == LedgerEntry::SEALED_LATE ? SEALED_LATE : RECORDED;
}

QString ledger_file_path(const LedgerRow& row, const QString& cycles_dir, const QString& graphs_dir) {
    return QDir(row.kind == QLatin1String("pdf") ? graphs_dir : cycles_dir).filePath(row.file);
}

LedgerContents read_ledger(const QString& cycles_dir) {
    LedgerContents contents;
    const QString path = ledger_path(cycles_dir);
    contents.exists = QFileInfo::exists(path);
    if (!contents.exists) {
        return contents;
    }
    const QList<QByteArray> lines = whole_lines(read_file_bytes(path), &contents.torn_bytes);
    const auto broken = [&contents](const QString& why) {
        if (!contents.chain_break) {
            contents.chain_break = why;
        }
    };
    if (!lines.isEmpty() && lines.first() + ROW_END != header_line()) {
        broken(QStringLiteral("line 1 is not the ledger's header"));
    }
    QByteArray previous_hash = NO_PREVIOUS_ROW;
    for (int i = 1; i < lines.size(); ++i) {
        const int line_number = i + 1;
        const QString where = QStringLiteral("row %1 (line %2)").arg(i).arg(line_number);
        const std::optional<LedgerRow> row = parse_row(lines[i], line_number);
        if (!row) {
            broken(where + QStringLiteral(" cannot be read"));
            continue;
        }
        contents.rows << *row;
        if (sha256_hex(lines[i].left(lines[i].lastIndexOf(','))) != row->row_sha256) {
            broken(where + QStringLiteral(" does not match its own hash: it was changed"));
        } else if (row->seq != i) {
            broken(where +
                   QStringLiteral(" has sequence number %1: a row was removed or moved").arg(row->seq));
        } else if (row->prev_sha256 != previous_hash) {
            broken(where + QStringLiteral(" does not follow the row before it: a row was changed or moved"));
        }
        previous_hash = row->row_sha256;
    }
    return contents;
}

LedgerFile read_for_ledger(const QString& file_path) {
    kind_of(file_path);
    entered_name(file_path);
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
        row.file = entered_name(file.path);
        row.size = file.size;
        row.sha256 = file.sha256;
        row.entry = entry;
        rows << row;
    }
    if (rows.isEmpty()) {
        return rows;
    }

    const std::lock_guard<std::mutex> lock(append_mutex);
    make_directories(cycles_dir);
    const QString path = ledger_path(cycles_dir);
    const bool exists = QFileInfo::exists(path);
    QList<QByteArray> lines;
    if (exists) {
        qint64 torn_bytes = 0;
        const QByteArray bytes = read_file_bytes(path);
        lines = whole_lines(bytes, &torn_bytes);
        if (torn_bytes > 0) {
            const qint64 whole = bytes.size() - torn_bytes;
            qCWarning(lc).noquote()
                << QStringLiteral("Ledger %1: dropping a torn last row (%2 bytes, a write cut short): %3")
                       .arg(path)
                       .arg(torn_bytes)
                       .arg(QString::fromUtf8(bytes.mid(int(whole))));
            if (!QFile::resize(path, whole)) {
                throw FileSystemError(QStringLiteral("Cannot cut back file"), path,
                                      QStringLiteral("resize failed"));
            }
        }
    }
    qint64 seq = 1;
    QByteArray prev_sha256 = NO_PREVIOUS_ROW;
    if (!lines.isEmpty()) {
        const auto damaged = [&](const QString& why) {
            const QString what =
                rows.size() == 1 ? rows.first().file : QStringLiteral("none of %1 files").arg(rows.size());
            return LedgerError(
                QStringLiteral("Ledger %1 is damaged (%2); it is left as it is and %3 is not entered")
                    .arg(path, why, what)
                    .toStdString());
        };
        if (lines.first() + ROW_END != header_line()) {
            throw damaged(QStringLiteral("line 1 is not its header"));
        }
        if (lines.size() > 1) {
            const std::optional<LedgerRow> last = parse_row(lines.last(), lines.size());
            if (!last) {
                throw damaged(QStringLiteral("its last row cannot be read"));
            }
            seq = last->seq + 1;
            prev_sha256 = last->row_sha256;
        }
    }
    int line = lines.isEmpty() ? 2 : lines.size() + 1;
    const QString utc_time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QByteArray text = lines.isEmpty() ? header_line() : QByteArray();
    for (LedgerRow& row : rows) {
        row.seq = seq++;
        row.line = line++;
        row.utc_time = utc_time;
        row.prev_sha256 = prev_sha256;
        const QByteArray hashed = detail::csv_row({QString::number(row.seq), row.utc_time, row.kind, row.file,
                                                   QString::number(row.size), QString::fromLatin1(row.sha256),
                                                   entry == LedgerEntry::SEALED_LATE ? SEALED_LATE : RECORDED,
                                                   QString::fromLatin1(row.prev_sha256)})
                                      .chopped(ROW_END.size());
        row.row_sha256 = sha256_hex(hashed);
        prev_sha256 = row.row_sha256;
        text += hashed + ',' + row.row_sha256 + ROW_END;
    }

    // One write: a power cut leaves whole rows and at most one torn row, which the next append drops.
    DurableFile ledger;
    try {
        if (lines.isEmpty()) {
            ledger.create(path);
        } else {
            ledger.open_for_append(path);
        }
        ledger.write(text);
        ledger.sync();
        ledger.close();
    } catch (...) {
        ledger.abandon();
        throw;
    }
    if (!exists) {
        sync_directory(cycles_dir);
        qCInfo(lc).noquote() << "Ledger started:" << path;
    }
    // The log keeps each row's hash too: a copy of the chain's head outside the ledger.
    for (const LedgerRow& row : rows) {
        qCInfo(lc).noquote() << QStringLiteral("Ledger row %1: %2 %3 SHA-256 %4, row SHA-256 %5")
                                    .arg(row.seq)
                                    .arg(row.kind, row.file, QString::fromLatin1(row.sha256),
                                         QString::fromLatin1(row.row_sha256));
    }
    return rows;
}

LedgerRow append_to_ledger(const QString& cycles_dir, const QString& file_path, LedgerEntry entry) {
    return append_to_ledger(cycles_dir, QList<LedgerFile>{read_for_ledger(file_path)}, entry).first();
}

}  // namespace orvidane
