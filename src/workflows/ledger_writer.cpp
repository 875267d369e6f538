#include "workflows/ledger_writer.h"

#include "base/durable_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "ledger_writer")

// Another program on the same data root (a release from the command line beside a running monitor)
// may append at the same moment; the lock file makes them take turns. A holder that died leaves a
// stale lock, which is taken over.
constexpr int LOCK_WAIT_MS = 10000;

}  // namespace

LedgerWriter::LedgerWriter(QString cycles_dir) : cycles_dir_(std::move(cycles_dir)) {}

QList<LedgerRow> LedgerWriter::append(const LedgerVisitor& visit, const Compose& compose,
                                      const QString& what) {
    const std::lock_guard<std::mutex> guard(mutex_);
    make_directories(cycles_dir_);
    const QString path = ledger_path(cycles_dir_);
    QLockFile process_lock(path + QStringLiteral(".lock"));
    if (!process_lock.tryLock(LOCK_WAIT_MS)) {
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
    QList<LedgerRow> rows;
    try {
        QByteArray text;
        LedgerTail tail;
        if (created) {
            text = ledger_header_line();
        } else {
            tail = read_ledger_tail(ledger, visit);
            const auto refused = [&](const QString& why) {
                return LedgerError(
                    QStringLiteral("Ledger %1 is damaged (%2); it is left as it is and %3 is not entered")
                        .arg(path, why, what)
                        .toStdString());
            };
            if (tail.not_a_ledger) {
                throw refused(QStringLiteral("line 1 is not its header"));
            }
            if (!tail.header_torn && !tail.well_formed) {
                throw refused(tail.summary.chain_break.value_or(QStringLiteral("it cannot be read")));
            }
        }
        rows = compose();
        if (rows.isEmpty()) {
            ledger.close();
            return rows;
        }
        qint64 seq = tail.next_seq();
        int line = tail.next_line();
        QByteArray prev_sha256 = tail.head_sha256();
        const QString utc_time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QByteArray added;
        for (LedgerRow& row : rows) {
            if (const std::optional<QString> problem = ledger_row_problem(row)) {
                throw LedgerError(
                    QStringLiteral("Ledger %1: a %2 row cannot be entered (%3); %4 is not entered")
                        .arg(path, ledger_kind_text(row.kind), *problem, what)
                        .toStdString());
            }
            row.seq = seq++;
            row.line = line++;
            row.utc_time = utc_time;
            row.prev_sha256 = prev_sha256;
            const QByteArray bytes = seal_ledger_row(row);
            // The reader stops at a longer line: such a row would make the ledger read as damaged.
            if (bytes.size() - 2 > MAX_LEDGER_ROW_BYTES) {
                throw LedgerError(
                    QStringLiteral("Ledger %1: the %2 row of %3 would be %4 bytes, over the %5 a "
                                   "row may hold; %6 is not entered")
                        .arg(path, ledger_kind_text(row.kind), row.file)
                        .arg(bytes.size() - 2)
                        .arg(MAX_LEDGER_ROW_BYTES)
                        .arg(what)
                        .toStdString());
            }
            prev_sha256 = row.row_sha256;
            added += bytes;
        }
        if (!created && tail.header_torn) {
            qCWarning(lc).noquote() << QStringLiteral(
                                           "Ledger %1: its header was cut short (%2 bytes); writing it again")
                                           .arg(path)
                                           .arg(tail.summary.torn_bytes);
            ledger.truncate(0);
            text = ledger_header_line();
        } else if (tail.summary.torn_bytes > 0) {
            qCWarning(lc).noquote()
                << QStringLiteral("Ledger %1: dropping a torn last row (%2 bytes, a write cut short): %3")
                       .arg(path)
                       .arg(tail.summary.torn_bytes)
                       .arg(QString::fromUtf8(tail.torn));
            ledger.truncate(tail.whole_bytes);
        } else {
            text += tail.missing_line_end;
        }
        // One write: a power cut leaves whole rows and at most one torn row, which the next append drops.
        ledger.write(text + added);
        ledger.sync();
        ledger.close();
    } catch (...) {
        ledger.abandon();
        throw;
    }
    if (created) {
        sync_directory(cycles_dir_);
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

QList<LedgerRow> LedgerWriter::enter_files(const QList<LedgerFile>& files, LedgerEntry entry) {
    QList<LedgerRow> rows;
    for (const LedgerFile& file : files) {
        rows << ledger_file_row(file, entry);
    }
    if (rows.isEmpty()) {
        return rows;
    }
    const QString what =
        rows.size() == 1 ? rows.first().file : QStringLiteral("none of %1 files").arg(rows.size());
    return append(
        {}, [&rows] { return rows; }, what);
}

LedgerRow LedgerWriter::enter_file(const QString& path, LedgerEntry entry) {
    return enter_files({read_for_ledger(path)}, entry).first();
}

LedgerRow LedgerWriter::enter_decision(LedgerKind kind, const CycleFileId& subject, const QString& detail) {
    LedgerRow row;
    row.kind = kind;
    row.file = subject.file;
    row.size = subject.size;
    row.sha256 = subject.sha256;
    row.detail = detail;
    return append(
               {}, [&row] { return QList<LedgerRow>{row}; }, subject.file)
        .first();
}

}  // namespace orvidane
