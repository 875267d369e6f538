/*
 * Checks the ledger that records cycle files, reports and decisions as CSV rows linked by SHA-256
 * hashes. Tests append rows through the ledger functions, then compare the raw bytes on disk with
 * what read_ledger makes of them. Each row carries the hash of the row before it and a hash of its
 * own text, so a changed, missing or moved row shows up as chain_break. An unfinished last line is
 * treated apart from such damage: reading reports it and the next append removes it.
 */
#include "base/durable_file.h"
#include "records/cycle_ledger.h"
#include "support/log_capture.h"
#include "support/temp_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace orvidane {
namespace {

QByteArray sha256_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// env must stay the first member: members are initialised in order of declaration, and the two
// paths are built from it.
struct LedgerTest : ::testing::Test {
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("data/cycles"));
    QString graphs = env.path(QStringLiteral("data/graphs"));

    QString make_file(const QString& dir, const QString& name, const QByteArray& bytes) {
        const QString path = QDir(dir).filePath(name);
        test::write_file(path, bytes);
        return path;
    }
    QByteArray ledger_bytes() const { return test::read_file(ledger_path(cycles)); }
    // Splitting at the newline leaves an empty item after the final one, which removeLast() drops.
    // Each line keeps its '\r', so index 0 is the header and index n is row n. This holds while
    // the ledger ends in a newline; a torn tail would be dropped instead.
    QList<QByteArray> ledger_lines() const {
        QList<QByteArray> lines = ledger_bytes().split('\n');
        lines.removeLast();
        return lines;
    }
};

TEST_F(LedgerTest, RowsHoldTheFilesHashesAndChainOnTheRowBefore) {
    const QByteArray csv = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
    const QByteArray pdf = "%PDF-1.3 not really";
    const LedgerRow first =
        append_to_ledger(cycles, make_file(cycles, QStringLiteral("cycle_20240101_120000.csv"), csv));
    const LedgerRow second =
        append_to_ledger(cycles, make_file(graphs, QStringLiteral("cycle_20240101_120000.pdf"), pdf));

    const QList<QByteArray> lines = ledger_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "SEQ,UTC_TIME,KIND,FILE,SIZE,SHA256,ENTRY,PREV_SHA256,ROW_SHA256\r");
    EXPECT_TRUE(ledger_bytes().endsWith("\r\n"));
    // The groups are 1 sequence number, 2 time, 3 kind, 4 file, 5 size, 6 file hash, 7 previous
    // row's hash and 8 own hash. The word "recorded" is matched but not captured, so it shifts no
    // number.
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
    // The first row has no row before it, so 64 zeros fill its PREV_SHA256.
    EXPECT_EQ(m1.captured(7), QString(64, QLatin1Char('0')));
    // A row's own hash covers the text up to its last comma, leaving out that comma, the hash
    // itself and the line end. PREV_SHA256 lies inside the covered part, which is what ties the
    // rows together.
    EXPECT_EQ(m1.captured(8).toLatin1(), sha256_hex(lines[1].left(lines[1].lastIndexOf(','))));

    EXPECT_EQ(m2.captured(1), "2");
    EXPECT_EQ(m2.captured(3), "pdf");
    EXPECT_EQ(m2.captured(6).toLatin1(), sha256_hex(pdf));
    EXPECT_EQ(m2.captured(7), m1.captured(8));
    EXPECT_EQ(m2.captured(8).toLatin1(), sha256_hex(lines[2].left(lines[2].lastIndexOf(','))));

    EXPECT_EQ(first.row_sha256, second.prev_sha256);
    const LedgerContents read = read_ledger(cycles);
    EXPECT_TRUE(read.exists);
    EXPECT_FALSE(read.chain_break) << read.chain_break->toStdString();
    ASSERT_EQ(read.rows.size(), 2);
    EXPECT_EQ(read.rows[1].sha256, second.sha256);
    EXPECT_EQ(read.rows[1].line, 3);
}

