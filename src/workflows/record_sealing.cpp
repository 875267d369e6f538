/*
 * Reads the unsealed files before the ledger's lock, then lets append show the rows held by now
 * and compose rows only for files still absent. This relies on append finishing its visits before
 * it calls compose.
 */
#include "workflows/record_sealing.h"

#include "records/record_verifier.h"
#include "workflows/ledger_writer.h"

#include <QSet>

namespace orvidane {

QList<LedgerRow> seal_records(LedgerWriter& ledger, const QString& graphs_dir,
                              const std::function<bool(qint64, qint64)>& progress) {
    const QList<LedgerFile> files = read_unsealed_records(ledger.cycles_dir(), graphs_dir, progress);
    if (files.isEmpty()) {
        return {};
    }
    QSet<QString> ledgered;
    return ledger.append(
        [&ledgered](const LedgerRow& row) {
            // Kind and name form the key together, so a report and a cycle file of the same name
            // stay apart.
            if (row.kind == LedgerKind::CYCLE_FILE || row.kind == LedgerKind::REPORT) {
                ledgered.insert(ledger_kind_text(row.kind) + QLatin1Char('/') + row.file);
            }
            return true;
        },
        [&] {
            QList<LedgerRow> rows;
            for (const LedgerFile& file : files) {
                const LedgerRow row = ledger_file_row(file, LedgerEntry::SEALED_LATE);
                if (!ledgered.contains(ledger_kind_text(row.kind) + QLatin1Char('/') + row.file)) {
                    rows << row;
                }
            }
            // May be empty; append then writes nothing.
            return rows;
        },
        QStringLiteral("none of %1 files").arg(files.size()));
}

}  // namespace orvidane
