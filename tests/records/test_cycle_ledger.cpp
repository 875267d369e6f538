/*
 * Checks the ledger that records cycle files, reports and decisions as CSV rows, each chained to
 * the row before by its hash. Most tests append through the helpers, change the ledger's bytes on
 * disk, then read or append again. Reading reports damage in the returned contents and changes
 * nothing, while appending refuses a damaged ledger with LedgerError and leaves its bytes alone.
 * The one exception is the torn beginning of the next row or of the header, which the next append
 * drops.
 */
#include "base/durable_file.h"
#include "records/cycle_ledger.h"
#include "support/ledger_rows.h"
#include "support/log_capture.h"
#include "support/temp_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <vector>

namespace orvidane {
namespace {

// Works out the expected hashes directly from the bytes, in lowercase hex as the ledger writes
// them.
QByteArray sha256_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

struct LedgerTest : ::testing::Test {
    // Must be declared before the two paths, since members are initialised in order and both call
    // env.path().
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("data/cycles"));
    QString graphs = env.path(QStringLiteral("data/graphs"));

    // The file has to exist before it is entered, because its size and hash go into the row.
    QString make_file(const QString& dir, const QString& name, const QByteArray& bytes) {
        const QString path = QDir(dir).filePath(name);
        test::write_file(path, bytes);
        return path;
    }
    // Reads the file anew at each call, so a result kept in a variable is a snapshot to compare
    // later bytes with.
    QByteArray ledger_bytes() const { return test::read_file(ledger_path(cycles)); }
    QList<QByteArray> ledger_lines() const {
        // Splitting after the final LF leaves an empty last piece, which is removed. A ledger
        // without that LF would lose its last row here. Each line keeps its CR.
        QList<QByteArray> lines = ledger_bytes().split('\n');
        lines.removeLast();
        return lines;
    }
};

TEST_F(LedgerTest, RowsHoldTheFilesHashesAndChainOnTheRowBefore) {
    const QByteArray csv = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
    const QByteArray pdf = "%PDF-1.3 not really";
    // The CSV and the PDF lie in different folders but go into the same ledger, the one in the
    // cycles folder. The FILE column holds the bare name.
    const LedgerRow first =
        test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("cycle_20240101_120000.csv"), csv));
    const LedgerRow second =
        test::append_to_ledger(cycles, make_file(graphs, QStringLiteral("cycle_20240101_120000.pdf"), pdf));

    const QList<QByteArray> lines = ledger_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "SEQ,UTC_TIME,KIND,FILE,SIZE,SHA256,ENTRY,PREV_SHA256,ROW_SHA256\r");
    EXPECT_TRUE(ledger_bytes().endsWith("\r\n"));
    // File rows have the fixed word "recorded" as ENTRY. The CR is matched because the lines were
    // split at LF.
    const QRegularExpression row(QStringLiteral(
        R"(^(\d+),(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ),(csv|pdf),([^,]+),(\d+),([0-9a-f]{64}),recorded,([0-9a-f]{64}),([0-9a-f]{64})\r$)"));
    const QRegularExpressionMatch m1 = row.match(QString::fromUtf8(lines[1]));
    const QRegularExpressionMatch m2 = row.match(QString::fromUtf8(lines[2]));
    ASSERT_TRUE(m1.hasMatch()) << lines[1].toStdString();
    ASSERT_TRUE(m2.hasMatch()) << lines[2].toStdString();

    EXPECT_EQ(m1.captured(1), "1");
    EXPECT_EQ(m1.captured(3), "csv");
    EXPECT_EQ(m1.captured(4), "cycle_20240101_120000.csv");
    EXPECT_EQ(m1.captured(5).toInt(), csv.size());
    EXPECT_EQ(m1.captured(6).toLatin1(), sha256_hex(csv));
    // The first row has no row before it and holds 64 zeros in place of a hash.
    EXPECT_EQ(m1.captured(7), QString(64, QLatin1Char('0')));
    // A row's own hash covers its text up to, but without, the last comma. The line end is outside
    // it, so a change from CRLF to LF does not break the chain.
    EXPECT_EQ(m1.captured(8).toLatin1(), sha256_hex(lines[1].left(lines[1].lastIndexOf(','))));

    EXPECT_EQ(m2.captured(1), "2");
    EXPECT_EQ(m2.captured(3), "pdf");
    EXPECT_EQ(m2.captured(6).toLatin1(), sha256_hex(pdf));
    // This is the link of the chain: a row repeats the hash of the one before, so an edit shows up
    // in the next row too.
    EXPECT_EQ(m2.captured(7), m1.captured(8));
    EXPECT_EQ(m2.captured(8).toLatin1(), sha256_hex(lines[2].left(lines[2].lastIndexOf(','))));

    EXPECT_EQ(first.row_sha256, second.prev_sha256);
    const LedgerContents read = read_ledger(cycles);
    EXPECT_TRUE(read.exists);
    // The text after << is evaluated only if the check fails, so an unset chain_break is not
    // dereferenced.
    EXPECT_FALSE(read.chain_break) << read.chain_break->toStdString();
    ASSERT_EQ(read.rows.size(), 2);
    EXPECT_EQ(read.rows[1].sha256, second.sha256);
    EXPECT_EQ(read.rows[1].line, 3);
}

