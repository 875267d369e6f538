#pragma once

#include <QList>
#include <QString>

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

// A limit or a measured value as profiles and the checks against them write it: up to ten
// significant digits, no trailing zeros.
QString profile_number_text(double value);

// What makes a profile unusable, one sentence; nothing when it can be used.
std::optional<QString> profile_problem(const CycleProfile& profile);

}  // namespace orvidane
