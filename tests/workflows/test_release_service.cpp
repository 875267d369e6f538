/*
 * Drives ReleaseService against real files in a temporary folder: a cycle CSV is written, entered
 * in the hash-chained ledger, decided on, and the ledger is read back to see what was added. The
 * fixture's record() goes through the decision alone, while decide() also writes a PDF slip and
 * its ledger row, so the expected row counts depend on which one a test calls. Refusals are
 * checked for leaving nothing behind. The last test starts two headless programs on the same load
 * to show that the rules hold between processes too.
 */
#include "base/sha256.h"
#include "records/cycle_ledger.h"
#include "report/release_slip.h"
#include "settings/config.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "support/temp_env.h"
#include "workflows/ledger_writer.h"
#include "workflows/release_service.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvidane {
namespace {

// The defaults make the barest request: no indicator result and no comment. The account is fixed
// to "jsmith" while the name can vary, so a test can tell the two fields apart when it reads a row
// back.
ReleaseRequest request(ReleaseDecision decision, std::optional<BiResult> bi = std::nullopt,
                       const QString& comment = {}, const QString& by = QStringLiteral("Jane Smith")) {
    return {decision, bi, by, QStringLiteral("jsmith"), comment};
}

constexpr auto RELEASED = ReleaseDecision::RELEASED;
constexpr auto REJECTED = ReleaseDecision::REJECTED;

// Members are initialised in the order they are declared, and each builds on earlier ones: the
// paths need env, the writer needs cycles, and the service needs writer and graphs. Keep that
// order when adding a member.
struct ReleaseServiceTest : ::testing::Test {
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("data/cycles"));
    QString graphs = env.path(QStringLiteral("data/graphs"));
    // This is a path only. A test has to call write_cycle() before the file exists, and enter it
    // in the ledger separately.
    QString csv = QDir(cycles).filePath(QStringLiteral("cycle_20240108_210000.csv"));
    CycleProfiles profiles = {test::warm_cycle_profile()};
    std::shared_ptr<LedgerWriter> writer = std::make_shared<LedgerWriter>(cycles);
    ReleaseService service{writer, graphs};

    // Touches the file but not the ledger, so a second call with another spec gives a recorded
    // name whose content no longer matches its row.
    void write_cycle(const test::CycleSpec& spec) { test::write_file(csv, test::cycle_file_bytes(spec)); }
    // Calls the service's record() and so adds no slip row: one accepted decision is one more
    // ledger row here, against two with decide().
    RecordedRelease record(const QString& path, const CycleProfiles& with, const ReleaseRequest& r) {
        return service.record(path, with, r);
    }
    QStringList slips() const {
        return QDir(graphs).entryList({QStringLiteral("*_release_*.pdf")}, QDir::Files, QDir::Name);
    }
};

TEST_F(ReleaseServiceTest, EachDecisionIsANewRowNamingTheFileByItsHash) {
    test::CycleSpec spec;
    // 52 minutes is short of the 60 the warm profile asks for, so the check fails and a release
    // has to override it.
    spec.exposure_seconds = 52 * 60;
    write_cycle(spec);
    const LedgerRow recorded = test::append_to_ledger(cycles, csv);

    // The same release is accepted below once it has a comment, so the missing comment is what
    // gets this one refused.
    EXPECT_THROW(record(csv, profiles, request(RELEASED, BiResult::PENDING)), ReleaseRefused);
    ASSERT_EQ(read_ledger(cycles).rows.size(), 1) << "a refused decision leaves no row";

    const RecordedRelease first = record(
        csv, profiles, request(RELEASED, BiResult::PENDING, QStringLiteral("Load needed, BI pending")));
    // Carries no comment of its own, yet is taken after the commented release, and the state still
    // reads as an override.
    const RecordedRelease second = record(csv, profiles, request(RELEASED, BiResult::PASS));

    EXPECT_EQ(first.checked.check.outcome, CheckOutcome::FAIL);
    EXPECT_TRUE(first.entry.override_check);
    EXPECT_EQ(second.state.entries.size(), 2);
    EXPECT_EQ(second.state.text(), "released (override), BI pass");
    const LedgerContents ledger = read_ledger(cycles);
    EXPECT_FALSE(ledger.chain_break);
    // Row 0 is the file itself and rows 1 and 2 are the two accepted releases, hence the indexes
    // in the loop below.
    ASSERT_EQ(ledger.rows.size(), 3);
    for (const int i : {1, 2}) {
        EXPECT_EQ(ledger.rows[i].kind, LedgerKind::RELEASE);
        EXPECT_EQ(ledger.rows[i].file, recorded.file);
        EXPECT_EQ(ledger.rows[i].sha256, recorded.sha256);
        EXPECT_EQ(ledger.rows[i].size, recorded.size);
    }
    // Parsing the stored row shows that what was typed survives the trip through the ledger, not
    // just that the returned object holds it.
    const std::optional<ReleaseEntry> read_back = ReleaseEntry::from_row(ledger.rows[1]);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->request.by, "Jane Smith");
    EXPECT_EQ(read_back->request.account, "jsmith");
    EXPECT_EQ(read_back->request.comment, "Load needed, BI pending");
    EXPECT_EQ(read_back->check, CheckOutcome::FAIL);
    EXPECT_TRUE(read_back->override_check);
    // The state is built again from the ledger by the file's id and must agree with the one
    // record() returned.
    EXPECT_EQ(load_state(cycles, first.checked.id).text(), "released (override), BI pass");
}

