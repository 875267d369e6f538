#pragma once

// The cycle profiles as the settings file holds them: read with every refusal named, and written
// back. For config.cpp only.

#include "settings/config.h"
#include "settings/cycle_profile.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace orvidane::detail {

using Json = nlohmann::ordered_json;

// The settings file's member that holds them.
inline constexpr char PROFILES_MEMBER[] = "cycle_profiles";

// The profiles of the settings document; one that cannot be used, or whose name is in
// `given_twice`, is left out and named in the report (and logged).
CycleProfiles read_profiles(const Json& doc, const QStringList& given_twice, ConfigLoadReport& report);

// The "cycle_profiles" member for `profiles`.
Json profiles_to_json(const CycleProfiles& profiles);

}  // namespace orvidane::detail
