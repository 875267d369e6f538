/*
 * Checks the rules for releasing or rejecting a sterilized load, and the short text that sums up
 * its decisions. Each table row builds a LoadState from earlier entries, adds the outcome of the
 * cycle check and a new request, and passes all three to release_refusal, which answers with
 * nothing or with the exact sentence of the refusal. The last test skips the rules and appends
 * entries directly, to show how text() combines the latest decision with the latest stated
 * biological indicator result.
 */
#include "records/load_release.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvidane {
namespace {

// The defaults make a request with a valid name, no indicator result and no comment, so a table
// row spells out only what its rule is about.
ReleaseRequest request(ReleaseDecision decision, std::optional<BiResult> bi = std::nullopt,
                       const QString& comment = {}, const QString& by = QStringLiteral("Jane Smith")) {
    return {decision, bi, by, QStringLiteral("jsmith"), comment};
}

// An earlier decision in the load's history. It is built directly and does not pass through
// release_refusal, so a case can start from whatever history it needs.
ReleaseEntry entry(ReleaseDecision decision, std::optional<BiResult> bi = std::nullopt) {
    ReleaseEntry e;
    e.request = request(decision, bi);
    // Differs from the default name in request(), so a refusal that quotes it shows that the name
    // was taken from the earlier entry and not from the new request.
    e.request.by = QStringLiteral("Ann Lee");
    // Fixed because the refusal for a rejected load quotes this text as it stands.
    e.utc_time = QStringLiteral("2024-01-09T08:00:00Z");
    return e;
}

constexpr auto RELEASED = ReleaseDecision::RELEASED;
constexpr auto REJECTED = ReleaseDecision::REJECTED;

// One row of the table: the history, the check outcome and the request that go in, and the
// sentence expected back.
struct RuleCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Oldest first; empty for a load on which nothing was decided yet.
    QList<ReleaseEntry> earlier;
    CheckOutcome check;
    ReleaseRequest request;
    // Compared in full, so a change to the wording of a refusal has to be made here too.
    const char* refusal;  // empty: allowed
};

// Without this GoogleTest would describe a failing parameter by dumping the bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ReleaseRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReleaseRules, AllowOrRefuseWithTheReason) {
    LoadState state;
    state.entries = GetParam().earlier;
    const std::optional<QString> refusal = release_refusal(state, GetParam().check, GetParam().request);
    // No refusal becomes an empty string here, which equals the empty text of an allowed case.
    EXPECT_EQ(refusal.value_or(QString()), QString::fromUtf8(GetParam().refusal));
}

