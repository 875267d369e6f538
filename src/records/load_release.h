#pragma once

#include "records/cycle_check.h"
#include "records/cycle_ledger.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace orvidane {

enum class ReleaseDecision { RELEASED, REJECTED };
// The biological indicator's result; a pending one is completed later by a new entry.
enum class BiResult { PASS, FAIL, PENDING };

// "released" / "rejected", and back.
QString release_decision_text(ReleaseDecision decision);
std::optional<ReleaseDecision> parse_release_decision(const QString& text);
// "pass" / "fail" / "pending", and back.
QString bi_result_text(BiResult result);
std::optional<BiResult> parse_bi_result(const QString& text);

// What a person decides about a cycle's load.
struct ReleaseRequest {
    ReleaseDecision decision = ReleaseDecision::REJECTED;
    std::optional<BiResult> bi;  // nothing: not stated with this decision
    QString by;                  // the name the person typed
    QString account;             // the operating-system account they are logged in as
    QString comment;
};

// One decision as the ledger keeps it.
struct ReleaseEntry {
    ReleaseRequest request;
    CheckOutcome check = CheckOutcome::FAIL;  // the check the decision was made on
    bool override_check = false;              // released although that check did not pass
    qint64 seq = 0;                           // its ledger row
    QString utc_time;

    // The ledger's detail of a release row: a JSON object.
    QString to_json() const;
    // The entry of a release row; nothing when its detail does not read as one.
    static std::optional<ReleaseEntry> from_row(const LedgerRow& row);
};

// The decisions on one cycle file (by name and SHA-256), oldest first; the last one stands.
struct LoadState {
    QList<ReleaseEntry> entries;

    std::optional<ReleaseDecision> decision() const;
    // The last result stated, by any entry.
    std::optional<BiResult> bi() const;
    // "not decided", "released", "released (override), BI pending", "rejected, BI fail"…
    QString text() const;
};

// The decisions of the ledger's rows about the cycle file `id`.
LoadState load_state(const QList<LedgerRow>& rows, const CycleFileId& id);

// What the ledger says about one cycle file's load.
struct LoadRecord {
    // Its newest check; the outcome alone when a later decision was made on another one.
    std::optional<CycleCheck> check;
    LoadState state;
};

// The load record of every cycle file that the ledger's rows check or decide on, by file name, in
// one pass. The rows that count name the content the ledger recorded for the file (its newest csv
// row), or for a file never entered, the content its newest check or decision names.
QHash<QString, LoadRecord> load_records(const QList<LedgerRow>& rows);

// Why the rules forbid `request` on a load in `state` whose file checked `check`; nothing when they
// allow it. The rules: a decision names a person; a failed biological indicator never goes with a
// release; a result once entered does not go back to pending; a release that overrides a check that
// did not pass, or turns a rejected load into a released one, needs a comment saying why.
std::optional<QString> release_refusal(const LoadState& state, CheckOutcome check,
                                       const ReleaseRequest& request);

// The rules forbid a decision; the text says which one.
class ReleaseRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decision entered in the ledger, with what it was made on.
struct RecordedRelease {
    CheckedCycleFile checked;
    ReleaseEntry entry;
    LoadState state;  // every decision on the file, this one last
};

// Checks the cycle file at `csv_path` as it is now, applies the rules to the decisions the ledger of
// its directory holds on it, and enters the decision as a release row naming the file by its
// SHA-256. A file that the ledger knows with other content is refused too: a decision must be about
// the record as the monitor wrote it. Throws ReleaseRefused, or like check_cycle_file and
// append_decision_to_ledger.
RecordedRelease record_release(const QString& csv_path, const CycleProfiles& profiles,
                               const ReleaseRequest& request);

}  // namespace orvidane
