#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace orvidane {

class DurableFile;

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

// What reading the whole ledger found, besides its rows.
struct LedgerSummary {
    bool exists = false;
    qint64 rows = 0;  // rows that could be read
    std::optional<LedgerRow> last_row;
    // Bytes after the last whole row: a write cut short by a power cut, or one still under way.
    qint64 torn_bytes = 0;
    // The first row that breaks the chain, and how; nothing while the chain holds.
    std::optional<QString> chain_break;
};

// Sees each row that could be read, in file order; false stops the reading.
using LedgerVisitor = std::function<bool(const LedgerRow&)>;

// The ledger cannot take a row without rewriting what is there; the text says why.
class LedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString ledger_path(const QString& cycles_dir);

// Where the file of a ledger row lives: reports in the graphs directory, every other kind in the
// cycles directory.
QString ledger_file_path(const LedgerRow& row, const QString& cycles_dir, const QString& graphs_dir);

// Reads the ledger of the cycles directory row by row and checks its chain, holding one row at a
// time whatever its length; never changes the file. Throws FileSystemError when it exists but cannot
// be read.
LedgerSummary read_ledger(const QString& cycles_dir, const LedgerVisitor& visit);

// The newest row of `kind` about each file, in ledger order of those rows; memory grows with the
// files, not the rows.
QList<LedgerRow> latest_ledger_rows(const QString& cycles_dir, const QList<LedgerKind>& kinds,
                                    LedgerSummary* summary = nullptr);

// A finished file as read for the ledger: where it is, how many bytes it held and their hash.
struct LedgerFile {
    LedgerKind kind = LedgerKind::CYCLE_FILE;
    QString path;
    qint64 size = 0;
    QByteArray sha256;
};

// The row that enters a finished file, before it has its place in the chain.
LedgerRow ledger_file_row(const LedgerFile& file, LedgerEntry entry);

// Reads a cycle CSV or a report PDF (told by its extension) for the ledger. Throws LedgerError for
// another kind of file, FileSystemError when it cannot be read.
LedgerFile read_for_ledger(const QString& file_path);

// A cycle file as a check or a decision saw it.
struct CycleFileId {
    QString file;  // its name in the cycles directory
    qint64 size = 0;
    QByteArray sha256;
};

// The longest line the reader takes: a longer one is damage, and a writer never makes one.
constexpr qint64 MAX_LEDGER_ROW_BYTES = 4096;
// The longest file name a row holds, in characters: what file systems allow.
constexpr int MAX_LEDGER_FILE_NAME = 255;

// Why `row` (kind, file, size, hash, entry or detail set) cannot be a ledger row; nothing when it can.
std::optional<QString> ledger_row_problem(const LedgerRow& row);

// The ledger's first line, with its line end.
QByteArray ledger_header_line();
// Sets the row's hash from its fields (seq, time and previous hash set) and gives its line, with
// its line end.
QByteArray seal_ledger_row(LedgerRow& row);

// What an append must know of a ledger file before it adds rows.
struct LedgerTail {
    LedgerSummary summary;
    // The header and every whole row read as such (the chain may still be broken).
    bool well_formed = true;
    // The file holds nothing or the beginning of the header only: a first write cut short.
    bool header_torn = false;
    bool not_a_ledger = false;
    // Bytes of whole lines, up to the end of the last line that ends in a line break.
    qint64 whole_bytes = 0;
    // What completes the last line when it lacks its line break; empty when it has one.
    QByteArray missing_line_end;
    // The torn bytes themselves.
    QByteArray torn;

    // Where the next row joins the chain.
    qint64 next_seq() const;
    QByteArray head_sha256() const;
    int next_line() const;
};

// Reads an opened ledger from its start as read_ledger does (`visit` may be empty).
LedgerTail read_ledger_tail(DurableFile& file, const LedgerVisitor& visit);

}  // namespace orvidane
