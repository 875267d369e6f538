/*
 * Runs the record check against real files in a temporary data root and compares its printed
 * lines, counts and exit code. The fixture writes two cycle files and a report and enters each in
 * the ledger; a test then damages files or ledger rows, adds stray entries or seals older files,
 * and calls verify_records again. In these tests exit code 0 means that nothing speaks against the
 * records, 3 that a file is merely absent from the ledger, and 1 that something was changed, is
 * missing or cannot be checked. File hashes and the chain of ledger rows are judged separately, so
 * either can fail while the other holds.
 */
#include "base/sha256.h"
#include "records/record_verifier.h"
#include "support/ledger_rows.h"
#include "support/temp_env.h"
#include "workflows/record_sealing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

namespace orvidane {
namespace {

// Sealing as the program does it, through the ledger's writer.
QList<LedgerRow> seal(const QString& cycles, const QString& graphs,
                      const std::function<bool(qint64, qint64)>& progress = {}) {
    // Lives for this one call, so each seal() starts from the ledger as it is on disk, as a new
    // run of the program would.
    LedgerWriter writer(cycles);
    return seal_records(writer, graphs, progress);
}

// The cycle and its report share a base name and differ in the extension. In name order the report
// falls between the two cycle files, although it lies in another folder.
const QString CSV_A = QStringLiteral("cycle_20240101_120000.csv");
const QString PDF_A = QStringLiteral("cycle_20240101_120000.pdf");
const QString CSV_B = QStringLiteral("cycle_20240102_120000_aborted.csv");

// A data root with two cycles, one with its report, all three entered in the ledger.
struct VerifierTest : ::testing::Test {
    // Must be declared before the two paths, which are initialized from it; members are
    // initialized in the order of their declaration.
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("data/cycles"));
    QString graphs = env.path(QStringLiteral("data/graphs"));

    // The order of the calls fixes the sequence numbers that later tests expect: CSV_A is row 1,
    // PDF_A row 2 and CSV_B row 3. The ledger file starts with a header line, so row n stands on
    // line n + 1.
    VerifierTest() {
        test::append_to_ledger(
            cycles, make_file(cycles, CSV_A, "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\nEVENT\r\n"));
        test::append_to_ledger(cycles, make_file(graphs, PDF_A, "%PDF-1.3 a report"));
        test::append_to_ledger(cycles, make_file(cycles, CSV_B, "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n"));
    }