TEST_F(ReleaseServiceTest, AFileChangedSinceItWasRecordedIsNotDecidedOn) {
    write_cycle({});
    test::append_to_ledger(cycles, csv);
    test::CycleSpec changed;
    // Only the file gets the new exposure. Ledger row 1 keeps the hash of the first content, which
    // is the mismatch the refusal names.
    changed.exposure_seconds = 7200;
    write_cycle(changed);

    try {
        record(csv, profiles, request(RELEASED));
        FAIL() << "released a changed file";
    } catch (const ReleaseRefused& refusal) {
        EXPECT_STREQ(
            refusal.what(),
            "cycle_20240108_210000.csv is not the file the monitor recorded (ledger row 1 has another "
            "SHA-256): its load cannot be decided on.");
    }
    EXPECT_EQ(read_ledger(cycles).rows.size(), 1);
}

// A copied or hand-made file in the cycles folder is no record: no decision, no slip, no row.
TEST_F(ReleaseServiceTest, AFileTheLedgerDoesNotHoldIsRefused) {
    // A recorded neighbour gives the ledger a row, so the refusal cannot come from an empty or
    // absent ledger.
    const QString recorded = QDir(cycles).filePath(QStringLiteral("cycle_20240101_080000.csv"));
    test::write_file(recorded, test::cycle_file_bytes({}));
    test::append_to_ledger(cycles, recorded);
    write_cycle({});  // the same bytes under a name the ledger does not know
    const QByteArray before = test::read_file(ledger_path(cycles));

    try {
        service.decide(csv, profiles, request(RELEASED));
        FAIL() << "released a file the ledger does not hold";
    } catch (const ReleaseRefused& refusal) {
        EXPECT_TRUE(
            QString::fromUtf8(refusal.what()).startsWith("cycle_20240108_210000.csv is not in the ledger"))
            << refusal.what();
    }
    // Comparing the whole file catches any appended row, including one of a kind this test does
    // not think of.
    EXPECT_EQ(test::read_file(ledger_path(cycles)), before);
    EXPECT_TRUE(slips().isEmpty());
}

TEST_F(ReleaseServiceTest, ACommentTooLongForARowIsRefusedWithNothingWritten) {
    write_cycle({});
    test::append_to_ledger(cycles, csv);
    const QByteArray before = test::read_file(ledger_path(cycles));

    try {
        // decide() is used here because it would also write a slip, so both kinds of leftover can
        // be checked for.
        service.decide(csv, profiles, request(REJECTED, {}, QString(5000, QLatin1Char('c'))));
        FAIL() << "a 5,000-character comment was taken";
    } catch (const ReleaseRefused& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "The comment is 5000 characters long; a decision keeps at most 1000. Shorten it.");
    }
    EXPECT_EQ(test::read_file(ledger_path(cycles)), before);
    EXPECT_TRUE(slips().isEmpty());
    // What the rules take fits a row the reader takes back.
    service.decide(csv, profiles, request(REJECTED, {}, QString(MAX_DECISION_COMMENT, QLatin1Char('"'))));
    // The longest comment allowed is made of quotation marks because JSON writes each as two
    // characters: 1000 of them take 2000 before any further quoting. The chain check shows that
    // the reader still accepts such a row.
    const LedgerContents ledger = read_ledger(cycles);
    EXPECT_FALSE(ledger.chain_break) << ledger.chain_break->toStdString();
    // The file, the rejection and its slip; the refused comment added none.
    EXPECT_EQ(ledger.rows.size(), 3);
}