TEST_F(LedgerTest, FileHashReadsLargeFilesWhole) {
    // The size is 3145745 bytes, 17 more than 3 MiB, and the last byte differs from the rest. A
    // read that stops early or loses the short final piece gives another hash.
    QByteArray big(3 * 1024 * 1024 + 17, 'x');
    big[int(big.size() - 1)] = 'y';
    qint64 size = 0;
    EXPECT_EQ(file_sha256(make_file(cycles, QStringLiteral("big.csv"), big), &size), sha256_hex(big));
    EXPECT_EQ(size, big.size());
    EXPECT_THROW(file_sha256(QDir(cycles).filePath(QStringLiteral("none.csv"))), FileSystemError);
}

TEST_F(LedgerTest, TornLastRowIsDroppedWithAWarningAndTheChainGoesOn) {
    append_to_ledger(cycles, make_file(cycles, QStringLiteral("a.csv"), "a"));
    const QByteArray whole = ledger_bytes();
    // A power cut in the middle of the next append.
    QFile file(ledger_path(cycles));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // These 18 bytes have no newline at the end, which marks the row as torn rather than damaged.
    file.write("2,2024-01-01T12:00");
    file.close();

    const LedgerContents torn = read_ledger(cycles);
    EXPECT_EQ(torn.torn_bytes, 18);
    EXPECT_EQ(torn.rows.size(), 1);
    // A torn tail is counted in torn_bytes and does not count as a break of the chain.
    EXPECT_FALSE(torn.chain_break);
    EXPECT_EQ(ledger_bytes(), whole + "2,2024-01-01T12:00") << "reading repairs nothing";

    // The capture has to exist before the append, which logs the warning.
    test::LogCapture log;
    const LedgerRow row = append_to_ledger(cycles, make_file(cycles, QStringLiteral("b.csv"), "b"));
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "cycle_ledger");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains("dropping a torn last row (18 bytes")) << warnings[0].toStdString();
    // The torn row never counted, so its number 2 is given out again, and the bytes of the whole
    // rows before it stay as they were.
    EXPECT_EQ(row.seq, 2);
    EXPECT_TRUE(ledger_bytes().startsWith(whole));
    const LedgerContents repaired = read_ledger(cycles);
    EXPECT_EQ(repaired.torn_bytes, 0);
    EXPECT_EQ(repaired.rows.size(), 2);
    EXPECT_FALSE(repaired.chain_break);
}

TEST_F(LedgerTest, TornHeaderOfANewLedgerIsDroppedToo) {
    // With no newline even the header is unfinished. The append has to write a full header before
    // its row, or the read below would report a break.
    test::write_file(ledger_path(cycles), "SEQ,UTC_T");
    append_to_ledger(cycles, make_file(cycles, QStringLiteral("a.csv"), "a"));
    const LedgerContents read = read_ledger(cycles);
    EXPECT_EQ(read.rows.size(), 1);
    EXPECT_FALSE(read.chain_break);
}

TEST_F(LedgerTest, OtherDamageIsReportedAndNeverRewritten) {
    // Both inputs end in a line break, so they are complete but wrong lines and not torn ones. The
    // append must refuse them and leave the bytes alone, since dropping them would destroy
    // evidence of the damage.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"header", "SEQ,WHEN\r\n"},
        {"last row", "SEQ,UTC_TIME,KIND,FILE,SIZE,SHA256,ENTRY,PREV_SHA256,ROW_SHA256\r\n1,garbage\r\n"},
    };
    const QString file = make_file(cycles, QStringLiteral("a.csv"), "a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(ledger_path(cycles), c.bytes);
        EXPECT_THROW(append_to_ledger(cycles, file), LedgerError);
        EXPECT_EQ(ledger_bytes(), c.bytes);
        EXPECT_TRUE(read_ledger(cycles).chain_break);
    }
}

// A wrong file type is a LedgerError and a missing file a FileSystemError. Both must be raised
// before anything is written, so that a refused first entry leaves no ledger behind.
TEST_F(LedgerTest, OnlyCycleFilesAndReportsAreEntered) {
    EXPECT_THROW(append_to_ledger(cycles, make_file(cycles, QStringLiteral("notes.txt"), "x")), LedgerError);
    EXPECT_THROW(append_to_ledger(cycles, QDir(cycles).filePath(QStringLiteral("gone.csv"))),
                 FileSystemError);
    EXPECT_FALSE(read_ledger(cycles).exists);
}

