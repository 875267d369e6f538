#pragma once

#include "records/cycle_ledger.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvidane {

// The limits a cycle of one name must meet, from the settings. A limit left out is not checked.
// Exposure is the STATE4_GAS_INJECTION phase, conditioning STATE3_RH_INJECTION, aeration
// STATE6_AERATION.
struct CycleProfile {
    QString name;  // the cycle name as the board sends it ("Warm Cycle")
    std::optional<double> exposure_min_minutes;
    std::optional<double> exposure_temp_min_c;
    std::optional<double> exposure_temp_max_c;
    std::optional<double> conditioning_rh_min_percent;
    std::optional<double> aeration_min_minutes;
    bool heating_must_pass = false;
    bool leak_test_must_pass = false;
};

bool operator==(const CycleProfile& a, const CycleProfile& b);
bool operator!=(const CycleProfile& a, const CycleProfile& b);

using CycleProfiles = QList<CycleProfile>;

// The widest limits a profile may set: beyond them a value is a typing error, not a validated limit.
constexpr double PROFILE_MAX_MINUTES = 7 * 24 * 60;
constexpr double PROFILE_TEMP_MIN_C = 0;
constexpr double PROFILE_TEMP_MAX_C = 100;

// Whether the profile sets at least one limit; one that sets none is never a PASS.
bool checks_anything(const CycleProfile& profile);

// What makes a profile unusable, one sentence; nothing when it can be used.
std::optional<QString> profile_problem(const CycleProfile& profile);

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