// Each decision's slip is a file of its own: a later decision never rewrites the slip that an
// earlier row names, so every row keeps the bytes it was entered with.
TEST_F(ReleaseServiceTest, EachDecisionsSlipIsWrittenOnceUnderANameOfItsOwn) {
    write_cycle({});
    test::append_to_ledger(cycles, csv);

    const ReleaseWithSlip pending = service.decide(csv, profiles, request(RELEASED, BiResult::PENDING));
    ASSERT_TRUE(pending.slip_error.isEmpty()) << pending.slip_error.toStdString();
    // The bytes are kept now so that they can be compared after the second decision, when a
    // rewrite would show.
    const QByteArray first_slip = test::read_file(pending.slip_path);
    const ReleaseWithSlip passed = service.decide(csv, profiles, request(RELEASED, BiResult::PASS));
    ASSERT_TRUE(passed.slip_error.isEmpty()) << passed.slip_error.toStdString();

    // The number in a slip's name is the ledger row of its release, counted from 1. Row 1 is the
    // CSV, 2 the first release, 3 its slip, 4 the second release and 5 its slip, which gives _2
    // and _4.
    EXPECT_EQ(QFileInfo(pending.slip_path).fileName(), "cycle_20240108_210000_release_2.pdf");
    EXPECT_EQ(QFileInfo(passed.slip_path).fileName(), "cycle_20240108_210000_release_4.pdf");
    EXPECT_EQ(test::read_file(pending.slip_path), first_slip);
    const LedgerContents ledger = read_ledger(cycles);
    QStringList kinds;
    for (const LedgerRow& row : ledger.rows) {
        kinds << ledger_kind_text(row.kind) + ":" + row.file;
        if (row.kind == LedgerKind::REPORT) {
            // Runs after both decisions, so the first slip must still match the hash that its row
            // was given.
            EXPECT_EQ(row.sha256, file_sha256(QDir(graphs).filePath(row.file))) << row.file.toStdString();
        }
    }
    EXPECT_EQ(kinds,
              QStringList({"csv:cycle_20240108_210000.csv", "release:cycle_20240108_210000.csv",
                           "pdf:cycle_20240108_210000_release_2.pdf", "release:cycle_20240108_210000.csv",
                           "pdf:cycle_20240108_210000_release_4.pdf"}));
}

TEST_F(ReleaseServiceTest, LoadRecordsTakeEachFilesRowsAboutTheRecordedContent) {
    test::CycleSpec short_exposure;
    short_exposure.exposure_seconds = 52 * 60;
    write_cycle(short_exposure);
    test::append_to_ledger(cycles, csv);
    test::record_cycle_check(csv, profiles);
    record(csv, profiles, request(REJECTED, BiResult::PENDING));
    // A check of other content under the same name (the file was changed) is not about this load.
    const QByteArray recorded_bytes = test::read_file(csv);
    write_cycle({});
    test::record_cycle_check(csv, profiles);
    // The first content is back on disk, but the check of the other content stays in the ledger as
    // the later one for this name. Picking the last check by name alone would lose the failure
    // expected below.
    test::write_file(csv, recorded_bytes);
    // A file never entered (a ledger from before the rule that refuses them) counts the content its
    // decisions name; a decision made on another outcome than the last check shows that outcome.
    const QString other = QDir(cycles).filePath(QStringLiteral("cycle_20240109_080000.csv"));
    test::write_file(other, test::cycle_file_bytes({}));
    const CheckedCycleFile checked = test::record_cycle_check(other, profiles);
    ReleaseEntry entry;
    entry.request = request(RELEASED, BiResult::PASS, QStringLiteral("Profile under review"));
    // Differs on purpose from the outcome recorded just above, to see which of the two the load
    // record shows.
    entry.check = CheckOutcome::NO_PROFILE;
    entry.override_check = true;
    // Appended straight to the ledger because the service would refuse a decision on a file that
    // was never entered.
    test::append_decision_to_ledger(cycles, LedgerKind::RELEASE, checked.id, entry.to_json());

    // Works from the rows alone, keyed by file name; no cycle file is handed over.
    const QHash<QString, LoadRecord> records = load_records(read_ledger(cycles).rows);
    ASSERT_EQ(records.size(), 2);
    const LoadRecord first = records.value(QStringLiteral("cycle_20240108_210000.csv"));
    ASSERT_TRUE(first.check);
    EXPECT_EQ(first.check->outcome, CheckOutcome::FAIL);
    EXPECT_EQ(first.check->reasons, QStringList({"Exposure 52 min, profile needs 60 min"}));
    EXPECT_EQ(first.state.text(), "rejected, BI pending");
    const LoadRecord second = records.value(QStringLiteral("cycle_20240109_080000.csv"));
    ASSERT_TRUE(second.check);
    EXPECT_EQ(second.check->outcome, CheckOutcome::NO_PROFILE);
    // Reasons belong to the outcome they were found with, so those of the recorded check must not
    // appear beside the decision's NO_PROFILE.
    EXPECT_TRUE(second.check->reasons.isEmpty());
    EXPECT_EQ(second.state.text(), "released (override), BI pass");
}

