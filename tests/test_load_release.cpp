/*
 * Exercises the decision to release or reject a sterilizer load and the ledger rows that decisions
 * leave behind. The table cases build a state in memory and ask release_refusal for the reason, if
 * there is one. The RecordRelease tests write cycle files into a temporary directory, enter and
 * check them, record decisions, and then read the ledger back. Rows are tied to a file by its name
 * and its content hash together, so rewriting a file under the same name is how several tests part
 * a load from its earlier rows.
 */
#include "records/cycle_ledger.h"
#include "records/load_release.h"
#include "support/cycle_file_maker.h"
#include "support/temp_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace orvidane {
namespace {

// Leaving bi out means that the request states no result, which is different from stating PENDING:
// an earlier result then still counts.
ReleaseRequest request(ReleaseDecision decision, std::optional<BiResult> bi = std::nullopt,
                       const QString& comment = {}, const QString& by = QStringLiteral("Jane Smith")) {
    return {decision, bi, by, QStringLiteral("jsmith"), comment};
}

// An earlier decision with a fixed name and time, so that a refusal quoting it can be compared
// word for word. Ann Lee differs from request()'s Jane Smith, which shows that the text names the
// earlier decider. The check outcome and override flag keep their defaults; a test that needs them
// sets them itself.
ReleaseEntry entry(ReleaseDecision decision, std::optional<BiResult> bi = std::nullopt) {
    ReleaseEntry e;
    e.request = request(decision, bi);
    e.request.by = QStringLiteral("Ann Lee");
    e.utc_time = QStringLiteral("2024-01-09T08:00:00Z");
    return e;
}

constexpr auto RELEASED = ReleaseDecision::RELEASED;
constexpr auto REJECTED = ReleaseDecision::REJECTED;

struct RuleCase {
    const char* name;
    // Oldest first: the last entry is the decision that stands.
    QList<ReleaseEntry> earlier;
    CheckOutcome check;
    ReleaseRequest request;
    const char* refusal;  // empty: allowed
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ReleaseRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReleaseRules, AllowOrRefuseWithTheReason) {
    LoadState state;
    state.entries = GetParam().earlier;
    const std::optional<QString> refusal = release_refusal(state, GetParam().check, GetParam().request);
    // An allowed request gives no refusal, which value_or turns into a null QString; Qt compares
    // that equal to the empty text of the table.
    EXPECT_EQ(refusal.value_or(QString()), QString::fromUtf8(GetParam().refusal));
}

// A comment opens two gates: releasing against a check that is not PASS, and releasing a rejected
// load. It never opens the third: with a failed indicator, stated now or in an earlier entry, even
// "please" leaves the release refused. A load already released as it stands needs no new comment
// when its indicator result is completed, although its check is FAIL. The case names become part
// of the test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseRules,
    ::testing::Values(
        RuleCase{"passed_check_released", {}, CheckOutcome::PASS, request(RELEASED, BiResult::PENDING), ""},
        RuleCase{"a_name_is_needed",
                 {},
                 CheckOutcome::PASS,
                 request(RELEASED, {}, {}, QStringLiteral(" ")),
                 "A decision needs the name of the person who makes it."},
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

// Decision and indicator result are looked up separately. After a release with PENDING and a
// rejection that states no result, the text is "rejected, BI pending": the decision comes from the
// second entry, the result from the first.
TEST(LoadState, TheLastDecisionStandsAndTheLastStatedResultCounts) {
    LoadState state;
    EXPECT_EQ(state.text(), "not decided");
    state.entries = {entry(RELEASED, BiResult::PENDING)};
    // The override mark belongs to its own entry, so it leaves the text as soon as the rejection
    // is the last decision.
    state.entries.first().override_check = true;
    EXPECT_EQ(state.text(), "released (override), BI pending");
    state.entries << entry(REJECTED);
    EXPECT_EQ(state.text(), "rejected, BI pending");
    state.entries << entry(REJECTED, BiResult::FAIL);
    EXPECT_EQ(state.text(), "rejected, BI fail");
}

// Members are initialized in the order declared, and each path is built from the one before, so
// env has to stay first and cycles ahead of csv.
struct RecordRelease : ::testing::Test {
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("data/cycles"));
    QString csv = QDir(cycles).filePath(QStringLiteral("cycle_20240108_210000.csv"));
    // This profile asks for 60 minutes of exposure, as the reason text checked further down shows:
    // 52 * 60 s fails it, 3700 s passes.
    CycleProfiles profiles = {test::warm_cycle_profile()};

    // Writes to the same path each time, so a second call with another spec changes the content
    // under an unchanged name.
    void write_cycle(const test::CycleSpec& spec) { test::write_file(csv, test::cycle_file_bytes(spec)); }
};

TEST_F(RecordRelease, EachDecisionIsANewRowNamingTheFileByItsHash) {
    test::CycleSpec spec;
    spec.exposure_seconds = 52 * 60;
    write_cycle(spec);
    // Becomes row 0, the reference for the file name, hash and size that both decision rows must
    // repeat.
    const LedgerRow recorded = append_to_ledger(cycles, csv);

    // The short exposure makes the check FAIL and the request has no comment, so it is refused
    // before a row is written.
    EXPECT_THROW(record_release(csv, profiles, request(RELEASED, BiResult::PENDING)), ReleaseRefused);
    ASSERT_EQ(read_ledger(cycles).rows.size(), 1) << "a refused decision leaves no row";

    const RecordedRelease first = record_release(
        csv, profiles, request(RELEASED, BiResult::PENDING, QStringLiteral("Load needed, BI pending")));
    // No comment is needed this time: the load already stands released, and this request just
    // completes the indicator result.
    const RecordedRelease second = record_release(csv, profiles, request(RELEASED, BiResult::PASS));

    EXPECT_EQ(first.checked.check.outcome, CheckOutcome::FAIL);
    EXPECT_TRUE(first.entry.override_check);
    EXPECT_EQ(second.state.entries.size(), 2);
    EXPECT_EQ(second.state.text(), "released (override), BI pass");
    const LedgerContents ledger = read_ledger(cycles);
    EXPECT_FALSE(ledger.chain_break);
    ASSERT_EQ(ledger.rows.size(), 3);
    // Row 0 is the file's own entry; the two decisions follow it.
    for (const int i : {1, 2}) {
        EXPECT_EQ(ledger.rows[i].kind, LedgerKind::RELEASE);
        EXPECT_EQ(ledger.rows[i].file, recorded.file);
        EXPECT_EQ(ledger.rows[i].sha256, recorded.sha256);
        EXPECT_EQ(ledger.rows[i].size, recorded.size);
    }
    // Rebuilt from the row alone, which shows that the ledger keeps the person, account, comment,
    // check outcome and override flag.
    const std::optional<ReleaseEntry> read_back = ReleaseEntry::from_row(ledger.rows[1]);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->request.by, "Jane Smith");
    EXPECT_EQ(read_back->request.account, "jsmith");
    EXPECT_EQ(read_back->request.comment, "Load needed, BI pending");
    EXPECT_EQ(read_back->check, CheckOutcome::FAIL);
    EXPECT_TRUE(read_back->override_check);
    EXPECT_EQ(load_state(ledger.rows, first.checked.id).text(), "released (override), BI pass");
}