TEST_F(LedgerTest, TornLastRowIsDroppedWithAWarningAndTheChainGoesOn) {
    test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("a.csv"), "a"));
    const QByteArray whole = ledger_bytes();
    // A power cut in the middle of the next append.
    QFile file(ledger_path(cycles));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // These 18 characters begin row 2, the one due next, which is what marks them as a torn append
    // and not as damage.
    file.write("2,2024-01-01T12:00");
    file.close();

    const LedgerContents torn = read_ledger(cycles);
    // Reading reports the torn bytes by number and still returns the whole row before them.
    EXPECT_EQ(torn.torn_bytes, 18);
    EXPECT_EQ(torn.rows.size(), 1);
    EXPECT_FALSE(torn.chain_break);
    EXPECT_EQ(ledger_bytes(), whole + "2,2024-01-01T12:00") << "reading repairs nothing";

    // Capturing starts after the read, so the one warning counted below comes from the append.
    test::LogCapture log;
    const LedgerRow row = test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("b.csv"), "b"));
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "ledger_writer");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains("dropping a torn last row (18 bytes")) << warnings[0].toStdString();
    // The torn row never counted, so its number is used again.
    EXPECT_EQ(row.seq, 2);
    EXPECT_TRUE(ledger_bytes().startsWith(whole));
    const LedgerContents repaired = read_ledger(cycles);
    EXPECT_EQ(repaired.torn_bytes, 0);
    EXPECT_EQ(repaired.rows.size(), 2);
    EXPECT_FALSE(repaired.chain_break);
}

TEST_F(LedgerTest, TornHeaderOfANewLedgerIsDroppedToo) {
    // A tail that is the start of the header itself counts as torn, and the append begins the
    // ledger again. A finished but different header, as in the next test, is damage.
    test::write_file(ledger_path(cycles), "SEQ,UTC_T");
    test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("a.csv"), "a"));
    const LedgerContents read = read_ledger(cycles);
    EXPECT_EQ(read.rows.size(), 1);
    EXPECT_FALSE(read.chain_break);
}

TEST_F(LedgerTest, OtherDamageIsReportedAndNeverRewritten) {
    test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("first.csv"), "first"));
    const QByteArray whole = ledger_bytes();
    const QByteArray header = "SEQ,UTC_TIME,KIND,FILE,SIZE,SHA256,ENTRY,PREV_SHA256,ROW_SHA256\r\n";
    // In "a row before the last" the final row is whole, so checking that row alone would not find
    // the damage. After one row the next must begin with "2,", so a tail with "7," is refused. The
    // 5000 bytes exceed the 4096 allowed for a line.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"header", "SEQ,WHEN\r\n"},
        {"another file of the user", "Dear John,\nthe minutes of the meeting\n"},
        {"last row", header + "1,garbage\r\n"},
        {"a row before the last", header + "1,garbage\r\n" + whole.mid(header.size())},
        // Only the beginning of the next row ("2,") is a torn append.
        {"a tail that does not begin the next row", whole + "hello"},
        {"a tail that begins another row", whole + "7,2024-01-01T12:00"},
        {"a line longer than any row", whole + QByteArray(5000, 'x') + "\r\n"},
        {"no line end for 100 kB", whole + QByteArray(100000, 'x')},
    };
    // One valid file serves all cases, so a refusal comes from the ledger's state and not from the
    // file.
    const QString file = make_file(cycles, QStringLiteral("a.csv"), "a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(ledger_path(cycles), c.bytes);
        EXPECT_THROW(test::append_to_ledger(cycles, file), LedgerError);
        // A refused append must leave the bytes exactly as they were, since they may belong to the
        // user.
        EXPECT_EQ(ledger_bytes(), c.bytes);
        EXPECT_TRUE(read_ledger(cycles).chain_break);
    }
}

