/*
 * Tests that the ledger writer enters a row completely or not at all, also when several writers
 * compete. append is given a visitor for the rows already there, a function that composes the new
 * rows, and a label that ends up in the refusal message. The tests compare the raw ledger bytes
 * around a refused append, or read the ledger back and check its chain and row count. Every test
 * gets a fresh fixture with its own directory, so row counts start from zero.
 */
#include "base/sha256.h"
#include "records/cycle_ledger.h"
#include "records/cycle_ledger_p.h"
#include "support/temp_env.h"
#include "workflows/ledger_writer.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvidane {
namespace {

// Members are initialised in the order they are declared: cycles is built from env, and writer
// from cycles, so they must not be reordered.
struct LedgerWriterTest : ::testing::Test {
    test::TempEnv env;
    QString cycles = env.path(QStringLiteral("data/cycles"));
    LedgerWriter writer{cycles};

    QString make_file(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(cycles).filePath(name);
        test::write_file(path, bytes);
        return path;
    }
    // Writes a file that holds just the header line and returns its identity. Size and hash are
    // taken from the same bytes that are written, so they match the file on disk. No ledger row is
    // entered here.
    CycleFileId subject() {
        const QByteArray bytes = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
        make_file(QStringLiteral("cycle_20240101_120000.csv"), bytes);
        return {QStringLiteral("cycle_20240101_120000.csv"), bytes.size(), sha256_hex(bytes)};
    }
    // Raw bytes rather than parsed rows, so that even a partly written row would show as a
    // difference.
    QByteArray ledger_bytes() const { return test::read_file(ledger_path(cycles)); }
};

// One refused case. The size and hash of the row come from subject(), so kind, file and detail are
// all that vary.
struct RefusedRow {
    const char* name;
    LedgerKind kind;
    QString file;
    QString detail;
    const char* why;  // a part of the refusal
};

// GoogleTest finds this by argument-dependent lookup; without it, a failure would print the struct
// as raw bytes.
void PrintTo(const RefusedRow& c, std::ostream* os) { *os << c.name; }

struct LedgerWriterRefusal : LedgerWriterTest, ::testing::WithParamInterface<RefusedRow> {};

// A row the reader would not take back is never written: the ledger stays as it was, readable, and
// takes the next good row.
TEST_P(LedgerWriterRefusal, ARowTheReaderWouldRefuseIsNotWritten) {
    const CycleFileId id = subject();
    // Gives the ledger a first row, so the comparison below is made on a ledger with content.
    writer.enter_file(QDir(cycles).filePath(id.file));
    const QByteArray before = ledger_bytes();
    const RefusedRow& c = GetParam();
    LedgerRow row;
    row.kind = c.kind;
    row.file = c.file;
    row.size = id.size;
    row.sha256 = id.sha256;
    row.detail = c.detail;

    try {
        writer.append(
            {}, [&row] { return QList<LedgerRow>{row}; }, QStringLiteral("the test row"));
        FAIL() << "the row was entered";
    } catch (const LedgerError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QString::fromUtf8(c.why))) << error.what();
        // The label handed to append has to come back at the end of the message.
        EXPECT_TRUE(QString::fromUtf8(error.what()).endsWith(QStringLiteral("the test row is not entered")))
            << error.what();
    }
    EXPECT_EQ(ledger_bytes(), before);
    writer.enter_decision(LedgerKind::CHECK, id, QStringLiteral(R"({"result":"PASS"})"));
    const LedgerContents read = read_ledger(cycles);
    EXPECT_FALSE(read.chain_break);
    // The row of enter_file and the decision just made; the refused row left nothing between them.
    EXPECT_EQ(read.rows.size(), 2);
}

