#pragma once

#include "records/cycle_ledger.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvidane {

enum class RecordStatus { INTACT, CHANGED, MISSING, NOT_IN_LEDGER };

// "intact", "changed", "missing" or "not in ledger".
QString record_status_text(RecordStatus status);

// What became of one cycle file or report.
struct RecordCheck {
    LedgerKind kind = LedgerKind::CYCLE_FILE;  // a cycle file or a report
    QString file;                              // its name in the cycles or graphs directory
    QString path;
    RecordStatus status = RecordStatus::NOT_IN_LEDGER;
    bool sealed_late = false;
};

// An entry of the cycles or graphs folder that is not a finished record the check can read.
struct OtherEntry {
    QString folder;      // "cycles" or "graphs"
    QString shown_name;  // escaped as DirectoryEntry::shown_name
    QString what;        // why it is not a record, or what it is (nothing for an active file)
    // It may be a record the check cannot read (a link, a name that is not text, a directory named
    // like one): the records cannot be called whole while it is there.
    bool uncheckable = false;
    // A cycle file still being written.
    bool active = false;
};

// The outcome of checking a data root's records against its ledger.
struct VerifyReport {
    QString ledger_path;
    LedgerSummary ledger;
    // The ledger exists but cannot be read.
    std::optional<QString> ledger_error;
    // Ledgered files in ledger order (a file entered twice counts by its last row), then the files
    // the ledger does not know, by name.
    QList<RecordCheck> records;
    // Every other entry of the two folders, by folder and name.
    QList<OtherEntry> others;
    // A records folder that exists but cannot be listed, one sentence each.
    QStringList folder_errors;
    // The check stopped before every file was read; its statuses are not all known.
    bool stopped = false;

    int count(RecordStatus status) const;
    int uncheckable_count() const;
    // Records are there but the ledger is not.
    bool ledger_missing() const;
    // 0: every ledgered file is intact, the chain holds and every file is ledgered; 1: a file was
    // changed or is missing, the ledger is damaged or missing while records are there, or an entry
    // or folder cannot be checked; 3: all is intact but some files are not in the ledger (they were
    // there before it; sealing enters them).
    int exit_code() const;
    // What is wrong beyond the records' own lines (the ledger, a folder), one sentence each; nothing
    // when all is sound.
    QStringList findings() const;
    // The counts and the state of the chain, in one line.
    QString summary() const;
    // One line per record, the ledger's findings, and the summary last.
    QStringList lines() const;
};

// Whether a name in the cycles directory is that of a finished cycle file: "*.csv" but the active
// ones and the ledger.
bool is_finished_cycle_file(const QString& name);

// Finished cycle files and reports ("*.pdf"): plain files whose names are text; a link is never one.
// Throws FileSystemError when a folder exists but cannot be listed.
QStringList record_files(const QString& cycles_dir, const QString& graphs_dir);

// Why the records of a data root cannot be checked at all (it does not exist, is not a folder or
// cannot be read), as one sentence; nothing when they can.
std::optional<QString> data_root_problem(const QString& data_root);

// Checks every finished cycle file and report against the ledger, reading each ledgered file once,
// several files at a time. `progress`, when given, is told the bytes checked and the bytes to check
// after each file, from the checking threads but one call at a time; when it answers false no
// further file is read and the report is marked as stopped.
VerifyReport verify_records(const QString& cycles_dir, const QString& graphs_dir,
                            const std::function<bool(qint64 done, qint64 total)>& progress = {});

// Reads every finished file that the ledger does not know, several at a time, for sealing. `progress`
// as for verify_records: told after each file read, it stops the reading by answering false (the
// files read so far are given). Throws FileSystemError when a file cannot be read.
QList<LedgerFile> read_unsealed_records(const QString& cycles_dir, const QString& graphs_dir,
                                        const std::function<bool(qint64 done, qint64 total)>& progress = {});

}  // namespace orvidane