// A ledger saved by an editor with LF line ends, or without a line end after its last row, is the
// same ledger: its rows are read and the next one follows them.
TEST_F(LedgerTest, LineEndsChangedByAnEditorKeepEveryRow) {
    for (const char* name : {"a.csv", "b.csv", "c.csv"}) {
        test::append_to_ledger(cycles, make_file(cycles, QString::fromLatin1(name), name));
    }
    const QByteArray original = ledger_bytes();
    QByteArray lf = original;
    lf.replace("\r\n", "\n");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"LF line ends", lf},
        {"no line end after the last row", original.chopped(2)},
        {"a CR without its LF after the last row", original.chopped(1)},
        {"LF and no line end after the last row", lf.chopped(1)},
    };
    const QString next = make_file(cycles, QStringLiteral("d.csv"), "d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(ledger_path(cycles), c.bytes);
        const LedgerContents read = read_ledger(cycles);
        EXPECT_EQ(read.rows.size(), 3);
        // A complete row without its line end is not torn, so nothing may be dropped.
        EXPECT_EQ(read.torn_bytes, 0);
        EXPECT_FALSE(read.chain_break) << read.chain_break->toStdString();

        const LedgerRow row = test::append_to_ledger(cycles, next);
        EXPECT_EQ(row.seq, 4);
        // The old bytes stay in front as they are, mixed line ends included. The new row must
        // still start on a line of its own, or fewer than four rows would be read below.
        EXPECT_TRUE(ledger_bytes().startsWith(c.bytes)) << "no row is cut";
        const LedgerContents after = read_ledger(cycles);
        ASSERT_EQ(after.rows.size(), 4);
        EXPECT_EQ(after.rows[3].file, "d.csv");
        EXPECT_FALSE(after.chain_break) << after.chain_break->toStdString();
    }
}

// Links, pipes and /dev/zero are POSIX objects (Qt makes a shortcut file for a link on Windows).
#ifndef _WIN32
// The ledger's name is opened as the ledger itself or not at all: a link is never followed, and
// nothing but a regular file is read or written.
TEST_F(LedgerTest, ALedgerThatIsNoRegularFileIsLeftAlone) {
    const QString other = env.path(QStringLiteral("letter.csv"));
    // Begins with the ledger's own header, so a reader that followed the link would find a header
    // it accepts.
    const QByteArray letter =
        "SEQ,UTC_TIME,KIND,FILE,SIZE,SHA256,ENTRY,PREV_SHA256,ROW_SHA256\r\nmy own words";
    test::write_file(other, letter);
    const QString big = env.path(QStringLiteral("big.bin"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The cast comes before the shift because 3 << 30 does not fit in a 32-bit int.
        ASSERT_TRUE(file.resize(qint64(3) << 30));  // sparse: takes no room on disk
    }
    const QString record = make_file(cycles, QStringLiteral("a.csv"), "a");
    const struct {
        const char* name;
        // Puts the object at the ledger's path. An ASSERT inside leaves just this function, not
        // the test.
        std::function<void(const QString&)> make;
        const char* reason;
    } cases[] = {
        {"a link to another file", [&](const QString& at) { ASSERT_TRUE(QFile::link(other, at)); },
         "it is a symbolic link, which is never followed"},
        {"a link to a 3 GiB file", [&](const QString& at) { ASSERT_TRUE(QFile::link(big, at)); },
         "it is a symbolic link, which is never followed"},
        {"a link to /dev/zero", [](const QString& at) { ASSERT_TRUE(QFile::link("/dev/zero", at)); },
         "it is a symbolic link, which is never followed"},
        {"a dangling link", [&](const QString& at) { ASSERT_TRUE(QFile::link(env.path("gone.csv"), at)); },
         "it is a symbolic link, which is never followed"},
        {"a directory", [](const QString& at) { ASSERT_TRUE(QDir().mkpath(at)); },
         "it is a directory, not a file"},
        {"a pipe", [](const QString& at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0); },
         "it is a pipe or socket, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = ledger_path(cycles);
        // Clears the object of the case before. remove() takes away a link itself and not its
        // target; a directory needs the second call.
        QFile::remove(path);
        QDir(path).removeRecursively();
        c.make(path);
        const QString expected = QStringLiteral("Cannot open file %1: %2").arg(path, c.reason);
        // Both calls must fail before reading any content: /dev/zero has no end, and an ordinary
        // open of a pipe for reading waits for a writer.
        try {
            read_ledger(cycles);
            ADD_FAILURE() << "read";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), expected);
        }
        try {
            test::append_to_ledger(cycles, record);
            ADD_FAILURE() << "appended";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), expected);
        }
        // The link targets are checked after both attempts, as a followed link could have changed
        // them.
        EXPECT_EQ(test::read_file(other), letter);
        EXPECT_EQ(QFileInfo(big).size(), qint64(3) << 30);
    }
}
#endif

