#pragma once

// What tests read of a ledger: every row at once, which the program never holds.

#include "records/cycle_ledger.h"

#include <QList>

#include <optional>

namespace orvidane {

struct LedgerContents {
    bool exists = false;
    QList<LedgerRow> rows;
    qint64 torn_bytes = 0;
    std::optional<QString> chain_break;
};

LedgerContents read_ledger(const QString& cycles_dir);

}  // namespace orvidane
