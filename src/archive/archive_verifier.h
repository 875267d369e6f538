#pragma once

#include "archive/archive_connection.h"

#include <QString>
#include <QStringList>

namespace orvidane {

// The local ledger and files set against one sterilizer's records in the archive.
struct ArchiveVerifyReport {
    QString sterilizer_id;
    qint64 ledger_rows = 0;
    qint64 archived_records = 0;
    // One sentence per difference, in ledger order.
    QStringList differences;

    // 0 when everything matches, 1 otherwise.
    int exit_code() const { return differences.isEmpty() ? 0 : 1; }
    // A line on what was compared, one per difference, and the count.
    QStringList lines() const;
};

// Compares every ledger row with the archived record of the same number (present, same row hash),
// checks the archive's chain for the sterilizer (no gap, each record hashing to itself, following
// the one before it, its content matching its SHA-256) and each ledgered file as it is now with what
// was archived. Reads digests from the archive, never the records' content. Throws ArchiveError
// when the archive cannot be asked, FileSystemError when the ledger cannot be read.
ArchiveVerifyReport verify_archive(ArchiveConnection& archive, const QString& sterilizer_id,
                                   const QString& cycles_dir, const QString& graphs_dir);

}  // namespace orvidane