// Neighbouring rows often differ in one input to isolate a rule. Releasing against a FAIL or NO
// PROFILE check needs a visible comment, while rejecting does not. Overturning a rejection needs
// one even when the check is PASS, but repeating the standing decision to add an indicator result
// does not, even on a released override. A failed indicator outranks all of this: with FAIL
// entered earlier, a release is refused although it has a comment and states no result itself. For
// the length limits, 1000 is the last comment size accepted and a name of 101 characters is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseRules,
    ::testing::Values(
        RuleCase{"passed_check_released", {}, CheckOutcome::PASS, request(RELEASED, BiResult::PENDING), ""},
        RuleCase{"a_name_is_needed",
                 {},
                 CheckOutcome::PASS,
                 request(RELEASED, {}, {}, QStringLiteral(" ")),
                 "A decision needs the name of the person who makes it."},
        RuleCase{"a_comment_that_fits_a_row",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QString(MAX_DECISION_COMMENT, QLatin1Char('x'))),
                 ""},
        RuleCase{"a_comment_too_long_for_a_row",
                 {},
                 CheckOutcome::PASS,
                 request(REJECTED, {}, QString(5000, QLatin1Char('x'))),
                 "The comment is 5000 characters long; a decision keeps at most 1000. Shorten it."},
        RuleCase{"a_name_too_long_for_a_row",
                 {},
                 CheckOutcome::PASS,
                 request(REJECTED, {}, {}, QString(101, QLatin1Char('n'))),
                 "The name is 101 characters long; a decision keeps at most 100."},
        RuleCase{"override_needs_a_comment",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED),
                 "The check is FAIL: releasing the load overrides it and needs a comment saying why."},
        RuleCase{"blank_comment_is_no_comment",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("  ")),
                 "The check is FAIL: releasing the load overrides it and needs a comment saying why."},
        // What a person cannot see says nothing; direction characters would make the record read
        // differently from what it holds.
        RuleCase{"invisible_comment_is_no_comment",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("\u00a0\u00a0")),
                 "The check is FAIL: releasing the load overrides it and needs a comment saying why."},
        RuleCase{"control_characters_only",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("\x01\x7f")),
                 "The comment has no visible text; write what it should say or leave it empty."},
        RuleCase{"zero_width_space_only",
                 {},
                 CheckOutcome::PASS,
                 request(REJECTED, {}, QStringLiteral("\u200b")),
                 "The comment has no visible text; write what it should say or leave it empty."},
        RuleCase{"direction_marks_only",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("\u200e\u200f\u061c")),
                 "The comment has no visible text; write what it should say or leave it empty."},
        RuleCase{"override_in_a_comment",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("approved \u202edeveloper\u202c")),
                 "The comment holds U+202E, which changes the direction of the text; remove it."},
        RuleCase{"isolate_in_a_name",
                 {},
                 CheckOutcome::PASS,
                 request(RELEASED, {}, {}, QStringLiteral("Ann \u2067Lee")),
                 "The name holds U+2067, which changes the direction of the text; remove it."},
        RuleCase{"invisible_name",
                 {},
                 CheckOutcome::PASS,
                 request(RELEASED, {}, {}, QStringLiteral("\u200b\u00ad")),
                 "A decision needs the name of the person who makes it."},
        RuleCase{"a_name_in_another_script",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("\u0645\u0648\u0627\u0641\u0642\u0629 \U0001F44D"),
                         QStringLiteral("\u0633\u0627\u0631\u0629")),
                 ""},
        RuleCase{"override_with_a_comment",
                 {},
                 CheckOutcome::FAIL,
                 request(RELEASED, {}, QStringLiteral("Exposure extended by hand")),
                 ""},
        RuleCase{"no_profile_is_no_pass",
                 {},
                 CheckOutcome::NO_PROFILE,
                 request(RELEASED),
                 "The check is NO PROFILE: releasing the load overrides it and needs a comment saying why."},
        RuleCase{"failed_check_rejected_without_comment", {}, CheckOutcome::FAIL, request(REJECTED), ""},
        RuleCase{"rejected_stays_rejected_without_a_reasoned_decision",
                 {entry(REJECTED)},
                 CheckOutcome::PASS,
                 request(RELEASED),
                 "The load was rejected by Ann Lee on 2024-01-09T08:00:00Z: releasing it now needs a comment "
                 "saying why."},
        RuleCase{"rejection_overturned_with_a_comment",
                 {entry(REJECTED)},
                 CheckOutcome::PASS,
                 request(RELEASED, {}, QStringLiteral("Wrong load was rejected")),
                 ""},
        RuleCase{"bi_completed_on_a_rejected_load",
                 {entry(REJECTED, BiResult::PENDING)},
                 CheckOutcome::PASS,
                 request(REJECTED, BiResult::PASS),
                 ""},
        RuleCase{"bi_completed_on_a_released_override",
                 {entry(RELEASED, BiResult::PENDING)},
                 CheckOutcome::FAIL,
                 request(RELEASED, BiResult::PASS),
                 ""},
        RuleCase{"failed_bi_is_never_released",
                 {},
                 CheckOutcome::PASS,
                 request(RELEASED, BiResult::FAIL),
                 "The biological indicator failed: the load cannot be released. Record it as rejected."},
        RuleCase{"failed_bi_entered_earlier",
                 {entry(REJECTED, BiResult::FAIL)},
                 CheckOutcome::PASS,
                 request(RELEASED, {}, QStringLiteral("please")),
                 "The biological indicator failed: the load cannot be released. Record it as rejected."},
        RuleCase{"recall_after_a_failed_bi",
                 {entry(RELEASED, BiResult::PENDING)},
                 CheckOutcome::PASS,
                 request(REJECTED, BiResult::FAIL),
                 ""},
        RuleCase{"result_does_not_go_back_to_pending",
                 {entry(RELEASED, BiResult::PASS)},
                 CheckOutcome::PASS,
                 request(RELEASED, BiResult::PENDING),
                 "The biological indicator's result was entered as pass; it cannot go back to pending."}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The decision and the indicator result are looked up separately: the decision comes from the last
// entry, the result from the last entry that states one.
TEST(LoadState, TheLastDecisionStandsAndTheLastStatedResultCounts) {
    LoadState state;
    EXPECT_EQ(state.text(), "not decided");
    state.entries = {entry(RELEASED, BiResult::PENDING)};
    // Set by hand, since entry() leaves the flag alone; it is what puts "(override)" into the
    // text.
    state.entries.first().override_check = true;
    EXPECT_EQ(state.text(), "released (override), BI pending");
    // This entry states no indicator result, so "pending" carries over from the first one, while
    // "(override)" goes away together with the decision it belonged to.
    state.entries << entry(REJECTED);
    EXPECT_EQ(state.text(), "rejected, BI pending");
    // Now the last entry states a result itself, and that replaces the pending one.
    state.entries << entry(REJECTED, BiResult::FAIL);
    EXPECT_EQ(state.text(), "rejected, BI fail");
}

}  // namespace
}  // namespace orvidane
