/*
 * Compares cycle profiles, tells whether one sets a limit, and finds what makes one unusable.
 * profile_problem checks the name, the minutes, the temperatures, the humidity and then the
 * temperature pair, and returns at the first failure, so a profile with two faults reports one.
 * read_profile calls it once the JSON types have been accepted and passes the sentence on to the
 * load report. Nothing here keeps state or changes a profile.
 */
#include "settings/cycle_profile.h"

#include "base/whitespace.h"

#include <tuple>

namespace orvidane {

QString profile_number_text(double value) { return QString::number(value, 'g', 10); }

bool operator==(const CycleProfile& a, const CycleProfile& b) {
    // The tuple holds references into a and b, so nothing is copied. A field added to CycleProfile
    // must be added here too, or profiles differing only in it compare equal.
    const auto tie = [](const CycleProfile& p) {
        return std::tie(p.name, p.exposure_min_minutes, p.exposure_temp_min_c, p.exposure_temp_max_c,
                        p.conditioning_rh_min_percent, p.aeration_min_minutes, p.heating_must_pass,
                        p.leak_test_must_pass);
    };
    return tie(a) == tie(b);
}

bool operator!=(const CycleProfile& a, const CycleProfile& b) { return !(a == b); }

bool checks_anything(const CycleProfile& profile) {
    // An optional counts by being set, not by its value: a minimum temperature of 0 is still a
    // limit.
    return profile.exposure_min_minutes || profile.exposure_temp_min_c || profile.exposure_temp_max_c ||
           profile.conditioning_rh_min_percent || profile.aeration_min_minutes || profile.heating_must_pass ||
           profile.leak_test_must_pass;
}

std::optional<QString> profile_problem(const CycleProfile& profile) {
    if (trim_whitespace(profile.name).isEmpty()) {
        return QStringLiteral("a profile needs the cycle name it is for");
    }
    const auto out_of = [](const char* member, double value, double low, double high, bool low_included) {
        // Written as what fits, so that NaN, which fails each comparison, is refused. With low 0
        // excluded and high 10080, 0 is refused and 10080 accepted.
        const bool fits = (low_included ? value >= low : value > low) && value <= high;
        return fits ? std::nullopt
                    : std::optional<QString>(
                          QStringLiteral("%1 is %2, which is not %3 %4 to %5")
                              .arg(QLatin1String(member), profile_number_text(value),
                                   low_included ? QStringLiteral("from") : QStringLiteral("above"),
                                   profile_number_text(low), profile_number_text(high)));
    };
    const std::pair<const char*, std::optional<double>> minutes[] = {
        {"exposure_min_minutes", profile.exposure_min_minutes},
        {"aeration_min_minutes", profile.aeration_min_minutes},
    };
    for (const auto& [member, value] : minutes) {
        if (value) {
            if (auto problem = out_of(member, *value, 0, PROFILE_MAX_MINUTES, false)) {
                return problem;
            }
        }
    }
    const std::pair<const char*, std::optional<double>> temperatures[] = {
        {"exposure_temp_min_c", profile.exposure_temp_min_c},
        {"exposure_temp_max_c", profile.exposure_temp_max_c},
    };
    for (const auto& [member, value] : temperatures) {
        if (value) {
            if (auto problem = out_of(member, *value, PROFILE_TEMP_MIN_C, PROFILE_TEMP_MAX_C, true)) {
                return problem;
            }
        }
    }
    if (profile.conditioning_rh_min_percent) {
        if (auto problem =
                out_of("conditioning_rh_min_percent", *profile.conditioning_rh_min_percent, 0, 100, false)) {
            return problem;
        }
    }
    // Equal limits pass and leave a single permitted temperature; 55 with 50 is refused. With only
    // one of them set there is nothing to compare.
    if (profile.exposure_temp_min_c && profile.exposure_temp_max_c &&
        *profile.exposure_temp_min_c > *profile.exposure_temp_max_c) {
        return QStringLiteral("exposure_temp_min_c (%1) is above exposure_temp_max_c (%2)")
            .arg(profile_number_text(*profile.exposure_temp_min_c),
                 profile_number_text(*profile.exposure_temp_max_c));
    }
    return std::nullopt;
}

}  // namespace orvidane