// A regular ledger file of 3 GiB is read only as far as its first line that no row can be.
TEST_F(LedgerTest, ReadingStopsAtTheFirstLineNoRowCanBe) {
    test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("a.csv"), "a"));
    {
        QFile file(ledger_path(cycles));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(qint64(3) << 30));
    }
    const LedgerContents read = read_ledger(cycles);
    EXPECT_EQ(read.rows.size(), 1);
    ASSERT_TRUE(read.chain_break);
    EXPECT_EQ(*read.chain_break,
              "line 3 is longer than any ledger row (over 4096 bytes): the ledger is damaged");
    // Appending stops at the same limit and does not cut the long tail off as torn.
    EXPECT_THROW(test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("b.csv"), "b")),
                 LedgerError);
    EXPECT_EQ(QFileInfo(ledger_path(cycles)).size(), qint64(3) << 30);
}

TEST_F(LedgerTest, OnlyCycleFilesAndReportsAreEntered) {
    // A name ending in .txt is refused by the ledger's own rule, while a missing file is an error
    // of the file system.
    EXPECT_THROW(test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("notes.txt"), "x")),
                 LedgerError);
    EXPECT_THROW(test::append_to_ledger(cycles, QDir(cycles).filePath(QStringLiteral("gone.csv"))),
                 FileSystemError);
    // Neither refusal may leave a new ledger behind. Reading a ledger that does not exist is no
    // error, it is told by this flag.
    EXPECT_FALSE(read_ledger(cycles).exists);
}

// Each edit of the ledger is caught at the first row it breaks.
TEST_F(LedgerTest, ChainNamesTheFirstBadRow) {
    for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv"}) {
        test::append_to_ledger(cycles, make_file(cycles, QString::fromLatin1(name), name));
    }
    const QList<QByteArray> lines = ledger_lines();
    // Puts back the LF that ledger_lines() took off; the CR is still in each line.
    const auto join = [](const QList<QByteArray>& rows) {
        QByteArray bytes;
        for (const QByteArray& row : rows) {
            bytes += row + '\n';
        }
        return bytes;
    };
    // Row 2 with another file hash and, for the careful forger, its own hash made to match.
    QByteArray edited = lines[2];
    // Changes the last digit of the file hash to a different hex digit, so the row keeps its
    // length and form.
    edited[edited.indexOf(",recorded,") - 1] = edited[edited.indexOf(",recorded,") - 1] == 'a' ? 'b' : 'a';
    // Cuts off the old hash together with the CR, so both are added again after the new hash has
    // been worked out.
    QByteArray forged = edited.left(edited.lastIndexOf(','));
    forged += ',' + sha256_hex(forged) + '\r';

    // The rehashed row 2 agrees with itself, so the break shows at row 3, which still holds the
    // old hash. With row 2 removed, the row in second place carries number 3, and that is reported
    // ahead of the broken link.
    const struct {
        const char* name;
        QList<QByteArray> rows;
        const char* first_bad;
    } cases[] = {
        {"one byte of a row",
         {lines[0], lines[1], edited, lines[3], lines[4]},
         "row 2 (line 3) does not match its own hash"},
        {"a row rehashed",
         {lines[0], lines[1], forged, lines[3], lines[4]},
         "row 3 (line 4) does not follow the row before it"},
        {"a row removed", {lines[0], lines[1], lines[3], lines[4]}, "row 2 (line 3) has sequence number 3"},
        {"two rows swapped",
         {lines[0], lines[1], lines[3], lines[2], lines[4]},
         "row 2 (line 3) has sequence number 3"},
        {"the first row removed",
         {lines[0], lines[2], lines[3], lines[4]},
         "row 1 (line 2) has sequence number 2"},
        {"a row unreadable",
         {lines[0], lines[1], "2,x\r", lines[3], lines[4]},
         "row 2 (line 3) cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(ledger_path(cycles), join(c.rows));
        const LedgerContents read = read_ledger(cycles);
        ASSERT_TRUE(read.chain_break);
        // Compares the beginning only, so the message may go on after the row it names.
        EXPECT_TRUE(read.chain_break->startsWith(QLatin1String(c.first_bad)))
            << read.chain_break->toStdString();
    }
}

