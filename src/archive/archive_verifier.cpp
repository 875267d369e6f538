/*
 * Compares one sterilizer's local ledger and files with the digests the archive holds, and gathers
 * each mismatch as a sentence in the report's differences. verify_archive reads the ledger once to
 * learn the last row of each file, loads the digests and checks their chain, then reads the ledger
 * again to set each row against the record of the same number. A last pass over the digests finds
 * records that no ledger row has. An empty list of differences is what makes the exit code 0.
 */
#include "archive/archive_verifier.h"

#include "archive/archive_schema.h"
#include "base/sha256.h"
#include "records/cycle_ledger.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace orvidane {

namespace {

const char RECORD_DIGESTS[] =
    "SELECT seq, file_name, sha256, prev_sha256, row_sha256, content_sha256, row_text_sha256 "
    "FROM archive.record_digests($1)";

// What the archive holds of one record, without its content.
struct ArchivedDigest {
    qint64 seq = 0;
    QString file;
    // The digests here are kept as the text the query returns, so they compare byte for byte with
    // the ledger's row hashes and with what file_sha256 gives.
    QByteArray sha256;
    QByteArray prev_sha256;
    QByteArray row_sha256;
    QByteArray content_sha256;
    QByteArray row_text_sha256;
};

QList<ArchivedDigest> archived_digests(ArchiveConnection& archive, const QString& sterilizer_id) {
    const SqlResult result = archive.exec(RECORD_DIGESTS, {SqlParam::text(sterilizer_id)});
    QList<ArchivedDigest> digests;
    for (int r = 0; r < result.rows(); ++r) {
        digests << ArchivedDigest{result.number(r, 0),          result.text(r, 1),
                                  result.text(r, 2).toLatin1(), result.text(r, 3).toLatin1(),
                                  result.text(r, 4).toLatin1(), result.text(r, 5).toLatin1(),
                                  result.text(r, 6).toLatin1()};
    }
    return digests;
}

// The archive's own chain: numbered from 1 without a gap, each record hashing to its row hash and
// following the one before it, its content hashing to its SHA-256.
void check_archived_chain(const QList<ArchivedDigest>& digests, QStringList& differences) {
    // The first record must name 64 zero characters as its predecessor. The digests must come in
    // rising seq order, since each is judged against the one just before it.
    QByteArray previous(64, '0');
    qint64 expected = 1;
    for (const ArchivedDigest& record : digests) {
        // The number goes in before the file name, so a name that contains "%1" or "%2" is not
        // taken for a place marker.
        const QString which = QStringLiteral("archive: record %1 (%2)").arg(record.seq).arg(record.file);
        if (record.seq != expected) {
            // With records 1, 2 and 5, expected is 3 when 5 arrives, so "records 3 to 4 are
            // missing" is reported. The link to the predecessor is not tested then, as that
            // predecessor is absent. Records missing at the end leave no gap here; they show up in
            // verify_archive as ledger rows not archived.
            differences
                << QStringLiteral("archive: records %1 to %2 are missing").arg(expected).arg(record.seq - 1);
        } else if (record.prev_sha256 != previous) {
            differences << which + QStringLiteral(" does not follow the record before it");
        }
        if (record.row_text_sha256 != record.row_sha256) {
            differences << which + QStringLiteral(" does not match its own row hash");
        }
        if (record.content_sha256 != record.sha256) {
            differences << which + QStringLiteral(" holds content that does not match its SHA-256");
        }
        // Goes on from the stored hash and number even after a mismatch, so one bad record or gap
        // is not reported again for each record after it.
        previous = record.row_sha256;
        expected = record.seq + 1;
    }
}

}  // namespace

QStringList ArchiveVerifyReport::lines() const {
    QStringList out;
    out << QStringLiteral("Sterilizer %1: %2 ledger rows, %3 archived records.")
               .arg(sterilizer_id)
               .arg(ledger_rows)
               .arg(archived_records);
    out << differences;
    out << QStringLiteral("Differences: %1.").arg(differences.size());
    return out;
}

