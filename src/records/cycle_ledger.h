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

// What a row stands for. The file names them "csv", "pdf", "check" and "release".
enum class LedgerKind {
    CYCLE_FILE,  // a finished cycle file (in the cycles directory)
    REPORT,      // a report PDF (in the graphs directory)
    CHECK,       // the check of a cycle file against its profile
    RELEASE,     // a person's decision on the load of a cycle
};

// "csv", "pdf", "check" or "release".
QString ledger_kind_text(LedgerKind kind);

// How a file entered the ledger: as the program finished it, or later by sealing a file that was
// there before the ledger (its hash then proves only that it has not changed since the sealing).
enum class LedgerEntry { RECORDED, SEALED_LATE };

// One row of the ledger. Every row holds the hash of the row before it, so a row that is edited,
// removed or moved breaks the chain from there on.
struct LedgerRow {
    int line = 0;  // in the file, the header being line 1
    qint64 seq = 0;
    QString utc_time;
    LedgerKind kind = LedgerKind::CYCLE_FILE;
    // The file's name; for a check or a release, that of the cycle file it is about.
    QString file;
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex, as every hash here
    LedgerEntry entry = LedgerEntry::RECORDED;
    // Check and release rows: what was found or decided, a JSON object, held in the ENTRY column
    // (a decision is always recorded as it is made). Empty for files.
    QString detail;
    QByteArray prev_sha256;
    QByteArray row_sha256;
};

// The row's ENTRY column: "recorded" or "sealed late" for a file, the detail of a check or release.
QString ledger_entry_text(const LedgerRow& row);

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
// ledger as it is. Safe from several threads and processes: appends take turns through a lock file
// beside the ledger.
QList<LedgerRow> append_to_ledger(const QString& cycles_dir, const QList<LedgerFile>& files,
                                  LedgerEntry entry = LedgerEntry::RECORDED);

// Reads one finished file and enters it, as above.
LedgerRow append_to_ledger(const QString& cycles_dir, const QString& file_path,
                           LedgerEntry entry = LedgerEntry::RECORDED);

// A cycle file as a check or a decision saw it.
struct CycleFileId {
    QString file;  // its name in the cycles directory
    qint64 size = 0;
    QByteArray sha256;
};

// Enters a check or a release (`kind`) about a cycle file, named by its SHA-256, with `detail` (a
// JSON object) in the ENTRY column. Throws like append_to_ledger.
LedgerRow append_decision_to_ledger(const QString& cycles_dir, LedgerKind kind, const CycleFileId& subject,
                                    const QString& detail);

}  // namespace orvidane