    // Overwrites a file of the same name, and leaves the ledger alone. Used by itself it therefore
    // makes an unrecorded or a changed file; wrapped in append_to_ledger it makes a recorded one.
    QString make_file(const QString& dir, const QString& name, const QByteArray& bytes) const {
        const QString path = QDir(dir).filePath(name);
        test::write_file(path, bytes);
        return path;
    }
    QString in(const QString& dir, const QString& name) const { return QDir(dir).filePath(name); }
    // Flips the lowest bit only, so the size stays the same and just the contents can give the
    // change away. The offset must lie inside the file.
    void flip_byte(const QString& path, int at) const {
        QByteArray bytes = test::read_file(path);
        bytes[at] = char(bytes[at] ^ 0x01);
        test::write_file(path, bytes);
    }
    void swap_rows(int first, int second) const {
        QList<QByteArray> lines = test::read_file(ledger_path(cycles)).split('\n');
        lines.swapItemsAt(first, second);
        test::write_file(ledger_path(cycles), lines.join('\n'));
    }
};

TEST_F(VerifierTest, AllIntactGivesOneLinePerRecordAndTheCountsLast) {
    // Neither an active file nor the ledger itself is a record.
    make_file(cycles, QStringLiteral("cycle_20240103_120000.active.csv"), "TYPE\r\n");
    // Filled without a lock, so this relies on the callback not being run by two threads at once.
    QList<std::pair<qint64, qint64>> progress;
    const VerifyReport report = verify_records(cycles, graphs, [&](qint64 done, qint64 total) {
        progress << std::make_pair(done, total);
        // True lets the check go on; false would stop it.
        return true;
    });
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(report.exit_code(), 0);
    EXPECT_EQ(report.lines(),
              QStringList({
                  "Ledger: " + QDir::toNativeSeparators(ledger_path(cycles)),
                  "intact: " + CSV_A,
                  "intact: " + PDF_A,
                  "intact: " + CSV_B,
                  QStringLiteral("being recorded: cycles/cycle_20240103_120000.active.csv"),
                  "3 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain intact (3 rows).",
              }));
    // One call per recorded file; the active file is listed but takes no part in the progress.
    ASSERT_EQ(progress.size(), 3);
    EXPECT_EQ(progress.last().first, progress.last().second);
    // The total is in bytes: the header line has 39, "EVENT" with its line end adds 7 to make 46,
    // and the report has 17.
    EXPECT_EQ(progress.last().second, 46 + 17 + 39);
}

// Every change made after the fact is named, and the exit code says so.
TEST_F(VerifierTest, EachTamperingIsNamed) {
    // Each case makes one change to the intact set, then names one line that must be among those
    // printed and the exit code that must follow.
    const struct {
        const char* name;
        std::function<void(const VerifierTest&)> tamper;
        const char* line;
        int exit_code;
    } cases[] = {
        {"one byte of a CSV", [](const VerifierTest& t) { t.flip_byte(t.in(t.cycles, CSV_A), 10); },
         "changed: cycle_20240101_120000.csv", 1},
        {"a CSV made longer",
         [](const VerifierTest& t) {
             // The old contents remain as the beginning of the file, so this is caught only if the
             // added tail counts as well.
             t.make_file(t.cycles, CSV_B, "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\nDATA\r\n");
         },
         "changed: cycle_20240102_120000_aborted.csv", 1},
        {"one byte of a PDF", [](const VerifierTest& t) { t.flip_byte(t.in(t.graphs, PDF_A), 3); },
         "changed: cycle_20240101_120000.pdf", 1},
        {"a file deleted", [](const VerifierTest& t) { QFile::remove(t.in(t.graphs, PDF_A)); },
         "missing: cycle_20240101_120000.pdf", 1},
        {"a CSV cut short",
         [](const VerifierTest& t) { t.make_file(t.cycles, CSV_B, "TYPE,TEMP,RH%,PRESS,DATE,TIME\r\n"); },
         "changed: cycle_20240102_120000_aborted.csv", 1},
        {"a PDF replaced by a folder",
         [](const VerifierTest& t) {
             // The path still exists afterwards, but as a folder. The record has to count as
             // missing, which a plain test for existence would not notice.
             QFile::remove(t.in(t.graphs, PDF_A));
             QDir().mkpath(t.in(t.graphs, PDF_A));
         },
         "missing: cycle_20240101_120000.pdf", 1},
        {"one byte of a ledger row", [](const VerifierTest& t) { t.flip_byte(ledger_path(t.cycles), 100); },
         "Ledger chain broken: row 1 (line 2) does not match its own hash: it was changed.", 1},
        {"two ledger rows swapped", [](const VerifierTest& t) { t.swap_rows(2, 3); },
         "Ledger chain broken: row 2 (line 3) has sequence number 3: a row was removed or moved.", 1},
        {"a ledger row deleted",
         [](const VerifierTest& t) {
             QList<QByteArray> lines = test::read_file(ledger_path(t.cycles)).split('\n');
             lines.removeAt(2);
             test::write_file(ledger_path(t.cycles), lines.join('\n'));
         },
         "Ledger chain broken: row 2 (line 3) has sequence number 3: a row was removed or moved.", 1},
        // The last row deleted leaves a whole chain: its file is then unaccounted for, never intact.
        {"the last ledger row deleted",
         [](const VerifierTest& t) {
             QByteArray bytes = test::read_file(ledger_path(t.cycles));
             // Drops the final line break first, so that lastIndexOf finds the one before the last
             // row. The cut then removes that row whole and leaves the ledger ending in a line
             // break, not in a torn row.
             bytes.chop(1);
             test::write_file(ledger_path(t.cycles), bytes.left(bytes.lastIndexOf('\n') + 1));
         },
         "not in ledger: cycle_20240102_120000_aborted.csv", 3},
        {"a file from before the ledger",
         [](const VerifierTest& t) {
             t.make_file(t.cycles, QStringLiteral("cycle_20200101_000000.csv"), "old");
         },
         "not in ledger: cycle_20200101_000000.csv", 3},
    };
    // Copies of the intact state, taken before the first case; the loop writes them back so that
    // no case sees the damage of the one before.
    const QByteArray ledger = test::read_file(ledger_path(cycles));
    const QByteArray csv_a = test::read_file(in(cycles, CSV_A));
    const QByteArray csv_b = test::read_file(in(cycles, CSV_B));
    const QByteArray pdf_a = test::read_file(in(graphs, PDF_A));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder case leaves a directory at the report's path, which has to go before the file
        // can be written there again.
        if (QFileInfo(in(graphs, PDF_A)).isDir()) {
            QDir(in(graphs, PDF_A)).removeRecursively();
        }
        test::write_file(ledger_path(cycles), ledger);
        test::write_file(in(cycles, CSV_A), csv_a);
        test::write_file(in(cycles, CSV_B), csv_b);
        test::write_file(in(graphs, PDF_A), pdf_a);
        // Only the last case makes this file; for the others there is nothing to remove and the
        // result is ignored.
        QFile::remove(in(cycles, QStringLiteral("cycle_20200101_000000.csv")));
        c.tamper(*this);

        const VerifyReport report = verify_records(cycles, graphs);
        // The other lines vary from case to case, so only the presence of this one is checked, and
        // the whole report is printed when it is absent.
        EXPECT_TRUE(report.lines().contains(QString::fromUtf8(c.line)))
            << report.lines().join('\n').toStdString();
        EXPECT_EQ(report.exit_code(), c.exit_code);
        // Each record falls under exactly one of these four, so none is dropped or counted twice.
        EXPECT_EQ(report.count(RecordStatus::INTACT) + report.count(RecordStatus::CHANGED) +
                      report.count(RecordStatus::MISSING) + report.count(RecordStatus::NOT_IN_LEDGER),
                  report.records.size());
    }
}

