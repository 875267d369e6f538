#pragma once

#include "records/cycle_ledger.h"
#include "settings/cycle_profile.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvidane {

enum class CheckOutcome { PASS, FAIL, NO_PROFILE };

// "PASS", "FAIL" or "NO PROFILE", and back.
QString check_outcome_text(CheckOutcome outcome);
std::optional<CheckOutcome> parse_check_outcome(const QString& text);

// A cycle file checked against the profile of its cycle name.
struct CycleCheck {
    CheckOutcome outcome = CheckOutcome::FAIL;
    QString cycle_name;              // as the file names it ("Unknown" when it does not)
    std::optional<QString> profile;  // the profile applied
    // FAIL: each reason in words ("Exposure 52 min, profile needs 60 min"); NO PROFILE: why.
    QStringList reasons;
    // What was measured in the file, for the reader of a slip ("Exposure 61 min 58 s, 54.1 to 55.9 °C").
    QStringList measurements;

    // "PASS", or the outcome and its reasons in one line.
    QString summary() const;
    // The ledger's detail of a check row: a JSON object, its texts cut to the lengths below (the
    // cycle file keeps the names whole).
    QString to_json() const;
    // The check of a row of kind check; nothing when its detail does not read as one.
    static std::optional<CycleCheck> from_row(const LedgerRow& row);
};

// In a check's ledger row: the cycle and profile names, and each reason or measurement, at most.
constexpr int MAX_LEDGER_CYCLE_NAME = 100;
constexpr int MAX_LEDGER_CHECK_LINE = 200;

// A check and the file it was computed from.
struct CheckedCycleFile {
    CycleFileId id;
    CycleCheck check;
};

// Reads a finished cycle file once and checks it against the profile of its cycle name. A cycle
// that did not end normally (aborted, with an error, incomplete, recorded in two parts, still being
// written) is never PASS, with or without a profile. Throws FileSystemError when the file cannot be
// read, CycleFileError when it is not a cycle file.
CheckedCycleFile check_cycle_file(const QString& csv_path, const CycleProfiles& profiles);

}  // namespace orvidane

// Carried by the signal that tells a finished cycle's check.
Q_DECLARE_METATYPE(orvidane::CheckOutcome)
