#pragma once

#include "records/cycle_ledger.h"

#include <QList>
#include <QString>

#include <functional>

namespace orvidane {

class LedgerWriter;

// Enters every finished file that the ledger does not know, marked as sealed late, in one append;
// gives the rows added. The files are read several at a time before the ledger's lock; a file that
// another writer entered meanwhile is left out. `progress` as for read_unsealed_records. Throws
// FileSystemError or LedgerError, and then enters none.
QList<LedgerRow> seal_records(LedgerWriter& ledger, const QString& graphs_dir,
                              const std::function<bool(qint64 done, qint64 total)>& progress = {});

}  // namespace orvidane