TEST_F(LedgerTest, DecisionRowsHoldTheirDetailInTheEntryColumnAndNameTheCycleFile) {
    const QByteArray csv = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
    const LedgerRow file =
        test::append_to_ledger(cycles, make_file(cycles, QStringLiteral("cycle_20240101_120000.csv"), csv));
    // A decision names its cycle file by name, size and hash, taken here from the file's own row.
    const CycleFileId subject{file.file, file.size, file.sha256};
    // Holds commas and quotes on purpose. In the CSV the field is put in quotes and each quote
    // inside is doubled, while the backslashes stay as they are.
    const QString detail = QStringLiteral(R"({"comment":"a, \"quoted\" text","decision":"released"})");

    const LedgerRow check =
        test::append_decision_to_ledger(cycles, LedgerKind::CHECK, subject, QStringLiteral("{}"));
    const LedgerRow release = test::append_decision_to_ledger(cycles, LedgerKind::RELEASE, subject, detail);

    const QList<QByteArray> lines = ledger_lines();
    ASSERT_EQ(lines.size(), 4);
    // The hash before the row's own is the one of the check row, so decisions and files share a
    // single chain.
    EXPECT_TRUE(lines[3].startsWith(
        "3," + release.utc_time.toLatin1() + ",release,cycle_20240101_120000.csv," +
        QByteArray::number(csv.size()) + "," + sha256_hex(csv) +
        R"(,"{""comment"":""a, \""quoted\"" text"",""decision"":""released""}",)" + check.row_sha256 + ","))
        << lines[3].toStdString();
    const LedgerContents read = read_ledger(cycles);
    EXPECT_FALSE(read.chain_break);
    ASSERT_EQ(read.rows.size(), 3);
    EXPECT_EQ(read.rows[1].kind, LedgerKind::CHECK);
    EXPECT_EQ(read.rows[2].kind, LedgerKind::RELEASE);
    // Reading undoes the doubled quotes and gives back the detail exactly as it was passed in.
    EXPECT_EQ(read.rows[2].detail, detail);
    EXPECT_EQ(read.rows[2].sha256, file.sha256);
    // The "recorded" of a file row is not returned as a detail.
    EXPECT_TRUE(read.rows[0].detail.isEmpty());

    // The detail must be JSON like the two accepted above, and a bare word is not.
    EXPECT_THROW(
        test::append_decision_to_ledger(cycles, LedgerKind::RELEASE, subject, QStringLiteral("released")),
        LedgerError);
    // REPORT is a kind for files, so it cannot be entered as a decision even with a valid detail.
    EXPECT_THROW(test::append_decision_to_ledger(cycles, LedgerKind::REPORT, subject, QStringLiteral("{}")),
                 LedgerError);
    // Both refusals come before anything is written, so the three rows remain.
    EXPECT_EQ(read_ledger(cycles).rows.size(), 3);
}

}  // namespace
}  // namespace orvidane
