/*
 * Turns a person's decision on one cycle file into a release row and a slip. decide() sets the
 * account and calls record(), which checks the file and then hands append two callbacks that share
 * local state: visit gathers what the ledger holds, compose judges it and gives the row. The slip
 * comes after that, because its name needs the sequence number that append assigns. From then on a
 * failure is reported in the result instead of thrown.
 */
#include "workflows/release_service.h"

#include "base/durable_file.h"
#include "base/os_account.h"
#include "base/whitespace.h"
#include "records/record_verifier.h"
#include "report/release_slip.h"
#include "workflows/ledger_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "release_service")

QString refusal_for(const QString& file, const QString& why) {
    return QStringLiteral("%1 %2: its load cannot be decided on.").arg(file, why);
}

}  // namespace

ReleaseService::ReleaseService(std::shared_ptr<LedgerWriter> ledger, QString graphs_dir)
    : ledger_(std::move(ledger)), graphs_dir_(std::move(graphs_dir)) {}

RecordedRelease ReleaseService::record(const QString& csv_path, const CycleProfiles& profiles,
                                       const ReleaseRequest& request) {
    const QFileInfo info(csv_path);
    if (!is_finished_cycle_file(info.fileName())) {
        throw ReleaseRefused(
            QStringLiteral("%1 is not a finished cycle file: only a finished cycle's load is decided on.")
                .arg(info.fileName())
                .toStdString());
    }
    // A comparison of text, so the writer's folder has to be a cleaned absolute path, as
    // LedgerWriters makes it.
    if (QDir::cleanPath(info.absolutePath()) != ledger_->cycles_dir()) {
        throw ReleaseRefused(
            QStringLiteral("%1 is not in the cycles folder %2.")
                .arg(QDir::toNativeSeparators(csv_path), QDir::toNativeSeparators(ledger_->cycles_dir()))
                .toStdString());
    }
    RecordedRelease recorded;
    // Read before the lock: a long file is not checked while other writers wait.
    recorded.checked = check_cycle_file(csv_path, profiles);
    const CycleFileId& id = recorded.checked.id;
    const CheckOutcome check = recorded.checked.check.outcome;
    // Refused before the ledger is read at all: a request that can never fit is not worth a wait.
    if (const std::optional<QString> problem = request_problem(request)) {
        throw ReleaseRefused(problem->toStdString());
    }

    // What the ledger holds on the file, as read under its lock.
    std::optional<LedgerRow> file_row;
    LoadState state;
    const auto visit = [&](const LedgerRow& row) {
        // A later row for the same name replaces an earlier one, so compose compares against the
        // last.
        if (row.kind == LedgerKind::CYCLE_FILE && row.file == id.file) {
            file_row = row;
        }
        state.take(row, id);
        return true;
    };
    // Runs after the last visit and still under the lock. Throwing here makes append give up its
    // handle and pass the refusal on, so no row is entered.
    const auto compose = [&]() -> QList<LedgerRow> {
        if (!file_row) {
            throw ReleaseRefused(
                refusal_for(id.file,
                            QStringLiteral("is not in the ledger (a copied or hand-made file? "
                                           "seal it first if it is a record from before the ledger)"))
                    .toStdString());
        }
        if (file_row->sha256 != id.sha256) {
            throw ReleaseRefused(refusal_for(id.file, QStringLiteral("is not the file the monitor recorded "
                                                                     "(ledger row %1 has another SHA-256)")
                                                          .arg(file_row->seq))
                                     .toStdString());
        }
        // The check outcome dates from before the lock, the load state from the rows just read.
        if (const std::optional<QString> refusal = release_refusal(state, check, request)) {
            throw ReleaseRefused(refusal->toStdString());
        }
        // Filled through the reference to `recorded`, because append gives back only the row. The
        // sequence number and time are not known yet and follow after append.
        ReleaseEntry& entry = recorded.entry;
        entry.request = request;
        entry.request.by = trim_whitespace(request.by);
        entry.request.comment = trim_whitespace(request.comment);
        entry.check = check;
        // Releasing against a check that is not PASS is an override; a rejection is not one,
        // whatever the check gave.
        entry.override_check = request.decision == ReleaseDecision::RELEASED && check != CheckOutcome::PASS;
        LedgerRow row;
        row.kind = LedgerKind::RELEASE;
        row.file = id.file;
        row.size = id.size;
        row.sha256 = id.sha256;
        row.detail = entry.to_json();
        return {row};
    };
    // compose gives exactly one row or throws, so first() has a row to take.
    const LedgerRow row =
        ledger_->append(visit, compose, QStringLiteral("the decision on %1").arg(id.file)).first();
    ReleaseEntry& entry = recorded.entry;
    entry.seq = row.seq;
    entry.utc_time = row.utc_time;
    // The state was gathered before this decision's row existed, so the new entry is added by hand
    // to make it complete.
    recorded.state = state;
    recorded.state.entries << entry;
    qCInfo(lc).noquote() << QStringLiteral("Load of %1 %2 by %3 on %4 (account %5); check %6")
                                .arg(id.file, release_decision_text(entry.request.decision), entry.request.by,
                                     entry.utc_time, entry.request.account, recorded.checked.check.summary());
    return recorded;
}

ReleaseWithSlip ReleaseService::decide(const QString& csv_path, const CycleProfiles& profiles,
                                       ReleaseRequest request) {
    // Replaces whatever account the caller set, cut to the length a decision may hold.
    request.account = os_account_name().left(MAX_DECISION_NAME);
    ReleaseWithSlip release;
    release.recorded = record(csv_path, profiles, request);
    // The decision is in the ledger by now, so an exception must not reach the caller as if
    // nothing had been entered. record() stands outside this block, and its refusals do pass
    // through.
    try {
        const QString path = release_slip_path(graphs_dir_, csv_path, release.recorded.entry.seq);
        if (!write_new_file(path, release_slip_pdf(release.recorded, read_cycle_facts(csv_path)))) {
            throw FileSystemError(QStringLiteral("Cannot write release slip"), path,
                                  QStringLiteral("a file of that name is there already, and a slip is never "
                                                 "rewritten"));
        }
        qCInfo(lc).noquote() << "Release slip written:" << path;
        ledger_->enter_file(path);
        // Set last: a filled path means the slip is both written and entered in the ledger.
        release.slip_path = path;
    } catch (const std::exception& error) {
        release.slip_error = QString::fromUtf8(error.what());
    }
    return release;
}

}  // namespace orvidane
