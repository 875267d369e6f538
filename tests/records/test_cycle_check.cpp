/*
 * Builds small cycle files, checks them against cycle profiles and compares the outcome, the
 * reasons in words and the identity of the file with what is expected. The table tests start from
 * a cycle that passes and a profile that fits it, and each row changes only what it is about, so
 * the reasons can be traced to that change. Separate tests cover the measurements and JSON detail,
 * the ledger row a check leaves behind, and a file that cannot be read. A last table feeds single
 * profiles to profile_problem and compares its message.
 */
#include "records/cycle_check.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "support/temp_env.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace orvidane {
namespace {

// One row of the tables below: how to bend the cycle and the profiles, the name to store the file
// under, and the result expected. The file name is part of the input, because endings such as
// _aborted add reasons of their own.
struct CheckCase {
    const char* name;
    std::function<void(test::CycleSpec&)> cycle;  // applied to a cycle that just meets every limit
    const char* file_name;
    CheckOutcome outcome;
    // The complete list in the order the check reports it, so an additional reason fails the case
    // too.
    QStringList reasons;
    // Does nothing unless a case overrides it, which lets most rows leave it out. It receives the
    // list that already holds the warm cycle profile and may edit, replace or clear it.
    std::function<void(CycleProfiles&)> profiles = [](CycleProfiles&) {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CycleCheckCases : public ::testing::TestWithParam<CheckCase> {};

// Writes the bent cycle to a file, checks that file and compares the result as a whole. The
// identity is verified for failing and unmatched cycles as well, since it must not depend on the
// outcome.
TEST_P(CycleCheckCases, GivesTheOutcomeAndEveryReasonInWords) {
    test::TempEnv env;
    test::CycleSpec spec;
    GetParam().cycle(spec);
    // Kept in a variable so that the size and hash below are computed from the very bytes written,
    // independently of the check.
    const QByteArray bytes = test::cycle_file_bytes(spec);
    const QString path = env.path(QStringLiteral("cycles/") + QLatin1String(GetParam().file_name));
    test::write_file(path, bytes);
    CycleProfiles profiles = {test::warm_cycle_profile()};
    // Runs after the file is written, so it changes only what the cycle is measured against, not
    // the recording.
    GetParam().profiles(profiles);

    const CheckedCycleFile checked = check_cycle_file(path, profiles);

    // Comparing the texts instead of the enum values makes a mismatch readable in the test output.
    EXPECT_EQ(check_outcome_text(checked.check.outcome), check_outcome_text(GetParam().outcome));
    EXPECT_EQ(checked.check.reasons, GetParam().reasons);
    // The name has to come back even where no profile carries it, as in the "Cold Cycle" cases.
    EXPECT_EQ(checked.check.cycle_name, spec.name);
    EXPECT_EQ(checked.id.file, QLatin1String(GetParam().file_name));
    EXPECT_EQ(checked.id.size, bytes.size());
    EXPECT_EQ(checked.id.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file name without a marker such as _aborted or _incomplete, so reasons found under it come
// from the content or the profile.
const char* const COMPLETE = "cycle_20240108_210000.csv";

// The result becomes part of the test name, so case names must be unique within a suite and made
// of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; }

// Pins both sides of the limits: the unchanged cycle passes with values exactly on them, and a
// small step beyond fails. For example, 3599 s of exposure is 59 min 59 s and misses 60 min by one
// second, and 60.1 °C is too hot where 60 °C is allowed. Durations are reported with seconds only
// when there are some, so 52 * 60 s reads "52 min".
INSTANTIATE_TEST_SUITE_P(
    Limits, CycleCheckCases,
    ::testing::Values(
        CheckCase{"every_limit_just_met", [](test::CycleSpec&) {}, COMPLETE, CheckOutcome::PASS, {}},
        CheckCase{"exposure_just_short",
                  [](test::CycleSpec& c) { c.exposure_seconds = 3599; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Exposure 59 min 59 s, profile needs 60 min"}},
        CheckCase{"exposure_52_minutes",
                  [](test::CycleSpec& c) { c.exposure_seconds = 52 * 60; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Exposure 52 min, profile needs 60 min"}},
        CheckCase{"exposure_too_cold",
                  [](test::CycleSpec& c) { c.exposure_temp_min = 49.9; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Exposure temperature down to 49.9 °C, profile needs at least 50 °C"}},
        CheckCase{"exposure_too_hot",
                  [](test::CycleSpec& c) { c.exposure_temp_max = 60.1; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Exposure temperature up to 60.1 °C, profile allows at most 60 °C"}},
        CheckCase{"conditioning_too_dry",
                  [](test::CycleSpec& c) { c.rh_at_end_of_conditioning = 39.9; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"RH at the end of conditioning 39.9 %, profile needs 40 %"}},
        CheckCase{"aeration_just_short",
                  [](test::CycleSpec& c) { c.aeration_seconds = 7199; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Aeration 119 min 59 s, profile needs 120 min"}},
        CheckCase{"no_heating",
                  [](test::CycleSpec& c) { c.heating = false; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Heating phase failed: no STATE1_BOILER_HEAT in the file"}},
        CheckCase{"no_vacuum",
                  [](test::CycleSpec& c) { c.vacuum = false; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Leak test failed: the cycle did not go on from STATE2_VACUUM to STATE3_RH_INJECTION"}},
        CheckCase{"two_limits_missed",
                  [](test::CycleSpec& c) {
                      // 3000 s is 50 min and 60 s is 1 min, so both limits are missed. The check
                      // must not stop at the first reason, and exposure is listed before aeration.
                      c.exposure_seconds = 3000;
                      c.aeration_seconds = 60;
                  },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Exposure 50 min, profile needs 60 min", "Aeration 1 min, profile needs 120 min"}},
        CheckCase{"limits_left_out_are_not_checked",
                  [](test::CycleSpec& c) {
                      // Each of these three changes would fail under the full profile: 90 °C is
                      // above the 60 °C limit, and the heating and aeration phases are absent. The
                      // case passes only because the matching limits are taken away below.
                      c.exposure_temp_max = 90;
                      c.heating = false;
                      c.aeration = false;
                  },
                  COMPLETE,
                  CheckOutcome::PASS,
                  {},
                  [](CycleProfiles& p) {
                      // An empty optional means the limit is not checked, which differs from a
                      // limit of zero. For aeration this also drops the demand that the phase
                      // exists at all.
                      p[0].exposure_temp_max_c.reset();
                      p[0].aeration_min_minutes.reset();
                      p[0].heating_must_pass = false;
                  }}),
    case_name);

// A phase that is absent or has no rows gets a sentence of its own instead of a measured value of
// zero. Leaving out conditioning gives two reasons, because the leak test counts as passed only
// when STATE2_VACUUM is followed by STATE3_RH_INJECTION, so the missing phase breaks that step as
// well.
INSTANTIATE_TEST_SUITE_P(
    Phases, CycleCheckCases,
    ::testing::Values(
        CheckCase{"no_exposure_phase",
                  [](test::CycleSpec& c) { c.exposure = false; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"No exposure phase (STATE4_GAS_INJECTION) in the file"}},
        CheckCase{"exposure_without_rows",
                  [](test::CycleSpec& c) { c.exposure_rows = false; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Exposure phase (STATE4_GAS_INJECTION) has no telemetry rows"}},
        CheckCase{"no_conditioning_phase",
                  [](test::CycleSpec& c) { c.conditioning = false; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"Leak test failed: the cycle did not go on from STATE2_VACUUM to STATE3_RH_INJECTION",
                   "No conditioning phase (STATE3_RH_INJECTION) in the file"}},
        CheckCase{"no_aeration_phase",
                  [](test::CycleSpec& c) { c.aeration = false; },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"No aeration phase (STATE6_AERATION) in the file"}}),
    case_name);

// The marker in the file name and the end line in the content are judged separately, and each adds
// its reason, the name first. That is why an aborted cycle gives two reasons, while a missing end
// line under a plain name gives one. Meeting the limits does not make up for a bad ending, and
// both STATE7_CYCLE_COMPLETE and "CYCLE COMPLETE" are expected to count as a normal end.
INSTANTIATE_TEST_SUITE_P(
    Endings, CycleCheckCases,
    ::testing::Values(
        CheckCase{"aborted",
                  [](test::CycleSpec& c) { c.end_line = QStringLiteral("ABORT"); },
                  "cycle_20240108_210000_aborted.csv",
                  CheckOutcome::FAIL,
                  {"The file is marked aborted", "The cycle ended with \"ABORT\""}},
        CheckCase{"error",
                  [](test::CycleSpec& c) { c.end_line = QStringLiteral("ERROR: Vacuum leak test failed"); },
                  "cycle_20240108_210000_error.csv",
                  CheckOutcome::FAIL,
                  {"The file is marked error", "The cycle ended with \"ERROR: Vacuum leak test failed\""}},
        CheckCase{"incomplete_with_every_limit_met",
                  [](test::CycleSpec& c) { c.end_line.clear(); },
                  "cycle_20240108_210000_2_incomplete.csv",
                  CheckOutcome::FAIL,
                  {"The file is marked incomplete", "The cycle has no end line (STATE7_CYCLE_COMPLETE)"}},
        CheckCase{"interrupted_before_conditioning",
                  [](test::CycleSpec& c) {
                      // Without an end line the leak test is reported as not reached. With a
                      // normal end line the same missing phase is reported as a failed leak test,
                      // as in no_conditioning_phase.
                      c.end_line.clear();
                      c.conditioning = false;
                  },
                  "cycle_20240108_210000_incomplete.csv",
                  CheckOutcome::FAIL,
                  {"The file is marked incomplete", "The cycle has no end line (STATE7_CYCLE_COMPLETE)",
                   "Leak test not reached: the cycle ended before STATE3_RH_INJECTION",
                   "No conditioning phase (STATE3_RH_INJECTION) in the file"}},
        CheckCase{"end_line_missing_under_a_plain_name",
                  [](test::CycleSpec& c) { c.end_line.clear(); },
                  COMPLETE,
                  CheckOutcome::FAIL,
                  {"The cycle has no end line (STATE7_CYCLE_COMPLETE)"}},
        CheckCase{"still_being_recorded",
                  [](test::CycleSpec& c) { c.end_line.clear(); },
                  "cycle_20240108_210000.active.csv",
                  CheckOutcome::FAIL,
                  {"The cycle is still being recorded", "The cycle has no end line (STATE7_CYCLE_COMPLETE)"}},
        CheckCase{"second_part_after_a_restart",
                  [](test::CycleSpec& c) {
                      // The limits and the end line stay as in the passing cycle, so being
                      // recorded in two parts is enough to fail. The reason repeats this name to
                      // lead the reader to the earlier part.
                      c.resumed_from = QStringLiteral("cycle_20240108_200000_incomplete.csv");
                  },
                  "cycle_20240108_210000_resumed.csv",
                  CheckOutcome::FAIL,
                  {"The cycle was recorded in two parts after a restart (earlier part: "
                   "cycle_20240108_200000_incomplete.csv)"}},
        CheckCase{"board_normal_end_line",
                  [](test::CycleSpec& c) { c.end_line = QStringLiteral("CYCLE COMPLETE"); },
                  COMPLETE,
                  CheckOutcome::PASS,
                  {}}),
    case_name);

// Covers which profile applies and what happens when none does. The match is case sensitive, so
// "warm cycle" does not find "Warm Cycle". A cycle that ended badly is a FAIL even without a
// usable profile, and NO_PROFILE is left for cycles whose ending gives no reason to fail.
INSTANTIATE_TEST_SUITE_P(
    Profiles, CycleCheckCases,
    ::testing::Values(CheckCase{"no_profile_for_the_name",
                                [](test::CycleSpec& c) { c.name = QStringLiteral("Cold Cycle"); },
                                COMPLETE,
                                CheckOutcome::NO_PROFILE,
                                {"No profile for cycle \"Cold Cycle\" in the settings"}},
                      CheckCase{"names_are_matched_exactly",
                                [](test::CycleSpec& c) { c.name = QStringLiteral("warm cycle"); },
                                COMPLETE,
                                CheckOutcome::NO_PROFILE,
                                {"No profile for cycle \"warm cycle\" in the settings"}},
                      CheckCase{"no_profile_and_aborted_is_a_failure",
                                [](test::CycleSpec& c) {
                                    // Both problems are present at once. The bad ending decides
                                    // the outcome, and the missing profile is not listed among the
                                    // reasons.
                                    c.name = QStringLiteral("Cold Cycle");
                                    c.end_line = QStringLiteral("ABORT");
                                },
                                "cycle_20240108_210000_aborted.csv",
                                CheckOutcome::FAIL,
                                {"The file is marked aborted", "The cycle ended with \"ABORT\""}},
                      CheckCase{"no_profiles_at_all",
                                [](test::CycleSpec&) {},
                                COMPLETE,
                                CheckOutcome::NO_PROFILE,
                                {"No profile for cycle \"Warm Cycle\" in the settings"},
                                [](CycleProfiles& p) { p.clear(); }},
                      // A profile of the name that sets no limit checks nothing: never a PASS.
                      CheckCase{"profile_without_a_limit",
                                [](test::CycleSpec&) {},
                                COMPLETE,
                                CheckOutcome::NO_PROFILE,
                                {"Profile \"Warm Cycle\" checks nothing: it sets no limit"},
                                [](CycleProfiles& p) {
                                    // Relies on a default CycleProfile setting no limit. The name
                                    // must still match the cycle, or the case would end in the
                                    // other NO_PROFILE reason, the one for a name without a
                                    // profile.
                                    CycleProfile bare;
                                    bare.name = QStringLiteral("Warm Cycle");
                                    p = {bare};
                                }},
                      CheckCase{"profile_without_a_limit_and_aborted_is_a_failure",
                                [](test::CycleSpec& c) { c.end_line = QStringLiteral("ABORT"); },
                                "cycle_20240108_210000_aborted.csv",
                                CheckOutcome::FAIL,
                                {"The file is marked aborted", "The cycle ended with \"ABORT\""},
                                [](CycleProfiles& p) {
                                    // The same bare profile as above, now with an aborted cycle:
                                    // the ending takes precedence over the profile that checks
                                    // nothing.
                                    CycleProfile bare;
                                    bare.name = QStringLiteral("Warm Cycle");
                                    p = {bare};
                                }},
                      CheckCase{"one_flag_is_a_limit",
                                [](test::CycleSpec&) {},
                                COMPLETE,
                                CheckOutcome::PASS,
                                {},
                                [](CycleProfiles& p) {
                                    // A single must-pass flag is enough for the profile to count
                                    // as checking something, so the outcome can be PASS although
                                    // no duration, temperature or humidity is limited.
                                    CycleProfile only_heating;
                                    only_heating.name = QStringLiteral("Warm Cycle");
                                    only_heating.heating_must_pass = true;
                                    p = {only_heating};
                                }}),
    case_name);

// Checks what a passing cycle reports: the values measured, the short summary and the JSON detail.
// The values differ from the limits so that a report echoing the profile instead of the file would
// be noticed.
TEST(CycleCheck, MeasurementsAndTheLedgerDetailNameWhatWasFound) {
    test::TempEnv env;
    test::CycleSpec spec;
    // 3718 s is 61 * 60 + 58, hence "61 min 58 s" in the measurements.
    spec.exposure_seconds = 3718;
    spec.exposure_temp_min = 54.1;
    spec.exposure_temp_max = 55.9;
    spec.rh_at_end_of_conditioning = 68;
    const QString path = env.path(QStringLiteral("cycles/cycle_20240108_210000.csv"));
    test::write_file(path, test::cycle_file_bytes(spec));

    const CycleCheck check = check_cycle_file(path, {test::warm_cycle_profile()}).check;

    // The order is part of the expectation: conditioning, exposure, then aeration. Whole numbers
    // appear without a decimal, so 68 reads "68 %" next to 54.1.
    EXPECT_EQ(check.measurements, QStringList({"RH at the end of conditioning 68 %",
                                               "Exposure 61 min 58 s, 54.1 to 55.9 °C", "Aeration 120 min"}));
    EXPECT_EQ(check.summary(), "PASS");
    // Text that does not parse would give an empty object, whose values read as empty strings, so
    // the comparisons below also catch malformed JSON.
    const QJsonObject detail = QJsonDocument::fromJson(check.to_json().toUtf8()).object();
    EXPECT_EQ(detail.value("result").toString(), "PASS");
    EXPECT_EQ(detail.value("profile").toString(), "Warm Cycle");
    EXPECT_EQ(detail.value("cycle").toString(), "Warm Cycle");
}

// Records a failing check after the file itself has been entered, then reads the ledger back. The
// two rows have to agree on the hash, which ties the check to the content of the file and not just
// to its name.
TEST(CycleCheck, ACheckAtTheCycleEndIsARowOfItsOwnKindNamingTheFileByItsHash) {
    test::TempEnv env;
    test::CycleSpec spec;
    spec.aeration_seconds = 600;
    const QString cycles = env.path(QStringLiteral("cycles"));
    const QString path = cycles + QStringLiteral("/cycle_20240108_210000.csv");
    test::write_file(path, test::cycle_file_bytes(spec));
    // Has to come before the check is recorded, because the test expects the file's row at index 0
    // and the check's row at index 1.
    test::append_to_ledger(cycles, path);

    const CheckedCycleFile checked = test::record_cycle_check(path, {test::warm_cycle_profile()});

    const LedgerContents ledger = read_ledger(cycles);
    // The check must be appended in a way that leaves the chain over the ledger rows intact.
    EXPECT_FALSE(ledger.chain_break);
    // ASSERT ends the test here if the count is off, so rows[1] below is not read out of range.
    ASSERT_EQ(ledger.rows.size(), 2);
    const LedgerRow& row = ledger.rows[1];
    EXPECT_EQ(row.kind, LedgerKind::CHECK);
    EXPECT_EQ(row.file, "cycle_20240108_210000.csv");
    EXPECT_EQ(row.sha256, ledger.rows[0].sha256);
    EXPECT_EQ(row.sha256, checked.id.sha256);
    const QJsonObject detail = QJsonDocument::fromJson(row.detail.toUtf8()).object();
    EXPECT_EQ(detail.value("result").toString(), "FAIL");
    // The 600 s set above are 10 min against the 120 min needed. The other values still meet their
    // limits, so this is the first reason.
    EXPECT_EQ(detail.value("reasons").toArray().first().toString(), "Aeration 10 min, profile needs 120 min");
}

// The file is never created. The profile list is empty too, so a check that went on regardless
// could end in NO_PROFILE and hide the read error; the exception keeps the two apart.
TEST(CycleCheck, AFileThatCannotBeReadIsAnErrorNotAnOutcome) {
    test::TempEnv env;
    EXPECT_THROW(check_cycle_file(env.path(QStringLiteral("cycles/none.csv")), {}), std::runtime_error);
}

// One edit to a valid profile and the message expected for it. The edit is made on a fresh copy in
// each case, so cases do not affect one another.
struct ProblemCase {
    const char* name;
    std::function<void(CycleProfile&)> change;
    const char* problem;  // empty: usable
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class ProfileProblems : public ::testing::TestWithParam<ProblemCase> {};

// An absent problem is turned into an empty string, so usable and refused profiles go through the
// same comparison. The message is matched in full, including the field name, the value and the
// range.
TEST_P(ProfileProblems, RefusesValuesOutsideTheirRange) {
    CycleProfile profile = test::warm_cycle_profile();
    GetParam().change(profile);
    EXPECT_EQ(profile_problem(profile).value_or(QString()), QString::fromUtf8(GetParam().problem));
}

// Tests the ends of the ranges. Minutes must be above 0 and may reach 10080, which is 7 * 24 * 60,
// a week: 10080 is accepted, while 0 and 10081 are refused. Temperatures may start at 0, but
// humidity must be above it. A name made only of blanks counts as no name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileProblems,
    ::testing::Values(
        ProblemCase{"example", [](CycleProfile&) {}, ""},
        ProblemCase{"week_of_aeration", [](CycleProfile& p) { p.aeration_min_minutes = 10080; }, ""},
        ProblemCase{"zero_minutes", [](CycleProfile& p) { p.exposure_min_minutes = 0; },
                    "exposure_min_minutes is 0, which is not above 0 to 10080"},
        ProblemCase{"more_than_a_week", [](CycleProfile& p) { p.aeration_min_minutes = 10081; },
                    "aeration_min_minutes is 10081, which is not above 0 to 10080"},
        ProblemCase{"temperature_typed_as_550", [](CycleProfile& p) { p.exposure_temp_max_c = 550; },
                    "exposure_temp_max_c is 550, which is not from 0 to 100"},
        ProblemCase{"humidity_over_100", [](CycleProfile& p) { p.conditioning_rh_min_percent = 101; },
                    "conditioning_rh_min_percent is 101, which is not above 0 to 100"},
        ProblemCase{"temperatures_crossed",
                    [](CycleProfile& p) {
                        // Both values lie within 0 to 100, so checking each field alone would
                        // accept them. Only comparing the two shows that no temperature could
                        // satisfy the profile.
                        p.exposure_temp_min_c = 61;
                        p.exposure_temp_max_c = 60;
                    },
                    "exposure_temp_min_c (61) is above exposure_temp_max_c (60)"},
        ProblemCase{"blank_name", [](CycleProfile& p) { p.name = QStringLiteral("  "); },
                    "a profile needs the cycle name it is for"}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvidane
