#pragma once

#include "records/cycle_ledger.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

namespace orvidane {

// The one code that appends to a data root's ledger. Every append, from any thread or process,
// takes the ledger's lock file first; rules that depend on what the ledger holds run inside that
// lock, on the rows just read. No row is written that the reader would refuse.
class LedgerWriter {
public:
    explicit LedgerWriter(QString cycles_dir);

    LedgerWriter(const LedgerWriter&) = delete;
    LedgerWriter& operator=(const LedgerWriter&) = delete;

    const QString& cycles_dir() const { return cycles_dir_; }

    // Gives the rows to enter (kind, file, size, hash and entry or detail set), or throws to enter
    // none.
    using Compose = std::function<QList<LedgerRow>()>;

    // Under the lock: reads the ledger, showing every row to `visit` (one at a time, never all at
    // once), then enters what `compose` gives as the next rows, in one write and one sync. A torn
    // last row (a power cut during an append) is dropped first with a warning. Damage, a row that
    // cannot be entered, or the lock not taken within 10 s throws LedgerError and leaves the ledger
    // as it is; what `compose` throws is passed on, with nothing written. `what` names, in those
    // texts, what is not entered ("cycle_1.csv", "none of 3 files").
    QList<LedgerRow> append(const LedgerVisitor& visit, const Compose& compose, const QString& what);

    // Finished files, already read, as the next rows in the order given.
    QList<LedgerRow> enter_files(const QList<LedgerFile>& files, LedgerEntry entry = LedgerEntry::RECORDED);
    // Reads one finished file and enters it.
    LedgerRow enter_file(const QString& path, LedgerEntry entry = LedgerEntry::RECORDED);
    // A check or a release (`kind`) about a cycle file, with `detail` (a JSON object).
    LedgerRow enter_decision(LedgerKind kind, const CycleFileId& subject, const QString& detail);

private:
    QString cycles_dir_;
    // Threads of this process take turns here before the lock file, which is for other processes.
    std::mutex mutex_;
};

}  // namespace orvidane