// Each edit of the ledger is caught at the first row it breaks.
TEST_F(LedgerTest, ChainNamesTheFirstBadRow) {
    // Each file's content is its own name, so the four file hashes differ.
    for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv"}) {
        append_to_ledger(cycles, make_file(cycles, QString::fromLatin1(name), name));
    }
    const QList<QByteArray> lines = ledger_lines();
    const auto join = [](const QList<QByteArray>& rows) {
        QByteArray bytes;
        for (const QByteArray& row : rows) {
            bytes += row + '\n';
        }
        return bytes;
    };
    // Row 2 with another file hash and, for the careful forger, its own hash made to match.
    QByteArray edited = lines[2];
    // Changes the last digit of the SHA256 column, the character just before ",recorded,".
    // Swapping 'a' for 'b', or another digit for 'a', makes sure that it differs and is still hex.
    edited[edited.indexOf(",recorded,") - 1] = edited[edited.indexOf(",recorded,") - 1] == 'a' ? 'b' : 'a';
    QByteArray forged = edited.left(edited.lastIndexOf(','));
    // The forged row now matches its own hash, but row 3 still holds the old hash of row 2, so the
    // break appears one row later.
    forged += ',' + sha256_hex(forged) + '\r';

    // The row number in a message is the position in the file, not the number stored in the row.
    // With row 2 removed, the second position holds sequence number 3. Its link to the row before
    // is wrong too, but the sequence number is what gets reported.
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
        // The expected text is compared as a prefix, so the message may go on after it.
        EXPECT_TRUE(read.chain_break->startsWith(QLatin1String(c.first_bad)))
            << read.chain_break->toStdString();
    }
}

TEST_F(LedgerTest, DecisionRowsHoldTheirDetailInTheEntryColumnAndNameTheCycleFile) {
    const QByteArray csv = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
    const LedgerRow file =
        append_to_ledger(cycles, make_file(cycles, QStringLiteral("cycle_20240101_120000.csv"), csv));
    // A decision names the cycle file by the name, size and hash from the file's own row, so it
    // stays bound to that exact content.
    const CycleFileId subject{file.file, file.size, file.sha256};
    // The comma and the quotes inside the JSON make the ENTRY cell need CSV quoting: the cell is
    // wrapped in quotes and each inner quote is doubled, so \" becomes \"" in the row.
    const QString detail = QStringLiteral(R"({"comment":"a, \"quoted\" text","decision":"released"})");

    const LedgerRow check =
        append_decision_to_ledger(cycles, LedgerKind::CHECK, subject, QStringLiteral("{}"));
    const LedgerRow release = append_decision_to_ledger(cycles, LedgerKind::RELEASE, subject, detail);

    const QList<QByteArray> lines = ledger_lines();
    ASSERT_EQ(lines.size(), 4);
    // The prefix ends with the hash of the CHECK row, which shows that decisions and files share
    // one chain.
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
    EXPECT_EQ(read.rows[2].detail, detail);
    EXPECT_EQ(read.rows[2].sha256, file.sha256);
    // A file row has "recorded" in its ENTRY column but gives an empty detail.
    EXPECT_TRUE(read.rows[0].detail.isEmpty());

    // A detail that is bare text instead of JSON is refused, and so is a kind that stands for a
    // file rather than a decision. Neither attempt may add a row.
    EXPECT_THROW(append_decision_to_ledger(cycles, LedgerKind::RELEASE, subject, QStringLiteral("released")),
                 LedgerError);
    EXPECT_THROW(append_decision_to_ledger(cycles, LedgerKind::REPORT, subject, QStringLiteral("{}")),
                 LedgerError);
    EXPECT_EQ(read_ledger(cycles).rows.size(), 3);
}

}  // namespace
}  // namespace orvidane
