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
    // Adds the row when it is a decision about the cycle file `id`; rows come in ledger order.
    void take(const LedgerRow& row, const CycleFileId& id);
};

// The decisions that the ledger of `cycles_dir` holds on the cycle file `id`, read row by row.
LoadState load_state(const QString& cycles_dir, const CycleFileId& id);

// What the ledger says about one cycle file's load.
struct LoadRecord {
    // Its newest check; the outcome alone when a later decision was made on another one.
    std::optional<CycleCheck> check;
    LoadState state;
};

// The load record of every cycle file that the ledger's rows check or decide on, by file name, from
// its rows taken one at a time in ledger order. The rows that count name the content the ledger
// recorded for the file (its newest csv row), or for a file never entered, the content its newest
// check or decision names.
class LoadRecordReader {
public:
    void take(const LedgerRow& row);
    QHash<QString, LoadRecord> records() const;

private:
    QHash<QString, QByteArray> recorded_;
    QHash<QString, QByteArray> decided_;
    QHash<QString, QHash<QByteArray, LoadRecord>> by_content_;
};

// The same for rows already at hand.
QHash<QString, LoadRecord> load_records(const QList<LedgerRow>& rows);

// What a decision's row holds at most, in characters: a ledger row has room for no more.
constexpr int MAX_DECISION_NAME = 100;
constexpr int MAX_DECISION_COMMENT = 1000;

// What makes a request unfit whatever the load: no name, a name or comment too long for a row.
std::optional<QString> request_problem(const ReleaseRequest& request);

// Why the rules forbid `request` on a load in `state` whose file checked `check`; nothing when they
// allow it. The rules: a decision names a person; the name and comment fit a ledger row; a failed
// biological indicator never goes with a release; a result once entered does not go back to
// pending; a release that overrides a check that did not pass, or turns a rejected load into a
// released one, needs a comment saying why.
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

}  // namespace orvidane