// The ledger holds the hash of the first content, and the file is then overwritten. The message
// counts rows from 1, so "ledger row 1" is rows[0] here.
TEST_F(RecordRelease, AFileChangedSinceItWasRecordedIsNotDecidedOn) {
    write_cycle({});
    append_to_ledger(cycles, csv);
    test::CycleSpec changed;
    changed.exposure_seconds = 7200;
    write_cycle(changed);

    try {
        record_release(csv, profiles, request(RELEASED));
        FAIL() << "released a changed file";
    } catch (const ReleaseRefused& refusal) {
        EXPECT_STREQ(
            refusal.what(),
            "cycle_20240108_210000.csv is not the file the monitor recorded (ledger row 1 has another "
            "SHA-256): its load cannot be decided on.");
    }
    EXPECT_EQ(read_ledger(cycles).rows.size(), 1);
}

TEST_F(RecordRelease, LoadRecordsTakeEachFilesRowsAboutTheRecordedContentInOnePass) {
    test::CycleSpec short_exposure;
    short_exposure.exposure_seconds = 52 * 60;
    write_cycle(short_exposure);
    append_to_ledger(cycles, csv);
    record_cycle_check(csv, profiles);
    record_release(csv, profiles, request(REJECTED, BiResult::PENDING));
    // A check of other content under the same name (the file was changed) is not about this load.
    const QByteArray recorded_bytes = test::read_file(csv);
    write_cycle({});
    record_cycle_check(csv, profiles);
    test::write_file(csv, recorded_bytes);
    // A file never entered counts the content its decisions name; a decision made on another
    // outcome than the last check (no profile now) shows that outcome.
    const QString other = QDir(cycles).filePath(QStringLiteral("cycle_20240109_080000.csv"));
    test::write_file(other, test::cycle_file_bytes({}));
    record_cycle_check(other, profiles);
    // An empty profile list makes the outcome NO_PROFILE, so the release is an override and needs
    // its comment. The check recorded just before used the real profiles, hence the two outcomes
    // differ.
    record_release(other, {}, request(RELEASED, BiResult::PASS, QStringLiteral("Profile under review")));

    const QHash<QString, LoadRecord> records = load_records(read_ledger(cycles).rows);
    // Keyed by file name: the rows of both files, mixed in one ledger, end in two records.
    ASSERT_EQ(records.size(), 2);
    const LoadRecord first = records.value(QStringLiteral("cycle_20240108_210000.csv"));
    ASSERT_TRUE(first.check);
    EXPECT_EQ(first.check->outcome, CheckOutcome::FAIL);
    // The later check of the default content must not replace this result, as its hash is not the
    // one entered for the file.
    EXPECT_EQ(first.check->reasons, QStringList({"Exposure 52 min, profile needs 60 min"}));
    EXPECT_EQ(first.state.text(), "rejected, BI pending");
    const LoadRecord second = records.value(QStringLiteral("cycle_20240109_080000.csv"));
    ASSERT_TRUE(second.check);
    EXPECT_EQ(second.check->outcome, CheckOutcome::NO_PROFILE);
    EXPECT_TRUE(second.check->reasons.isEmpty());
    EXPECT_EQ(second.state.text(), "released (override), BI pass");
}