ArchiveVerifyReport verify_archive(ArchiveConnection& archive, const QString& sterilizer_id,
                                   const QString& cycles_dir, const QString& graphs_dir) {
    check_archive_schema(archive);
    // A login that may not read the chain would see it empty and call every row not archived.
    check_archive_access(archive, sterilizer_id, ArchiveAccess::READ);
    ArchiveVerifyReport report;
    report.sterilizer_id = sterilizer_id;
    // Each file by its last row: an earlier row of a file entered again is not its current state.
    // The ledger is read twice, row by row, rather than held.
    QHash<QString, qint64> last_row_of_file;
    const LedgerSummary ledger = read_ledger(cycles_dir, [&](const LedgerRow& row) {
        // A later row replaces an earlier one for the same path: rows 3 and 9 of one file leave 9.
        last_row_of_file.insert(ledger_file_path(row, cycles_dir, graphs_dir), row.seq);
        return true;
    });
    const QList<ArchivedDigest> digests = archived_digests(archive, sterilizer_id);
    report.ledger_rows = ledger.rows;
    report.archived_records = digests.size();
    // A break in the ledger's chain is one more difference and does not end the comparison. It is
    // taken from the first reading only, so it is reported once.
    if (ledger.chain_break) {
        report.differences << QStringLiteral("ledger: %1").arg(*ledger.chain_break);
    }
    check_archived_chain(digests, report.differences);

    QHash<qint64, const ArchivedDigest*> by_seq;
    for (const ArchivedDigest& record : digests) {
        // The pointers lead into digests, which must stay unchanged for as long as by_seq is used.
        by_seq.insert(record.seq, &record);
    }
    QSet<qint64> in_ledger;
    read_ledger(cycles_dir, [&](const LedgerRow& row) {
        in_ledger.insert(row.seq);
        // Gives a null pointer when the archive has no record of this number.
        const ArchivedDigest* record = by_seq.value(row.seq);
        const QString which = QStringLiteral("row %1 (%2)").arg(row.seq).arg(row.file);
        if (record == nullptr) {
            report.differences << QStringLiteral("not archived: ") + which;
            // The publisher stops at a row whose file no longer holds what the row entered.
            const QString path = ledger_file_path(row, cycles_dir, graphs_dir);
            // The file is hashed only when it exists. Unlike the comparison further down, this
            // applies to a file's earlier rows too: if row 3 is not archived and the file now
            // holds the different content of row 9, row 3 is stuck. Such a row adds two
            // differences, "not archived" and "stuck".
            if ((row.kind == LedgerKind::CYCLE_FILE || row.kind == LedgerKind::REPORT) &&
                (!QFileInfo(path).isFile() || file_sha256(path) != row.sha256)) {
                report.differences << QStringLiteral(
                                          "stuck: %1: %2 no longer holds what row %3 entered; "
                                          "neither it nor any later row can be archived")
                                          .arg(which, path)
                                          .arg(row.seq);
            }
            return true;
        }
        // With different row hashes the record does not stand for this row, so the file is not
        // compared with the record's SHA-256.
        if (record->row_sha256 != row.row_sha256) {
            report.differences << QStringLiteral("differs: %1: row hash %2 in the ledger, %3 in the archive")
                                      .arg(which, QString::fromLatin1(row.row_sha256),
                                           QString::fromLatin1(record->row_sha256));
            return true;
        }
        const QString path = ledger_file_path(row, cycles_dir, graphs_dir);
        // Only a file's last row describes what should be on disk now. Of rows 3 and 9 for one
        // path, row 3 ends here and row 9 goes on to the file checks.
        if (last_row_of_file.value(path) != row.seq) {
            return true;
        }
        if (!QFileInfo(path).isFile()) {
            report.differences << QStringLiteral("missing locally: %1, archived as %2")
                                      .arg(path, QString::fromLatin1(record->sha256));
            return true;
        }
        const QByteArray now = file_sha256(path);
        if (now != record->sha256) {
            report.differences << QStringLiteral("changed locally: %1: SHA-256 %2 now, %3 archived")
                                      .arg(path, QString::fromLatin1(now),
                                           QString::fromLatin1(record->sha256));
        }
        return true;
    });
    // The pass over the ledger cannot meet a record whose row is gone. If the ledger ends at row
    // 10 and the archive at 12, records 11 and 12 are reported here.
    for (const ArchivedDigest& record : digests) {
        if (!in_ledger.contains(record.seq)) {
            report.differences << QStringLiteral("not in the ledger: archive record %1 (%2)")
                                      .arg(record.seq)
                                      .arg(record.file);
        }
    }
    return report;
}

}  // namespace orvidane