TEST_F(VerifierTest, BrokenChainIsInTheCountsLine) {
    // Both rows remain in the ledger and still match their files, so all three records count as
    // intact and only the chain is reported as broken.
    swap_rows(1, 2);
    const QStringList lines = verify_records(cycles, graphs).lines();
    EXPECT_EQ(lines.last(), "3 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain broken.");
}

TEST_F(VerifierTest, SealingEntersOlderFilesOnceAsSealedLate) {
    // With the ledger gone, the three fixture files stand as if they had been written before there
    // was one.
    QFile::remove(ledger_path(cycles));
    make_file(graphs, QStringLiteral("cycle_20200101_000000.pdf"), "%PDF old");
    const VerifyReport before = verify_records(cycles, graphs);
    // The three fixture files and the old report.
    EXPECT_EQ(before.count(RecordStatus::NOT_IN_LEDGER), 4);
    EXPECT_EQ(before.count(RecordStatus::CHANGED), 0) << "files from before the ledger are never tampered";
    // Records without a ledger: it may have been deleted with them changed, so nothing is vouched for.
    EXPECT_EQ(before.exit_code(), 1);
    EXPECT_TRUE(before.lines().contains(
        "The ledger is missing: the records cannot be shown to be the ones recorded."));
    EXPECT_EQ(before.lines().last(), "0 intact, 0 changed, 0 missing, 4 not in ledger; ledger missing.");

    EXPECT_EQ(seal(cycles, graphs).size(), 4);
    // A second run finds nothing left to enter, so sealing can be repeated without adding rows.
    EXPECT_TRUE(seal(cycles, graphs).isEmpty());
    // Entered in the ordinary way after the sealing, so its line must lack the "(sealed late)"
    // note that the four others carry.
    test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("cycle_20240104_120000.csv"), "new"));

    const VerifyReport after = verify_records(cycles, graphs);
    EXPECT_EQ(after.exit_code(), 0);
    EXPECT_TRUE(after.lines().contains("intact: " + CSV_A + " (sealed late)"));
    EXPECT_TRUE(after.lines().contains("intact: cycle_20200101_000000.pdf (sealed late)"));
    EXPECT_TRUE(after.lines().contains(QStringLiteral("intact: cycle_20240104_120000.csv")));
    EXPECT_EQ(after.lines().last(),
              "5 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain intact (5 rows).");
}