TEST_F(ReleaseServiceTest, OnlyAFinishedCycleFileIsDecidedOn) {
    // A cycle still being written and the ledger itself both sit in the cycles folder and end in
    // .csv, so the extension cannot be what tells them apart.
    for (const QString name : {"cycle_20240108_210000.active.csv", "ledger.csv"}) {
        const QString path = QDir(cycles).filePath(name);
        test::write_file(path, test::cycle_file_bytes({}));
        EXPECT_THROW(record(path, profiles, request(REJECTED)), ReleaseRefused) << name.toStdString();
    }
    // The loop has put plain cycle bytes in the ledger's place, so finding them unchanged proves
    // that no row was added.
    EXPECT_EQ(test::read_file(ledger_path(cycles)), test::cycle_file_bytes({})) << "nothing was appended";
}

TEST_F(ReleaseServiceTest, DecisionsOnOtherContentDoNotCount) {
    write_cycle({});
    test::append_to_ledger(cycles, csv);
    record(csv, profiles, request(REJECTED));
    test::CycleSpec other;
    // 3700 seconds is 61 min 40 s: other bytes, but still above the 60 minutes needed, so the
    // release below is no override.
    other.exposure_seconds = 3700;
    write_cycle(other);
    test::append_to_ledger(cycles, csv);  // entered again, as sealing a changed file does

    // Both contents share one file name. The hash decides which earlier decisions count, so the
    // rejection of the first content is left out.
    const RecordedRelease now = record(csv, profiles, request(RELEASED));

    EXPECT_EQ(now.state.entries.size(), 1) << "the rejection was of other bytes";
    EXPECT_EQ(now.state.text(), "released");
}

// Two programs decide on one load at the same instant: a rejection for a failed indicator and a
// release. The rules run under the ledger's lock, so whichever comes second is judged on the
// first: the failed indicator is never followed by a release.
TEST_F(ReleaseServiceTest, TwoProgramsDecidingAtOnceGiveOneValidOutcome) {
    save_config(AppConfig());  // a first start's settings are written before, not by both at once
    for (int trial = 0; trial < 8; ++trial) {
        // The trial number is padded to two digits, giving names from cycle_20240108_210000.csv to
        // cycle_20240108_210007.csv. Each trial thus has a load without earlier decisions.
        const QString path = QDir(cycles).filePath(
            QStringLiteral("cycle_20240108_2100%1.csv").arg(trial, 2, 10, QLatin1Char('0')));
        test::write_file(path, test::cycle_file_bytes({}));
        test::append_to_ledger(cycles, path);
        QProcess reject;
        QProcess release;
        // start() does not wait for the program to end, so the two runs overlap and either may
        // reach the lock first.
        reject.start(QStringLiteral(ORVIDANE_HEADLESS_EXE),
                     {"--release", path, "--decision", "rejected", "--bi", "fail", "--by", "Ann Lee"});
        // The release brings a comment, so that a missing one cannot be the reason it is refused.
        release.start(QStringLiteral(ORVIDANE_HEADLESS_EXE),
                      {"--release", path, "--decision", "released", "--by", "Jane Smith", "--comment",
                       "No profile for this cycle yet"});
        ASSERT_TRUE(reject.waitForFinished(30000));
        ASSERT_TRUE(release.waitForFinished(30000));

        QList<ReleaseEntry> decisions;
        const LedgerContents ledger = read_ledger(cycles);
        // A broken chain would mean that the two programs' appends had got in each other's way.
        ASSERT_FALSE(ledger.chain_break) << ledger.chain_break->toStdString();
        for (const LedgerRow& row : ledger.rows) {
            // All trials write to the same ledger, so the rows of the other loads are filtered out
            // by name.
            if (row.kind == LedgerKind::RELEASE && row.file == QFileInfo(path).fileName()) {
                decisions << *ReleaseEntry::from_row(row);
            }
        }
        // The rejection has to succeed in either order: as the first decision or as the recall of
        // a release.
        EXPECT_EQ(reject.exitCode(), 0) << reject.readAllStandardError().toStdString();
        ASSERT_FALSE(decisions.isEmpty());
        // If the rejection came first, the release must have been refused and left no row.
        // Otherwise both are present, the rejection last.
        if (decisions.first().request.decision == REJECTED) {
            EXPECT_EQ(decisions.size(), 1) << "a release followed the failed indicator";
            EXPECT_EQ(release.exitCode(), 2) << "the release is refused";
        } else {
            ASSERT_EQ(decisions.size(), 2);
            EXPECT_EQ(release.exitCode(), 0);
            EXPECT_EQ(decisions[1].request.decision, REJECTED) << "the recall follows the release";
        }
    }
}

}  // namespace
}  // namespace orvidane