// The first detail has 5016 characters, 5000 of them x, and is over the limit of 4096 by itself.
// The second turns each of 1400 apostrophes into a backslash and a quote, which gives 2814
// characters and would fit; with every quote doubled, as CSV does, the comment alone takes 1400
// times 3, or 4200. The long name has 256 + 4 = 260 characters against 255 allowed.
INSTANTIATE_TEST_SUITE_P(
    Rows, LedgerWriterRefusal,
    ::testing::Values(
        RefusedRow{
            "detail_past_the_row_limit", LedgerKind::CHECK, QStringLiteral("cycle_20240101_120000.csv"),
            QStringLiteral(R"({"reasons":["%1"]})").arg(QString(5000, QLatin1Char('x'))), "over the 4096"},
        RefusedRow{
            "quotes_that_double_past_the_limit", LedgerKind::RELEASE,
            QStringLiteral("cycle_20240101_120000.csv"),
            QStringLiteral(R"({"comment":"%1"})").arg(QString(1400, QLatin1Char('\''))).replace('\'', "\\\""),
            "over the 4096"},
        RefusedRow{"a_name_with_a_line_break", LedgerKind::CYCLE_FILE, QStringLiteral("a\r\nb.csv"),
                   QString(), "control character"},
        RefusedRow{"a_name_longer_than_a_file_system_takes", LedgerKind::CYCLE_FILE,
                   QString(256, QLatin1Char('n')) + QStringLiteral(".csv"), QString(), "1 to 255 characters"},
        RefusedRow{"a_decision_without_a_json_object", LedgerKind::RELEASE,
                   QStringLiteral("cycle_20240101_120000.csv"), QStringLiteral("released"), "JSON object"}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// What `compose` throws is passed on and nothing is written.
TEST_F(LedgerWriterTest, ARefusalFromTheRulesWritesNothing) {
    const CycleFileId id = subject();
    writer.enter_file(QDir(cycles).filePath(id.file));
    const QByteArray before = ledger_bytes();
    // The lambda needs its return type spelled out: it only throws, so void would be deduced.
    EXPECT_THROW(writer.append(
                     {}, []() -> QList<LedgerRow> { throw std::runtime_error("refused"); },
                     QStringLiteral("the decision")),
                 std::runtime_error);
    EXPECT_EQ(ledger_bytes(), before);
}

// Rules run on what the ledger holds under its lock: writers that each enter a row only while none
// about the file is there enter exactly one between them, however they meet.
TEST_F(LedgerWriterTest, RulesSeeTheRowsOfEveryWriterBeforeThem) {
    const CycleFileId id = subject();
    // Atomic because the threads count their refusals at the same time.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // A writer of its own for each: they meet at the lock file, as processes do.
            LedgerWriter own(cycles);
            // Each thread has its own flag, which the visitor sets and the composing function
            // reads. This works only if append shows all existing rows before it composes, and
            // holds the lock from the first step through the write.
            bool decided = false;
            try {
                own.append(
                    [&](const LedgerRow& row) {
                        decided = decided || row.kind == LedgerKind::RELEASE;
                        return true;
                    },
                    [&] {
                        if (decided) {
                            throw std::runtime_error("decided already");
                        }
                        LedgerRow row;
                        row.kind = LedgerKind::RELEASE;
                        row.file = id.file;
                        row.size = id.size;
                        row.sha256 = id.sha256;
                        // The smallest detail that is a JSON object, which a release row must
                        // carry.
                        row.detail = QStringLiteral("{}");
                        return QList<LedgerRow>{row};
                    },
                    id.file);
            } catch (const std::runtime_error&) {
                // The exception has to be caught inside the thread, since one that leaves it would
                // end the whole program.
                ++refused;
            }
        });
    }
    for (std::thread& thread : threads) {
        // The threads use id, refused and cycles by reference, so all must have ended before the
        // results are read.
        thread.join();
    }
    const LedgerContents read = read_ledger(cycles);
    EXPECT_FALSE(read.chain_break);
    EXPECT_EQ(read.rows.size(), 1);
    // Of the eight writers one finds no release row and enters its own; the other seven see that
    // row and refuse.
    EXPECT_EQ(refused, 7);
}

}  // namespace
}  // namespace orvidane