TEST_F(VerifierTest, SealingManyFilesEntersThemInOneChainInNameOrder) {
    QFile::remove(ledger_path(cycles));
    for (int i = 0; i < 60; ++i) {
        // Every third file is a report and the rest are cycle files, so the expected name order
        // keeps switching between the two folders. The number is padded to four digits, as in
        // cycle_20190007_000000.csv for 7, which makes name order equal to numeric order.
        make_file(i % 3 == 0 ? graphs : cycles,
                  QStringLiteral("cycle_2019%1_000000.%2")
                      .arg(i, 4, 10, QLatin1Char('0'))
                      .arg(i % 3 == 0 ? "pdf" : "csv"),
                  QByteArray::number(i) + " bytes of file " + QByteArray(i * 97, 'x'));
    }
    // Listed before sealing, this is the expected order: the 60 files made here and the 3 of the
    // fixture.
    const QStringList files = record_files(cycles, graphs);
    const QList<LedgerRow> sealed = seal(cycles, graphs);
    ASSERT_EQ(sealed.size(), files.size());
    const LedgerContents ledger = read_ledger(cycles);
    // The text after << is evaluated only when the expectation fails, that is when chain_break
    // holds a value, so the dereference is not reached on an empty one.
    EXPECT_FALSE(ledger.chain_break) << ledger.chain_break->toStdString();
    ASSERT_EQ(ledger.rows.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        // Sequence numbers start at 1, list indexes at 0.
        EXPECT_EQ(ledger.rows[i].seq, i + 1);
        EXPECT_EQ(ledger.rows[i].file, QFileInfo(files[i]).fileName());
        // Hashed again from the file itself. The contents all differ, so a digest entered beside
        // the wrong name cannot match.
        EXPECT_EQ(ledger.rows[i].sha256, sha256_hex(test::read_file(files[i]))) << i;
        EXPECT_EQ(ledger.rows[i].entry, LedgerEntry::SEALED_LATE);
        // The rows that sealing returned are the rows that can be read back from disk, in the same
        // order.
        EXPECT_EQ(ledger.rows[i].row_sha256, sealed[i].row_sha256);
    }
    EXPECT_EQ(verify_records(cycles, graphs).exit_code(), 0);
}

TEST_F(VerifierTest, SealingStoppedByItsProgressEntersWhatWasReadAndTheRestLater) {
    QFile::remove(ledger_path(cycles));
    // Together with the fixture's three files this leaves 33 to seal.
    for (int i = 0; i < 30; ++i) {
        make_file(cycles, QStringLiteral("cycle_2019%1_000000.csv").arg(i, 4, 10, QLatin1Char('0')), "old");
    }
    int told = 0;
    const QList<LedgerRow> first = seal(cycles, graphs, [&](qint64, qint64) {
        ++told;
        // Answers no from the first call on. More than one file may still be reported, which is
        // why the test compares with the number of calls and not with 1.
        return false;
    });
    // A file whose reading was reported is also entered: stopping loses no finished work.
    EXPECT_EQ(first.size(), told);
    EXPECT_LT(first.size(), 33);
    // Continues where the first run stopped: the two results add up to 33, so no file is skipped
    // or entered twice.
    const QList<LedgerRow> rest = seal(cycles, graphs);
    EXPECT_EQ(first.size() + rest.size(), 33);
    const VerifyReport report = verify_records(cycles, graphs);
    EXPECT_EQ(report.exit_code(), 0);
    EXPECT_EQ(report.count(RecordStatus::INTACT), 33);
}

// A missing ledger counts against the data root only when there are records it should have
// covered. Here there are none, so the exit code is 0 and the last line says "no ledger" and not
// "ledger missing".
TEST(VerifierWithoutRecords, NoRecordsAndNoLedgerIsNothingToVouchFor) {
    test::TempEnv env;
    const QString cycles = env.path(QStringLiteral("data/cycles"));
    ASSERT_TRUE(QDir().mkpath(cycles));
    const VerifyReport report = verify_records(cycles, env.path(QStringLiteral("data/graphs")));
    EXPECT_EQ(report.exit_code(), 0);
    EXPECT_EQ(report.lines().last(), "0 intact, 0 changed, 0 missing, 0 not in ledger; no ledger.");
}

