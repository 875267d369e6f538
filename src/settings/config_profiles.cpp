#include "settings/config_profiles_p.h"

#include <QLoggingCategory>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace orvidane::detail {

namespace {

Q_LOGGING_CATEGORY(lc, "config")

// The limits of a profile as they are named in the file, in the order they are written.
template <typename Profile, typename Visit>
void visit_limits(Profile& profile, Visit&& visit) {
    visit("exposure_min_minutes", profile.exposure_min_minutes);
    visit("exposure_temp_min_c", profile.exposure_temp_min_c);
    visit("exposure_temp_max_c", profile.exposure_temp_max_c);
    visit("conditioning_rh_min_percent", profile.conditioning_rh_min_percent);
    visit("aeration_min_minutes", profile.aeration_min_minutes);
    visit("heating_must_pass", profile.heating_must_pass);
    visit("leak_test_must_pass", profile.leak_test_must_pass);
}

// Stores the member in the field when its JSON type fits the field.
bool take_limit(const Json& value, std::optional<double>& field) {
    if (!value.is_number()) {
        return false;
    }
    field = value.get<double>();
    return true;
}

bool take_limit(const Json& value, bool& field) {
    if (!value.is_boolean()) {
        return false;
    }
    field = value.get<bool>();
    return true;
}

// A profile from its member of "cycle_profiles", or why it cannot be used. A limit of the wrong type
// or a name that is not a limit (a typing error) refuses the whole profile: a limit meant but not
// read would let a cycle pass unchecked.
std::variant<CycleProfile, QString> read_profile(const std::string& name, const Json& value) {
    CycleProfile profile;
    profile.name = QString::fromStdString(name);
    if (!value.is_object()) {
        return QStringLiteral("it is not an object");
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        bool known = false;
        bool taken = false;
        visit_limits(profile, [&](const char* limit, auto& field) {
            if (member.key() == limit) {
                known = true;
                taken = take_limit(member.value(), field);
            }
        });
        if (!known) {
            return QStringLiteral("\"%1\" is not a limit").arg(QString::fromStdString(member.key()));
        }
        if (!taken) {
            return QStringLiteral("\"%1\" has the wrong type").arg(QString::fromStdString(member.key()));
        }
    }
    if (const std::optional<QString> problem = profile_problem(profile)) {
        return *problem;
    }
    return profile;
}

// Whole limits are written as whole numbers ("60", as people write them), others as reals.
Json limit_to_json(double number) {
    if (number == std::trunc(number) && std::abs(number) < 1e15) {
        return static_cast<std::int64_t>(number);
    }
    return number;
}

}  // namespace

CycleProfiles read_profiles(const Json& doc, const QStringList& given_twice, ConfigLoadReport& report) {
    CycleProfiles profiles;
    const auto member = doc.find(PROFILES_MEMBER);
    if (member == doc.end()) {
        return profiles;
    }
    const auto refuse = [&report](const QString& text, const QString& name = QString()) {
        qCWarning(lc).noquote() << text;
        report.refused_profiles << text;
        if (!name.isNull()) {
            report.refused_profile_names.insert(name, text);
        }
    };
    if (!member->is_object()) {
        refuse(QStringLiteral("Settings member \"%1\" is not an object; no cycle profile is used")
                   .arg(QLatin1String(PROFILES_MEMBER)));
        return profiles;
    }
    for (auto it = member->begin(); it != member->end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        // Which of the two was meant is not known.
        const std::variant<CycleProfile, QString> read =
            given_twice.contains(name)
                ? std::variant<CycleProfile, QString>(QStringLiteral("the name is given twice"))
                : read_profile(it.key(), it.value());
        if (const auto* problem = std::get_if<QString>(&read)) {
            refuse(QStringLiteral("Cycle profile \"%1\" is not used: %2").arg(name, *problem), name);
        } else {
            profiles << std::get<CycleProfile>(read);
        }
    }
    return profiles;
}

Json profiles_to_json(const CycleProfiles& profiles) {
    Json object = Json::object();
    for (const CycleProfile& profile : profiles) {
        Json limits = Json::object();
        visit_limits(profile, [&limits](const char* name, const auto& field) {
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>) {
                limits[name] = field;
            } else if (field) {
                limits[name] = limit_to_json(*field);
            }
        });
        object[profile.name.toStdString()] = limits;
    }
    return object;
}

}  // namespace orvidane::detail
