#include "records/cycle_ledger.h"

#include "base/durable_file.h"
#include "records/csv_cycle_logger.h"
#include "records/csv_reader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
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
constexpr qint64 HASH_BLOCK_BYTES = 1 << 20;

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

QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
    }
    return bytes;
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

// Gives `row`, whose kind, file, size, hash and entry or detail are set, its place at the end of the
// chain and writes it.
LedgerRow append_row(const QString& cycles_dir, LedgerRow row) {
    const std::lock_guard<std::mutex> lock(append_mutex);
    make_directories(cycles_dir);
    const QString path = ledger_path(cycles_dir);
    QLockFile process_lock(path + QStringLiteral(".lock"));
    if (!process_lock.tryLock(APPEND_LOCK_WAIT_MS)) {
        const QString why = process_lock.error() == QLockFile::LockFailedError
                                ? QStringLiteral("another program is writing it")
                                : QStringLiteral("its lock file %1.lock cannot be made").arg(path);
        throw LedgerError(
            QStringLiteral("Ledger %1: %2; %3 is not entered").arg(path, why, row.file).toStdString());
    }
    const bool exists = QFileInfo::exists(path);
    QList<QByteArray> lines;
    if (exists) {
        qint64 torn_bytes = 0;
        const QByteArray bytes = read_all(path);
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
    row.seq = 1;
    row.prev_sha256 = NO_PREVIOUS_ROW;
    if (!lines.isEmpty()) {
        const auto damaged = [&](const QString& why) {
            return LedgerError(
                QStringLiteral("Ledger %1 is damaged (%2); it is left as it is and %3 is not entered")
                    .arg(path, why, row.file)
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
            row.seq = last->seq + 1;
            row.prev_sha256 = last->row_sha256;
        }
    }
    row.line = lines.isEmpty() ? 2 : lines.size() + 1;
    row.utc_time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString entry_text = is_decision(row.kind)                   ? row.detail
                               : row.entry == LedgerEntry::SEALED_LATE ? SEALED_LATE
                                                                       : RECORDED;
    const QByteArray hashed =
        detail::csv_row({QString::number(row.seq), row.utc_time, ledger_kind_text(row.kind), row.file,
                         QString::number(row.size), QString::fromLatin1(row.sha256), entry_text,
                         QString::fromLatin1(row.prev_sha256)})
            .chopped(ROW_END.size());
    row.row_sha256 = bytes_sha256(hashed);
    const QByteArray text = hashed + ',' + row.row_sha256 + ROW_END;

    DurableFile ledger;
    try {
        if (lines.isEmpty()) {
            ledger.create(path);
            ledger.write(header_line() + text);
        } else {
            ledger.open_for_append(path);
            ledger.write(text);
        }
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
    qCInfo(lc).noquote() << QStringLiteral("Ledger row %1: %2 %3 SHA-256 %4, row SHA-256 %5")
                                .arg(row.seq)
                                .arg(ledger_kind_text(row.kind), row.file, QString::fromLatin1(row.sha256),
                                     QString::fromLatin1(row.row_sha256));
    return row;
}

}  // namespace

const QString LEDGER_FILE_NAME = QStringLiteral("ledger.csv");

const QStringList LEDGER_HEADER = {
    QStringLiteral("SEQ"),   QStringLiteral("UTC_TIME"),    QStringLiteral("KIND"),
    QStringLiteral("FILE"),  QStringLiteral("SIZE"),        QStringLiteral("SHA256"),
    QStringLiteral("ENTRY"), QStringLiteral("PREV_SHA256"), QStringLiteral("ROW_SHA256"),
};

QString ledger_kind_text(LedgerKind kind) { return KIND_TEXTS[int(kind)]; }

QByteArray bytes_sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString ledger_path(const QString& cycles_dir) { return QDir(cycles_dir).filePath(LEDGER_FILE_NAME); }

LedgerContents read_ledger(const QString& cycles_dir) {
    LedgerContents contents;
    const QString path = ledger_path(cycles_dir);
    contents.exists = QFileInfo::exists(path);
    if (!contents.exists) {
        return contents;
    }
    const QList<QByteArray> lines = whole_lines(read_all(path), &contents.torn_bytes);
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
        // A decision names its kind and cycle: "a changed release row" is what a reader needs to see.
        const QString named =
            is_decision(row->kind)
                ? where + QStringLiteral(", the %1 of %2").arg(ledger_kind_text(row->kind), row->file)
                : where;
        if (bytes_sha256(lines[i].left(lines[i].lastIndexOf(','))) != row->row_sha256) {
            broken(named + QStringLiteral(" does not match its own hash: it was changed"));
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

QByteArray file_sha256(const QString& path, qint64* size) {
    QFile file(path);
    // Unbuffered: the blocks go straight from the system into the hash, not through QFile's buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(int(HASH_BLOCK_BYTES), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), HASH_BLOCK_BYTES);
        if (got < 0) {
            throw FileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
        }
        if (got == 0) {
            break;
        }
        hash.addData(block.constData(), int(got));
        total += got;
    }
    if (size != nullptr) {
        *size = total;
    }
    return hash.result().toHex();
}

LedgerRow append_to_ledger(const QString& cycles_dir, const QString& file_path, LedgerEntry entry) {
    LedgerRow row;
    row.kind = kind_of(file_path);
    row.file = QFileInfo(file_path).fileName();
    row.entry = entry;
    check_name(row.file, file_path);
    row.sha256 = file_sha256(file_path, &row.size);
    return append_row(cycles_dir, row);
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
    return append_row(cycles_dir, row);
}

}  // namespace orvidane
