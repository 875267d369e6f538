#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace orvidane {

// The ledger's name in the cycles directory.
extern const QString LEDGER_FILE_NAME;
// Column names of the ledger, in order.
extern const QStringList LEDGER_HEADER;

// How a file entered the ledger: as the program finished it, or later by sealing a file that was
// there before the ledger (its hash then proves only that it has not changed since the sealing).
enum class LedgerEntry { RECORDED, SEALED_LATE };

// The ledger's word for an entry: "recorded" or "sealed late".
QString ledger_entry_text(LedgerEntry entry);

// One row of the ledger. Every row holds the hash of the row before it, so a row that is edited,
// removed or moved breaks the chain from there on.
struct LedgerRow {
    int line = 0;  // in the file, the header being line 1
    qint64 seq = 0;
    QString utc_time;
    QString kind;  // "csv" (in the cycles directory) or "pdf" (in the graphs directory)
    QString file;  // the file's name
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex, as every hash here
    LedgerEntry entry = LedgerEntry::RECORDED;
    QByteArray prev_sha256;
    QByteArray row_sha256;
};

// The ledger as read and checked.
struct LedgerContents {
    bool exists = false;
    QList<LedgerRow> rows;  // every row that could be read, in file order
    // Bytes after the last whole row: a write cut short by a power cut, or one still under way.
    qint64 torn_bytes = 0;
    // The first row that breaks the chain, and how; nothing while the chain holds.
    std::optional<QString> chain_break;
};

// The ledger cannot take a row without rewriting what is there; the text says why.
class LedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString ledger_path(const QString& cycles_dir);

// Where the file of a ledger row lives: reports in the graphs directory, every other kind in the
// cycles directory.
QString ledger_file_path(const LedgerRow& row, const QString& cycles_dir, const QString& graphs_dir);

// Reads the ledger of the cycles directory and checks its chain; never changes the file. Throws
// FileSystemError when it exists but cannot be read.
LedgerContents read_ledger(const QString& cycles_dir);

// A finished file as read for the ledger: where it is, how many bytes it held and their hash.
struct LedgerFile {
    QString path;
    qint64 size = 0;
    QByteArray sha256;
};

// Reads a cycle CSV or a report PDF (told by its extension) for the ledger. Throws LedgerError for
// another kind of file or a name that a row cannot hold, FileSystemError when it cannot be read.
LedgerFile read_for_ledger(const QString& file_path);

// Enters finished files, already read, as the ledger's next rows in the order given: one write and
// one sync for them all. A torn last row (a power cut during an append) is dropped first with a
// warning; any other damage, or a file that cannot be entered, throws LedgerError and leaves the
// ledger as it is. Safe from several threads of one process; one process at a time may write a ledger.
QList<LedgerRow> append_to_ledger(const QString& cycles_dir, const QList<LedgerFile>& files,
                                  LedgerEntry entry = LedgerEntry::RECORDED);

// Reads one finished file and enters it, as above.
LedgerRow append_to_ledger(const QString& cycles_dir, const QString& file_path,
                           LedgerEntry entry = LedgerEntry::RECORDED);

}  // namespace orvidane