// Uses a rejection, which needs no comment, so the refusal can come from the file name alone. The
// second name is the ledger's own path, which is why the last check expects to find the cycle
// bytes there unchanged.
TEST_F(RecordRelease, OnlyAFinishedCycleFileIsDecidedOn) {
    for (const QString name : {"cycle_20240108_210000.active.csv", "ledger.csv"}) {
        const QString path = QDir(cycles).filePath(name);
        test::write_file(path, test::cycle_file_bytes({}));
        EXPECT_THROW(record_release(path, profiles, request(REJECTED)), ReleaseRefused) << name.toStdString();
    }
    EXPECT_EQ(test::read_file(ledger_path(cycles)), test::cycle_file_bytes({})) << "nothing was appended";
}

TEST_F(RecordRelease, DecisionsOnOtherContentDoNotCount) {
    write_cycle({});
    record_release(csv, profiles, request(REJECTED));
    test::CycleSpec other;
    other.exposure_seconds = 3700;
    write_cycle(other);

    // Had the earlier rejection counted, this release without a comment would be refused. 3700 s
    // is 61 min 40 s, enough for the profile, so it is no override either.
    const RecordedRelease now = record_release(csv, profiles, request(RELEASED));

    EXPECT_EQ(now.state.entries.size(), 1) << "the rejection was of other bytes";
    EXPECT_EQ(now.state.text(), "released");
}

}  // namespace
}  // namespace orvidane