// Every entry of the two folders shows up, whatever its name's bytes; one that may hide a record the
// check cannot read makes the answer "not known to be intact".
TEST_F(VerifierTest, EveryEntryOfTheFoldersIsAccountedFor) {
    // The bytes FF and FE cannot occur in valid UTF-8, so this name would not survive a trip
    // through QString and is kept as raw bytes.
    const QByteArray bad_name = QByteArray("cycle_bad\xff\xfe.csv");
    // Encodes only the folder's path and appends the name untouched.
    const auto raw_path = [](const QString& dir, const QByteArray& name) {
        return QFile::encodeName(dir) + '/' + name;
    };
    const struct {
        const char* name;
        std::function<void(const VerifierTest&)> make;
        // Names are printed with escapes: a line break becomes \x0A, so one entry cannot spread
        // over two lines, and a backslash is doubled, so it cannot be read as the start of an
        // escape.
        const char* line;
        int exit_code;
    } cases[] = {
        {"a name that is not UTF-8",
         [&](const VerifierTest& t) {
             const QByteArray path = raw_path(t.cycles, bad_name);
             // Uses the C library because the QFile helpers take a QString, which cannot hold this
             // name.
             FILE* file = std::fopen(path.constData(), "wb");
             // ASSERT macros return from the function they stand in, here the lambda; the test
             // itself would go on with the checks below.
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         "cannot check: cycles/cycle_bad\\xFF\\xFE.csv (its name is not valid text)", 1},
        {"a line break in a name",
         [](const VerifierTest& t) { t.make_file(t.cycles, QStringLiteral("cycle_x\n.csv"), "x"); },
         "not in ledger: cycle_x\\x0A.csv", 3},
        {"a backslash in a name",
         [](const VerifierTest& t) { t.make_file(t.cycles, QStringLiteral("cycle_a\\b.csv"), "x"); },
         "not in ledger: cycle_a\\\\b.csv", 3},
        {"a report that is a link",
         [](const VerifierTest& t) {
             // The link leads to an intact report, yet it is listed as something that cannot be
             // checked: the check judges the entry and does not follow it.
             ASSERT_TRUE(QFile::link(t.in(t.graphs, PDF_A), t.in(t.graphs, QStringLiteral("cycle_2.pdf"))));
         },
         "cannot check: graphs/cycle_2.pdf (a link)", 1},
        {"a directory named like a cycle file",
         [](const VerifierTest& t) { ASSERT_TRUE(QDir(t.cycles).mkdir(QStringLiteral("cycle_3.csv"))); },
         "cannot check: cycles/cycle_3.csv (a directory)", 1},
        {"a record name in other letters",
         [](const VerifierTest& t) { t.make_file(t.graphs, QStringLiteral("CYCLE_4.PDF"), "x"); },
         "cannot check: graphs/CYCLE_4.PDF (not named as a record)", 1},
        {"a file of another kind",
         [](const VerifierTest& t) { t.make_file(t.cycles, QStringLiteral("notes.txt"), "x"); },
         "not a record: cycles/notes.txt (a file)", 0},
        {"a folder of another kind",
         [](const VerifierTest& t) { ASSERT_TRUE(QDir(t.graphs).mkdir(QStringLiteral("old"))); },
         "not a record: graphs/old (a directory)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(*this);
        const VerifyReport report = verify_records(cycles, graphs);
        EXPECT_TRUE(report.lines().contains(QString::fromUtf8(c.line)))
            << report.lines().join('\n').toStdString();
        EXPECT_EQ(report.exit_code(), c.exit_code);
        // In this table exit code 1 comes only from entries that cannot be checked, one per case,
        // so the counts line must mention exactly one.
        if (c.exit_code == 1) {
            EXPECT_TRUE(report.summary().contains(QLatin1String(", 1 cannot be checked;")))
                << report.summary().toStdString();
        }
        std::remove(raw_path(cycles, bad_name).constData());  // a name QDir cannot spell
        // Both folders are emptied and filled again with the same three files and rows as in the
        // constructor, because a case may leave a link, a directory or a stray file behind.
        QDir(cycles).removeRecursively();
        QDir(graphs).removeRecursively();
        test::append_to_ledger(
            cycles, make_file(cycles, CSV_A, "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\nEVENT\r\n"));
        test::append_to_ledger(cycles, make_file(graphs, PDF_A, "%PDF-1.3 a report"));
        test::append_to_ledger(cycles, make_file(cycles, CSV_B, "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n"));
    }
}

// A ledgered record replaced by a link is not the file recorded, whatever the link leads to.
TEST_F(VerifierTest, ARecordReplacedByALinkIsChanged) {
    // The copy lies outside both record folders, so it does not turn up as an entry of its own.
    const QString copy = env.path(QStringLiteral("copy.csv"));
    ASSERT_TRUE(QFile::copy(in(cycles, CSV_A), copy));
    ASSERT_TRUE(QFile::remove(in(cycles, CSV_A)));
    // Reading through the link would give the recorded bytes and a matching hash; the record must
    // be reported as changed all the same.
    ASSERT_TRUE(QFile::link(copy, in(cycles, CSV_A)));
    const VerifyReport report = verify_records(cycles, graphs);
    EXPECT_TRUE(report.lines().contains("changed: " + CSV_A));
    EXPECT_EQ(report.exit_code(), 1);
}

TEST(DataRootProblem, NamesWhyADataRootCannotBeChecked) {
    test::TempEnv env;
    const QString file = env.path(QStringLiteral("file"));
    test::write_file(file, "x");
    EXPECT_EQ(data_root_problem(env.path(QStringLiteral("none"))),
              QStringLiteral("Data root %1 does not exist.").arg(env.path(QStringLiteral("none"))));
    EXPECT_EQ(data_root_problem(file), QStringLiteral("Data root %1 is not a folder.").arg(file));
    // No value means that the folder can be checked; it does not have to hold any records for
    // that.
    EXPECT_EQ(data_root_problem(env.root()), std::nullopt);
}

TEST_F(VerifierTest, AReportBuiltAgainCountsByItsLastRow) {
    // The report now differs from its first row, and the new row below records the new contents.
    // The older row stays in the chain but is no longer held against the file.
    make_file(graphs, PDF_A, "%PDF-1.3 built again");
    test::append_to_ledger(cycles, in(graphs, PDF_A));
    const VerifyReport report = verify_records(cycles, graphs);
    // Two rows with the same name still make one record.
    EXPECT_EQ(report.records.size(), 3);
    EXPECT_EQ(report.exit_code(), 0);
}

TEST_F(VerifierTest, TornLastRowIsShownButNotHeldAgainstTheRecords) {
    QFile file(ledger_path(cycles));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Six bytes without a line break, as a write that was interrupted would leave them. The three
    // whole rows before them still form a valid chain.
    file.write("4,2024");
    file.close();
    const VerifyReport report = verify_records(cycles, graphs);
    EXPECT_EQ(report.exit_code(), 0);
    EXPECT_TRUE(report.lines().contains(
        "The ledger ends in a torn row of 6 bytes (a write cut short, or one under way)."));
}

TEST_F(VerifierTest, AProgressThatAnswersNoStopsTheCheck) {
    int calls = 0;
    const VerifyReport report = verify_records(cycles, graphs, [&](qint64, qint64) {
        ++calls;
        // Refuses at the first call, so anything reported after that was already being read.
        return false;
    });
    EXPECT_TRUE(report.stopped);
    // Only files already being read when the check was told to stop are reported.
    EXPECT_LE(calls, std::max(1, int(std::thread::hardware_concurrency())));
}

TEST_F(VerifierTest, DecisionRowsAreCheckedByTheChainAndAChangedOneIsNamed) {
    // Both decisions refer to the same cycle file by its name and hash, so neither adds a file to
    // the check.
    const CycleFileId subject{CSV_A, 10, file_sha256(in(cycles, CSV_A))};
    test::append_decision_to_ledger(cycles, LedgerKind::CHECK, subject,
                                    QStringLiteral(R"({"result":"PASS"})"));
    test::append_decision_to_ledger(cycles, LedgerKind::RELEASE, subject,
                                    QStringLiteral(R"({"by":"Jane Smith","decision":"released"})"));

    // The fixture's three rows are followed by the check as row 4 and the release as row 5.
    const VerifyReport sound = verify_records(cycles, graphs);
    EXPECT_EQ(sound.exit_code(), 0);
    EXPECT_EQ(sound.records.size(), 3) << "a decision is not a file of its own";
    EXPECT_EQ(sound.summary(),
              "3 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain intact (5 rows).");

    QByteArray ledger = test::read_file(ledger_path(cycles));
    // Swaps in a name of the same length, so the layout of the row stays as it was and only its
    // hash can reveal the change.
    ledger.replace("Jane Smith", "Joan Smith");
    test::write_file(ledger_path(cycles), ledger);
    const VerifyReport changed = verify_records(cycles, graphs);

    EXPECT_EQ(changed.exit_code(), 1);
    // The whole list is compared: the altered decision is the only finding, and the message says
    // which decision and which cycle it concerns. The files themselves remain intact.
    EXPECT_EQ(
        changed.findings(),
        QStringList{"Ledger chain broken: row 5 (line 6), the release of cycle_20240101_120000.csv does not "
                    "match its own hash: it was changed."});
}

}  // namespace
}  // namespace orvidane
