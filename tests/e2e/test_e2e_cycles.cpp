// Whole cycles end to end: the board simulator on a pseudo-terminal and orvidane-headless processes,
// judged by the cycle files, the reports and the status lines.

#include "records/csv_cycle_logger.h"
#include "settings/config.h"
#include "support/postgres_server.h"
#include "support/temp_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/mount.h>

namespace orvidane {
namespace {

// Group 1 is the message after the date, the time with milliseconds and one space. An empty
// message still matches.
const QRegularExpression STAMPED(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*)$)"));
// Sim::finish reads the three counters by position, so the order of the groups has to stay that of
// the SimSummary fields.
const QRegularExpression SUMMARY(
    QStringLiteral(R"(mcu-sim summary: lines_sent=(\d+) polls_received=(\d+) ack_timeouts=(\d+))"));

// The counters start at -1, which no real summary gives, so a summary that could not be read
// cannot pass a check such as ack_timeouts == 0.
struct SimSummary {
    int lines_sent = -1;
    int polls_received = -1;
    int ack_timeouts = -1;
};

// The board: orvidane-mcu-sim on a pseudo-terminal published at `link`, recording every line sent.
class Sim {
public:
    // Only stores the paths; the process is created by start, which lets a test write its settings
    // or scenario file first.
    Sim(const QString& link, const QString& record) : link_(link), record_(record) {}
    ~Sim() {
        if (process_.state() != QProcess::NotRunning) {
            // SIGKILL also ends a process that freeze has stopped, whereas a SIGTERM would stay
            // pending until the process was continued. The wait lets Qt collect the process before
            // the QProcess is destroyed.
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Returns void because the ASSERT macros leave the function with a plain return. A caller goes
    // on after such a failure, but the test is already marked as failed.
    void start(const QStringList& scenario_args) {
        process_.setProgram(QStringLiteral(ORVIDANE_MCU_SIM_EXE));
        process_.setArguments(QStringList{"--link", link_, "--baud", "115200", "--record", record_, "--start",
                                          "2017-01-08T21:09:05", "--wait-for-poll"} +
                              scenario_args);
        // Keeps error output out of the text that finish searches for the summary line.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
        // The port can be opened once the link exists, so a monitor started after this call finds
        // it. isSymLink looks at the link itself, not at what it points to.
        ASSERT_TRUE(QTest::qWaitFor([this] { return QFileInfo(link_).isSymLink(); }, 10000))
            << "the simulator did not publish its port";
    }

    // Only sends the signal and returns; the wait is left to finish or to the destructor.
    void stop() { ::kill(pid_t(process_.processId()), SIGTERM); }
    // The board hangs: it stays on the line but reads nothing more.
    void freeze() { ::kill(pid_t(process_.processId()), SIGSTOP); }

    // Waits for the end and reads the summary line.
    SimSummary finish(int timeout_ms) {
        SimSummary summary;
        // The state is checked first because waitForFinished also returns false for a process that
        // has already ended, which would look like a timeout.
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeout_ms)) {
            ADD_FAILURE() << "the simulator did not end";
            return summary;
        }
        // Reading drains the process's buffer, so the summary can be had once: a second call to
        // finish would report that there is none.
        const QRegularExpressionMatch m = SUMMARY.match(QString::fromUtf8(process_.readAllStandardOutput()));
        if (!m.hasMatch()) {
            ADD_FAILURE() << "no simulator summary";
            return summary;
        }
        summary = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
        return summary;
    }

    QStringList recorded() const {
        // A file that ends in a newline leaves one empty element after the split: "a\nb\n" gives
        // a, b and "". Removing it makes the count equal the number of lines sent; an empty file
        // gives an empty list.
        QStringList lines = QString::fromUtf8(test::read_file(record_)).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

private:
    QString link_;
    QString record_;
    QProcess process_;
};

// One orvidane-headless process and the status lines it printed.
class Monitor {
public:
    ~Monitor() {
        // Reached with a live process when a failed ASSERT has left the test before stop.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void start(const QStringList& args = {}) {
        // The child starts with the test's own environment, so what env has set up there holds for
        // the monitor as well.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The local server's socket goes to the temporary directory: keep it in the test's own.
        environment.insert(QStringLiteral("TMPDIR"), qEnvironmentVariable("LOCALAPPDATA"));
        process_.setProcessEnvironment(environment);
        process_.setProgram(QStringLiteral(ORVIDANE_HEADLESS_EXE));
        process_.setArguments(args);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
    }

    // Status messages so far, time stamps removed; every line must carry one.
    QStringList messages() {
        // Takes in whatever output has arrived since the last call, so each call returns the
        // complete list from the start of the process.
        collect();
        return messages_;
    }

    // Compares whole messages, and looks at those already printed too. A message that appeared
    // before the call therefore ends the wait at once; to wait for a repeat, count the occurrences
    // instead.
    bool wait_for(const QString& message, int timeout_ms = 60000) {
        return QTest::qWaitFor([&] { return messages().contains(message); }, timeout_ms);
    }

    int stop() {
        ::kill(pid_t(process_.processId()), SIGTERM);
        // An ended process counts as success here because waitForFinished returns false for it.
        EXPECT_TRUE(process_.state() == QProcess::NotRunning || process_.waitForFinished(30000));
        // Picks up the lines printed during shutdown, which would otherwise be missing from
        // messages().
        collect();
        // The process must leave by its own exit. Death from a signal is reported as CrashExit,
        // and the exit code would then mean nothing.
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        return process_.exitCode();
    }

    // SIGKILL cannot be caught, so the monitor gets no chance to close or rename its files; they
    // stay as they were at that moment. Output already written to the pipe is still collected.
    void kill_hard() {
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(10000);
        collect();
    }

private:
    // Output arrives in arbitrary pieces, so bytes are gathered in pending_ and only whole lines
    // are taken out. Decoding a line once it is complete also keeps a multi-byte character, such
    // as the dash in some messages, from being cut in two between reads.
    void collect() {
        pending_ += process_.readAllStandardOutput();
        int end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            const QRegularExpressionMatch m = STAMPED.match(line);
            EXPECT_TRUE(m.hasMatch()) << "unstamped output: " << line.toStdString();
            // An unstamped line fails the test but is kept whole, so it still shows up in the
            // failure output.
            messages_ << (m.hasMatch() ? m.captured(1) : line);
        }
    }

    QProcess process_;
    // The start of a line whose newline has not arrived yet; empty when the last read ended on a
    // line end.
    QByteArray pending_;
    QStringList messages_;
};

// The key a cycle-file row is compared by: DATA rows whole; EVENT rows without the PC's date and time.
QString row_key(const QString& row) {
    const QStringList fields = row.split(QLatin1Char(','));
    if (fields.value(0) == QLatin1String("EVENT")) {
        // Columns 0 to 5 are type, temperature, humidity, pressure, date and time, and the message
        // starts at 6. Joining the rest restores commas in the message itself, which the split has
        // taken for separators.
        return QStringLiteral("EVENT ") + fields.mid(6).join(QLatin1Char(','));
    }
    return row;
}

// What the monitor must have written for each line the board sent.
QStringList expected_keys(const QStringList& sent) {
    // Works out the expected rows from the board's record alone and in the order sent, so
    // comparing lists finds lost, doubled, changed and swapped rows alike.
    QStringList keys;
    for (const QString& raw : sent) {
        const QString line = raw.simplified();
        // A line that starts with a delimiter is taken to be a telemetry row with five fields, and
        // the indexing below relies on it. Scenarios must not frame any other text.
        if (line.startsWith(QLatin1Char('#'))) {
            // Drops the first and last character, then the blanks next to them: "# 37  47  -0.450
            // 08/01/2017  21:09:11 #" becomes the five fields 37, 47, -0.450, 08/01/2017 and
            // 21:09:11.
            const QStringList f = line.mid(1, line.size() - 2).simplified().split(QLatin1Char(' '));
            const QDateTime at =
                QDateTime::fromString(f[3] + QLatin1Char(' ') + f[4], QStringLiteral("d/M/yyyy H:mm:ss"));
            // The comma at the end stands for the empty MESSAGE column. The numbers go through
            // detail::format_csv_number, because the file need not repeat the digits the board
            // sent, such as the last zero of -0.450.
            keys << QStringLiteral("DATA,%1,%2,%3,%4,%5,")
                        .arg(detail::format_csv_number(f[0].toDouble()),
                             detail::format_csv_number(f[1].toDouble()),
                             detail::format_csv_number(f[2].toDouble()),
                             at.toString(QStringLiteral("dd/MM/yyyy")),
                             at.toString(QStringLiteral("HH:mm:ss")));
        } else {
            keys << QStringLiteral("EVENT ") + line;
        }
    }
    return keys;
}

// The order of the members matters. env comes first because link and sim take their paths from it,
// and since destruction runs in reverse, both processes have ended before env goes.
struct E2eTest : ::testing::Test {
    test::TempEnv env;
    QString link = env.path(QStringLiteral("ttyMCU"));
    Sim sim{link, env.path(QStringLiteral("sent.txt"))};
    Monitor monitor;

    // Settings exist before any test body runs, so monitor.start needs no preparation unless a
    // test wants other values.
    E2eTest() { write_settings(link); }

    // Builds on a default AppConfig each time, so a call does not carry over what an earlier one
    // changed: write_settings(link) on its own takes cycle profiles out again. A running monitor
    // should not be expected to notice; the tests call this before they start a process.
    static void write_settings(const QString& port, const std::function<void(AppConfig&)>& change = {}) {
        AppConfig cfg;
        cfg.com_port = port;
        // The same rate as the --baud argument given to the simulator.
        cfg.baud_rate = 115200;
        if (change) {
            change(cfg);
        }
        save_config(cfg);
    }

    QString cycles_dir() const { return QDir(env.data_root()).filePath(QStringLiteral("cycles")); }
    QString graphs_dir() const { return QDir(env.data_root()).filePath(QStringLiteral("graphs")); }
    // Sorted by name. The pattern leaves out ledger.csv, which lies in the same folder, but lets
    // in active, aborted, incomplete and resumed files.
    QStringList cycle_files() const {
        return QDir(cycles_dir()).entryList({QStringLiteral("cycle_*")}, QDir::Files, QDir::Name);
    }
    QStringList csv_keys(const QString& name) const {
        QStringList rows = QString::fromUtf8(test::read_file(QDir(cycles_dir()).filePath(name)))
                               .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // value(0) is empty for a missing or empty file, so this check reports it and the loop
        // below does not run.
        EXPECT_EQ(rows.value(0), QStringLiteral("TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE"));
        QStringList keys;
        for (int i = 1; i < rows.size(); ++i) {
            keys << row_key(rows[i]);
        }
        return keys;
    }
};

// Counts keys made by row_key, where telemetry rows keep their "DATA," beginning and events start
// with "EVENT ".
int count_data(const QStringList& keys) {
    return int(
        std::count_if(keys.begin(), keys.end(), [](const QString& k) { return k.startsWith("DATA,"); }));
}

TEST_F(E2eTest, CompleteCycleGivesTheExactRowsAReportAndTheMessagesInOrder) {
    sim.start({"--scenario", "complete", "--rows", "600", "--speed", "100000"});
    monitor.start();
    // Once this message is out, the CSV and the report are both on disk, so the files can be
    // examined.
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    const SimSummary summary = sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);

    EXPECT_EQ(summary.ack_timeouts, 0);
    const QStringList sent = sim.recorded();
    EXPECT_EQ(sent.size(), summary.lines_sent);
    // value(0) copes with an empty list, so the line may stand before the size check that stops
    // the test.
    const QString name = QFileInfo(cycle_files().value(0)).completeBaseName();
    ASSERT_EQ(cycle_files().size(), 1);
    ASSERT_TRUE(
        QRegularExpression(QStringLiteral(R"(^cycle_\d{8}_\d{6}\.csv$)")).match(cycle_files()[0]).hasMatch());
    const QStringList keys = csv_keys(cycle_files()[0]);
    // Covers content and order of the whole file; the count below then makes sure that the board
    // really sent all 600 rows and the two lists are not equally short.
    EXPECT_EQ(keys, expected_keys(sent));
    EXPECT_EQ(count_data(keys), 600);

    const QString pdf = QDir(graphs_dir()).filePath(name + QStringLiteral(".pdf"));
    QProcess check;
    // Has qpdf examine the structure of the file; the pdftotext run after it shows that the
    // cycle's name can be read from the page.
    check.start(QStringLiteral("qpdf"), {"--check", pdf});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    EXPECT_TRUE(text.readAllStandardOutput().contains("Warm Cycle"));

    // The report is told when its worker is done, which can be after the simulator has gone and
    // the link has said so: the link's own lines are not part of the cycle's story.
    QStringList messages = monitor.messages();
    // The story is judged from the connection on; start-up messages before it may vary.
    const int from = int(messages.indexOf(QStringLiteral("Connected on ") + link));
    ASSERT_GE(from, 0) << messages.join('\n').toStdString();
    const QStringList link_lines = {"Serial lost: ", "Cannot open ", "Waiting ", "Communication timeout",
                                    "Serial error: "};
    // Removal begins after the connection line, so from still points at it and the expected
    // messages start at from + 1.
    messages.erase(std::remove_if(messages.begin() + from + 1, messages.end(),
                                  [&](const QString& text) {
                                      return std::any_of(
                                          link_lines.begin(), link_lines.end(),
                                          [&](const QString& p) { return text.startsWith(p); });
                                  }),
                   messages.end());
    const QStringList expected_start = {
        "New cycle started — logging to CSV (ETO begins).",
        "Cycle ended; data finalized: " + name + ".csv",
        "Cycle report PDF saved: " + name + ".pdf",
        "Sterilization cycle - Warm Cycle",
        "Cycle No. - 1234",
        "Heating phase - Pass",
    };
    EXPECT_EQ(messages.mid(from + 1, expected_start.size()), expected_start);
    const QStringList tail = messages.mid(from + 1 + int(expected_start.size()), 7);
    const QStringList prefixes = {"Vaccum phase - Start: ",
                                  "Leakage test - Pass",
                                  "RH injection phase - Start: ",
                                  "Actual expose time - Start: ",
                                  "Actual Aeration time - Start: ",
                                  "Total time - Start: 08/01/2017 21:",
                                  "Cycle complete — report PDF saved."};
    // Stops before the loop indexes tail: mid returns fewer than seven entries when messages are
    // missing.
    ASSERT_EQ(tail.size(), prefixes.size()) << messages.join('\n').toStdString();
    for (int i = 0; i < prefixes.size(); ++i) {
        EXPECT_TRUE(tail[i].startsWith(prefixes[i])) << tail[i].toStdString();
    }
    const QString log = QString::fromUtf8(test::read_file(QDir(env.data_root()).filePath("monitor.log")));
    EXPECT_TRUE(log.contains(" INFO Cycle complete — report PDF saved.\r\n"));
}

// An exit code of -1 means that the process did not end normally, so it cannot be confused with 0
// for intact or 1 for a difference.
struct Verification {
    int exit_code = -1;
    QStringList lines;
};

Verification verify(const QString& data_root) {
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--verify"), data_root});
    Verification result;
    // A crash is treated like a timeout, since there is no exit code worth comparing after it.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "--verify did not end";
        return result;
    }
    result.exit_code = process.exitCode();
    result.lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

TEST_F(E2eTest, VerifyFindsTheCompleteCycleIntactAndNamesAChangedByte) {
    sim.start({"--scenario", "complete", "--rows", "200", "--speed", "100000"});
    monitor.start();
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);
    ASSERT_EQ(cycle_files().size(), 1);
    const QString csv = cycle_files()[0];
    const QString pdf = QFileInfo(csv).completeBaseName() + QStringLiteral(".pdf");

    const Verification intact = verify(env.data_root());
    EXPECT_EQ(intact.exit_code, 0) << intact.lines.join('\n').toStdString();
    // The first output line is skipped; the rest must match exactly. The ledger has three rows for
    // two files because the cycle's check is entered as a row of its own.
    EXPECT_EQ(intact.lines.mid(1),
              QStringList({"intact: " + csv, "intact: " + pdf,
                           "2 intact, 0 changed, 0 missing, 0 not in ledger; ledger chain "
                           "intact (3 rows)."}));

    const QString path = QDir(cycles_dir()).filePath(csv);
    QByteArray bytes = test::read_file(path);
    // Flips the lowest bit of the middle byte. The file keeps its size, so only its content can
    // give the change away.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    test::write_file(path, bytes);
    const Verification changed = verify(env.data_root());
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_TRUE(changed.lines.contains("changed: " + csv)) << changed.lines.join('\n').toStdString();
    // The report was not touched and must still be called intact: a finding applies to one file
    // and not to the whole folder.
    EXPECT_TRUE(changed.lines.contains("intact: " + pdf));
}

// A data root that cannot take records any more while a cycle runs: rows still go to the file opened
// before, so only the probe notices; the monitor without a window says so and says when it is over.
TEST_F(E2eTest, RecordsThatCannotBeWrittenMidCycleAreAStatusLineUntilWritingWorksAgain) {
    // At two seconds of board time per row, speed 100 gives about 50 rows a second, so 20000 rows
    // last some 400 seconds and the cycle is still running throughout the test.
    sim.start({"--scenario", "complete", "--rows", "20000", "--speed", "100"});
    monitor.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList files = cycle_files();
            // Rows on disk prove that the cycle's file was opened before the data root is spoilt.
            return files.size() == 1 && count_data(csv_keys(files[0])) >= 5;
        },
        60000));
    ASSERT_TRUE(QDir(graphs_dir()).removeRecursively());
    // A plain file under the folder's name stops the folder from being created even for root, whom
    // permission bits would not hold back.
    test::write_file(graphs_dir(), "in the way");
    // Built once because the same text must appear in the raising and in the clearing line.
    const QString alarm = QStringLiteral(
                              "Records not written. The data root cannot be written: the folder %1 cannot be "
                              "created. Cycles will not be recorded.")
                              .arg(QDir::toNativeSeparators(graphs_dir()));
    EXPECT_TRUE(monitor.wait_for(QStringLiteral("Alarm: ") + alarm, 30000))
        << monitor.messages().join('\n').toStdString();
    ASSERT_TRUE(QFile::remove(graphs_dir()));
    EXPECT_TRUE(monitor.wait_for(QStringLiteral("Alarm cleared: ") + alarm, 30000))
        << monitor.messages().join('\n').toStdString();
    // The condition lasted over the whole wait, yet it is announced once and not again at each
    // probe.
    EXPECT_EQ(monitor.messages().count(QStringLiteral("Alarm: ") + alarm), 1);
    sim.stop();
    EXPECT_EQ(monitor.stop(), 0);
}

// The department archive: the cycle's file and report reach it, and --archive-verify agrees until a
// file is changed here afterwards.
TEST_F(E2eTest, CompleteCycleIsArchivedAndArchiveVerifyNamesAFileChangedAfterwards) {
    test::PostgresServer server;
    ASSERT_TRUE(server.ok());
    const QString db = server.create_database();
    const QString url = server.url(db);
    QProcess init;
    // The order is fixed: the archive is set up, then the sterilizer is added to it, then the
    // settings name both. Each step stops the test on failure because the next one needs it.
    init.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--archive-init"), url});
    ASSERT_TRUE(init.waitForFinished(60000));
    ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
    QProcess give;
    give.start(QStringLiteral(ORVIDANE_HEADLESS_EXE),
               {QStringLiteral("--archive-add-sterilizer"), QStringLiteral("EO-1"),
                QLatin1String(test::PostgresServer::SUPERUSER), url});
    ASSERT_TRUE(give.waitForFinished(60000));
    ASSERT_EQ(give.exitCode(), 0) << give.readAllStandardError().toStdString();
    write_settings(link, [&url](AppConfig& cfg) {
        cfg.archive_url = url;
        cfg.sterilizer_id = QStringLiteral("EO-1");
    });

    sim.start({"--scenario", "complete", "--rows", "200", "--speed", "100000"});
    monitor.start();
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    sim.finish(30000);
    // Reads the archive as one string in sequence order, such as "1 csv A,2 check A,3 pdf B", so a
    // single comparison covers number, kind and file name.
    const auto archived = [&] {
        return server.psql(db,
                           QStringLiteral("SELECT string_agg(seq || ' ' || kind || ' ' || file_name, ',' "
                                          "ORDER BY seq) FROM archive.records WHERE sterilizer_id = 'EO-1'"));
    };
    ASSERT_EQ(cycle_files().size(), 1);
    const QString csv = cycle_files()[0];
    const QString pdf = QFileInfo(csv).completeBaseName() + QStringLiteral(".pdf");
    // The check that the monitor enters from a worker lands beside the report: either may come first.
    const QStringList expected = {QStringLiteral("1 csv %1,2 check %1,3 pdf %2").arg(csv, pdf),
                                  QStringLiteral("1 csv %1,2 pdf %2,3 check %1").arg(csv, pdf)};
    // Archiving may still be going on when the report message appears, so the query is repeated
    // until the three records are there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return expected.contains(archived()); }, 60000))
        << archived().toStdString();
    EXPECT_EQ(monitor.stop(), 0);
    // Compares the stored bytes with the local file in hex, which keeps line ends and any other
    // byte intact on the way through psql's text output.
    EXPECT_EQ(
        server.psql(db, QStringLiteral("SELECT encode(content, 'hex') FROM archive.records WHERE seq = 1")),
        QString::fromLatin1(test::read_file(QDir(cycles_dir()).filePath(csv)).toHex()));

    // Passes no address and no sterilizer name, so both must come from the settings written above.
    const auto archive_verify = [] {
        QProcess process;
        process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--archive-verify")});
        process.waitForFinished(60000);
        return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()));
    };
    EXPECT_EQ(archive_verify(), std::make_pair(0, QStringLiteral("Sterilizer EO-1: 3 ledger rows, 3 archived "
                                                                 "records.\nDifferences: 0.\n")));

    const QString path = QDir(cycles_dir()).filePath(csv);
    QByteArray bytes = test::read_file(path);
    // Taken before the bit is flipped, because bytes is changed in place and the output must quote
    // the archived hash beside the new one.
    const QByteArray archived_hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    test::write_file(path, bytes);
    EXPECT_EQ(
        archive_verify(),
        std::make_pair(1, QStringLiteral("Sterilizer EO-1: 3 ledger rows, 3 archived records.\n"
                                         "changed locally: %1: SHA-256 %2 now, %3 archived\n"
                                         "Differences: 1.\n")
                              .arg(path,
                                   QString::fromLatin1(
                                       QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                                   QString::fromLatin1(archived_hash))));
}

TEST_F(E2eTest, AbortGivesAnAbortedFileAndNoReport) {
    sim.start({"--scenario", "aborted", "--rows", "400", "--speed", "100000"});
    monitor.start({"--console"});
    // The scenario ends by itself after the abort. Waiting for it first means that the record is
    // complete when it is compared.
    const SimSummary summary = sim.finish(60000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Not necessarily the last line: once the board has gone, reconnection notices follow it.
            const QStringList m = monitor.messages();
            // No report message can be awaited for an aborted cycle, so the line with the total
            // time serves as the sign that the monitor has dealt with it.
            return std::any_of(m.cbegin(), m.cend(), [](const QString& text) {
                return text.startsWith(QLatin1String("Total time - "));
            });
        },
        30000));
    EXPECT_EQ(monitor.stop(), 0);

    EXPECT_EQ(summary.ack_timeouts, 0);
    ASSERT_EQ(cycle_files().size(), 1);
    EXPECT_TRUE(cycle_files()[0].endsWith(QLatin1String("_aborted.csv")));
    const QStringList keys = csv_keys(cycle_files()[0]);
    EXPECT_EQ(keys, expected_keys(sim.recorded()));
    // The abort line itself is recorded as the last row before the file is closed.
    EXPECT_EQ(keys.last(), "EVENT ABORT");
    EXPECT_TRUE(QDir(graphs_dir()).entryList(QDir::Files).isEmpty());
    const QStringList messages = monitor.messages();
    EXPECT_TRUE(messages.contains("Cycle ended; data finalized: " + cycle_files()[0]));
    // --console adds the serial console, time-stamped like the rest.
    EXPECT_TRUE(messages.contains("RECV: ABORT"));
    // The console prints one pressure line for each telemetry row, so the two counts must agree; a
    // row that was recorded but not shown, or the reverse, breaks this.
    EXPECT_EQ(messages.filter(QRegularExpression(QStringLiteral("^PRESS raw=\\S+  software=\\d+\\.\\d{3}$")))
                  .size(),
              count_data(keys));
}

TEST_F(E2eTest, UnplugMidCycleResumesIntoTheSameFile) {
    sim.start({"--scenario", "unplug", "--unplug", "3", "--rows", "600", "--speed", "100000"});
    monitor.start();
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved."), 90000));
    const SimSummary summary = sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);

    EXPECT_EQ(summary.ack_timeouts, 0);
    const QStringList messages = monitor.messages();
    // Two connections mean one loss and one return. More would show that the link went up and down
    // again without cause.
    EXPECT_EQ(messages.count(QStringLiteral("Connected on ") + link), 2) << messages.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const QString& m) { return m.startsWith(QLatin1String("Serial lost: ")); }));
    ASSERT_EQ(cycle_files().size(), 1);
    EXPECT_FALSE(cycle_files()[0].contains(QLatin1Char('_') + QStringLiteral("incomplete")));
    QStringList keys = csv_keys(cycle_files()[0]);
    // The unplugging is on the record, between the rows before and after it, as the monitor's own
    // rows; all else is what the board sent.
    const int lost = keys.indexOf(QRegularExpression(
        QStringLiteral("^EVENT \\[monitor\\] Link lost: no data since \\d\\d/\\d\\d/\\d{4} "
                       "\\d\\d:\\d\\d:\\d\\d \\(Serial lost: .+\\)$")));
    const int back = keys.indexOf(QRegularExpression(QStringLiteral(
        "^EVENT \\[monitor\\] Link back: data again at \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$")));
    ASSERT_GE(lost, 0) << keys.join('\n').toStdString();
    // The two monitor rows must be neighbours: nothing can be received between loss and return, so
    // a row between them would be in the wrong place.
    EXPECT_EQ(back, lost + 1);
    EXPECT_GT(lost, 0);
    // The later row goes first. Removing the earlier one would shift it, and back would then point
    // at the row after it.
    keys.removeAt(back);
    keys.removeAt(lost);
    EXPECT_EQ(keys, expected_keys(sim.recorded()));
    EXPECT_EQ(count_data(keys), 600);
}

// A board that stops reading mid-cycle: long polls fill the pseudo-terminal and the next poll write
// blocks. A stop request must still end the monitor at once, the cycle file closed and complete.
TEST_F(E2eTest, StopRequestEndsTheMonitorPromptlyWhileTheBoardReadsNothing) {
    // A poll of 4000 characters. The same text is given to the simulator through --poll, so the
    // board and the monitor agree on it until the freeze.
    const QString poll = QStringLiteral("ok").repeated(2000);
    write_settings(link, [&](AppConfig& cfg) {
        cfg.ping_message = poll;
        cfg.ping_interval_sec = 0.1;  // a silent board is polled every 0.1 s: the line fills fast
    });
    sim.start({"--scenario", "complete", "--rows", "20000", "--speed", "100", "--poll", poll});
    monitor.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList files = cycle_files();
            // Makes sure that rows have been recorded before the freeze, so the comparison at the
            // end has something to compare.
            return files.size() == 1 && count_data(csv_keys(files[0])) >= 20;
        },
        60000));
    sim.freeze();
    // A poll write that the board never takes ends at its deadline; the next one after reopening
    // sticks the same way.
    EXPECT_TRUE(monitor.wait_for(QStringLiteral("Serial lost: Write timed out. Reconnecting…"), 10000));
    // The frozen process still holds its pseudo-terminal, so reopening works and the count reaches
    // two although nobody is reading.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return monitor.messages().count(QStringLiteral("Connected on ") + link) == 2; }, 10000));
    // Three poll intervals of 0.1 s, enough for the reopened port to be written to again, so that
    // the stop request meets a poll under way.
    QTest::qWait(300);

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(monitor.stop(), 0);
    const qint64 stop_ms = stopping.elapsed();
    std::printf("stop with the board frozen took %lld ms\n", static_cast<long long>(stop_ms));
    // Well above what an orderly stop needs, and far below the 30 seconds that stop() itself would
    // tolerate.
    EXPECT_LE(stop_ms, 3000);

    ASSERT_EQ(cycle_files().size(), 1);
    // Stopped in the middle of the cycle, the monitor leaves the file under its active name; it is
    // neither complete nor aborted.
    ASSERT_TRUE(cycle_files()[0].endsWith(QLatin1String(".active.csv")));
    const QByteArray bytes = test::read_file(QDir(cycles_dir()).filePath(cycle_files()[0]));
    // The last row is whole, down to its line end: stopping has not cut it off.
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // Every line the board sent before it froze is in the file, and after them the outage, which
    // the stop ended before the board came back.
    QStringList keys = csv_keys(cycle_files()[0]);
    ASSERT_FALSE(keys.isEmpty());
    EXPECT_TRUE(keys.last().startsWith(QStringLiteral("EVENT [monitor] Link lost: no data since ")))
        << keys.last().toStdString();
    EXPECT_TRUE(keys.last().endsWith(QStringLiteral("(Serial lost: Write timed out)")))
        << keys.last().toStdString();
    // The outage row is the monitor's own and has no counterpart in the board's record, so it is
    // removed before the two are compared.
    keys.removeLast();
    EXPECT_EQ(keys, expected_keys(sim.recorded()));
}

TEST_F(E2eTest, PortAndDataRootOptionsHoldForOneRunWithoutBeingWritten) {
    // The settings name a port that does not exist, so a completed cycle proves that --port was
    // used.
    write_settings(QStringLiteral("/dev/ttyOrvidaneAbsent"));
    const QByteArray settings = test::read_file(config_path());
    const QDir second(env.path(QStringLiteral("second-sterilizer")));
    sim.start({"--scenario", "complete", "--rows", "60", "--speed", "100000"});
    monitor.start({"--port", link, "--data-root", second.path()});
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);

    // Compared byte for byte: options given for one run must leave the settings file as it was.
    EXPECT_EQ(test::read_file(config_path()), settings);
    const QStringList csv =
        QDir(second.filePath(QStringLiteral("cycles"))).entryList({QStringLiteral("cycle_*")}, QDir::Files);
    ASSERT_EQ(csv.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(second.filePath(QStringLiteral("cycles/ledger.csv"))));
    EXPECT_TRUE(QFileInfo::exists(
        second.filePath(QStringLiteral("graphs/%1.pdf").arg(QFileInfo(csv[0]).completeBaseName()))));
    EXPECT_TRUE(test::read_file(second.filePath(QStringLiteral("monitor.log")))
                    .contains(" INFO Cycle complete — report PDF saved.\r\n"));
    // The settings' data root keeps only the settings and the single-instance guard's lock.
    EXPECT_FALSE(QFileInfo::exists(cycles_dir()));
    EXPECT_FALSE(QFileInfo::exists(QDir(env.data_root()).filePath(QStringLiteral("monitor.log"))));
}

TEST_F(E2eTest, KillMidCycleThenRestartRecordsTheRestAsAResumedPart) {
    // About 500 rows a second: the kill comes well inside the cycle.
    sim.start({"--scenario", "complete", "--rows", "6000", "--speed", "1000"});
    monitor.start();
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("New cycle started — logging to CSV (ETO begins).")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList files = cycle_files();
            // A thousand of 6000 rows: enough for a real first part, with about ten seconds of
            // cycle left for the restarted monitor.
            return files.size() == 1 && count_data(csv_keys(files[0])) >= 1000;
        },
        60000));
    monitor.kill_hard();
    const QString active = cycle_files().value(0);
    ASSERT_TRUE(active.endsWith(QLatin1String(".active.csv")));
    // The expected new name: cycle_X.active.csv becomes cycle_X_incomplete.csv.
    const QString incomplete =
        active.chopped(int(qstrlen(".active.csv"))) + QStringLiteral("_incomplete.csv");

    // The board goes on with its cycle; the restarted monitor records the rest.
    Monitor restarted;
    restarted.start();
    ASSERT_TRUE(restarted.wait_for(QStringLiteral("Recovered incomplete cycle file: ") + incomplete, 30000));
    ASSERT_TRUE(restarted.wait_for(
        QStringLiteral("Cycle complete — the resumed part is saved, without a report."), 90000))
        << restarted.messages().join('\n').toStdString();
    const SimSummary summary = sim.finish(30000);
    EXPECT_EQ(restarted.stop(), 0);
    EXPECT_EQ(summary.ack_timeouts, 0);

    const QStringList files = cycle_files();
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    ASSERT_TRUE(files.contains(incomplete));
    // There are exactly two files and one is the incomplete part, so the other index gives the
    // resumed one, whatever the sort order.
    const QString resumed = files[files[0] == incomplete ? 1 : 0];
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^cycle_\d{8}_\d{6}_resumed\.csv$)")).match(resumed).hasMatch())
        << resumed.toStdString();
    // Neither part covers the whole cycle, so no report may be made from either.
    EXPECT_TRUE(QDir(graphs_dir()).entryList(QDir::Files).isEmpty());

    const QStringList expected = expected_keys(sim.recorded());
    const QStringList first = csv_keys(incomplete);
    QStringList rest = csv_keys(resumed);
    ASSERT_FALSE(rest.isEmpty());
    // The first row of the resumed part names the earlier file and so ties the two together. It is
    // taken off here because the board did not send it.
    EXPECT_EQ(rest.takeFirst(), "EVENT Recording resumed after restart; earlier part: " + incomplete);
    // The first part must be the beginning of what was sent and the second part its end; whatever
    // lies between them is the gap that the kill caused.
    EXPECT_EQ(first, expected.mid(0, first.size()));
    EXPECT_EQ(rest, expected.mid(expected.size() - rest.size()));
    // With 6006 lines sent, 1200 in the first part and 4805 in the second, one would be missing. A
    // negative result would mean that rows were recorded twice.
    const int missing = int(expected.size() - first.size() - rest.size());
    std::printf("rows sent but not recorded around the kill: %d\n", missing);
    EXPECT_GE(missing, 0);
    EXPECT_LE(missing, 2);
}

// Board lines for a scenario file: `count` telemetry rows from 08/01/2017 21:00:00 on, `step` s apart.
QStringList board_rows(int count, int first = 0) {
    // The rows are numbered from first, so consecutive calls continue one series: board_rows(3, 3)
    // gives rows 3 to 5, stamped 21:00:06 to 21:00:10.
    QStringList rows;
    const QDateTime start(QDate(2017, 1, 8), QTime(21, 0, 0));
    for (int i = first; i < first + count; ++i) {
        // Row 0 is "# 40  30  -0.100  08/01/2017  21:00:00 #". The pressure digits run from 100 to
        // 899 and so need no padding, and the differing times make each row unique, so that a lost
        // or doubled one shows.
        rows << QStringLiteral("# %1  %2  -0.%3  %4 #")
                    .arg(40 + i % 15)
                    .arg(30 + i % 40)
                    .arg(100 + i % 800)
                    .arg(start.addSecs(2 * i).toString(QStringLiteral("dd/MM/yyyy  HH:mm:ss")));
    }
    return rows;
}

// Works on a copy, for comparisons in which the order cannot be foreseen.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

TEST_F(E2eTest, ThreeBeginsWithinOneSecondGiveThreeRecordsWithEveryRow) {
    const QString scenario = env.path(QStringLiteral("scenario.txt"));
    // Three begins without an end for the first two. At this speed they fall into the same second,
    // so file names built from the time alone would clash.
    test::write_file(scenario, (QStringList{"ETO begins", "CYCLE: Warm Cycle"} + board_rows(3) +
                                QStringList{"ETO begins"} + board_rows(3, 3) + QStringList{"ETO begins"} +
                                board_rows(3, 6) + QStringList{"STATE7_CYCLE_COMPLETE"})
                                   .join('\n')
                                   .toUtf8());
    sim.start({"--scenario-file", scenario, "--speed", "100000"});
    monitor.start();
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);

    const QStringList files = cycle_files();
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    QStringList complete;
    QStringList all_keys;
    for (const QString& name : files) {
        // A begin during a running cycle closes the earlier one as incomplete, so one file out of
        // three is left as the complete cycle.
        if (!name.endsWith(QLatin1String("_incomplete.csv"))) {
            complete << name;
        }
        all_keys += csv_keys(name);
    }
    ASSERT_EQ(complete.size(), 1) << files.join(' ').toStdString();
    // File names need not sort in the order of the cycles, so all rows are compared as a sorted
    // whole: none may be lost or written twice.
    EXPECT_EQ(sorted(all_keys), sorted(expected_keys(sim.recorded())));
    EXPECT_EQ(csv_keys(complete[0]).mid(0, 1), QStringList({"EVENT ETO begins"}));
    // Row 8 is the last one sent, so finding it here shows that the complete file belongs to the
    // third cycle.
    EXPECT_TRUE(csv_keys(complete[0]).contains(expected_keys(board_rows(1, 8))[0]));
    EXPECT_EQ(QDir(graphs_dir()).entryList(QDir::Files),
              QStringList({QFileInfo(complete[0]).completeBaseName() + QStringLiteral(".pdf")}));
}

// True when at least times messages begin with start; further ones do not matter.
bool any_starts_with(const QStringList& messages, const QString& start, int times = 1) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const QString& m) { return m.startsWith(start); }) >= times;
}

TEST_F(E2eTest, UnwritableCyclesFolderSaysSoAndRecordsTheRowsOnceItIsWritable) {
    // A file where the cycles folder should be: nothing can be created there.
    test::write_file(cycles_dir(), "not a folder");
    const QString scenario = env.path(QStringLiteral("scenario.txt"));
    test::write_file(scenario,
                     (QStringList{"ETO begins"} + board_rows(3) +
                      QStringList{"STATE7_CYCLE_COMPLETE", "ETO begins"} + board_rows(3, 3) +
                      QStringList{"@silence 5"} + board_rows(3, 6) + QStringList{"STATE7_CYCLE_COMPLETE"})
                         .join('\n')
                         .toUtf8());
    sim.start({"--scenario-file", scenario, "--speed", "100000"});
    monitor.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return any_starts_with(monitor.messages(), QStringLiteral("Cycle data could not be saved: "));
        },
        60000));
    EXPECT_FALSE(monitor.messages().contains(QStringLiteral("Cycle complete — report PDF saved.")));
    // The second cycle has begun, still without its file; the folder comes back during the silence.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return monitor.messages().filter(QStringLiteral(" could not be created: ")).size() == 2; },
        60000));
    QTest::qWait(1000);
    // Removing the file is enough: the monitor has to create the folder by itself.
    ASSERT_TRUE(QFile::remove(cycles_dir()));
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);

    const QStringList messages = monitor.messages();
    // Only the second cycle can have a report, because the first ended without a file.
    EXPECT_EQ(messages.count(QStringLiteral("Cycle complete — report PDF saved.")), 1);
    const QStringList files = cycle_files();
    ASSERT_EQ(files.size(), 1);
    const QStringList sent = sim.recorded();
    // The rows from the last begin onward, including those received before the folder could be
    // created. They must have been held back and written later, in order.
    EXPECT_EQ(csv_keys(files[0]),
              expected_keys(sent.mid(int(sent.lastIndexOf(QStringLiteral("ETO begins"))))));
}

// A small file system of its own, filled up mid-cycle and then freed.
class SmallFolder {
public:
    explicit SmallFolder(const QString& path) : path_(QFile::encodeName(path)) {
        QDir().mkpath(path);
        // Mounting needs privileges that a test run may lack; mounted_ then stays false and the
        // test is skipped instead of failing.
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFolder() {
        // Detaching lazily works even if a process still has a file open there. That can happen
        // after a failed ASSERT, since this object is destroyed before the fixture ends the
        // monitor.
        if (mounted_) {
            ::umount2(path_.constData(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

TEST_F(E2eTest, AFolderFilledMidCycleAndFreedGivesAValidFileWithEveryRow) {
    SmallFolder small(cycles_dir());
    if (!small.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // 16 KiB left: about 400 rows.
    const QString filler = QDir(cycles_dir()).filePath(QStringLiteral("filler"));
    test::write_file(filler, QByteArray(240 * 1024, 'x'));
    const QString scenario = env.path(QStringLiteral("scenario.txt"));
    // The first 800 rows need about twice the space left, so the folder fills up in the middle of
    // the cycle. The silence then gives time to free it before the second 800 arrive.
    test::write_file(scenario, (QStringList{"ETO begins"} + board_rows(800) + QStringList{"@silence 5"} +
                                board_rows(800, 800) + QStringList{"STATE7_CYCLE_COMPLETE"})
                                   .join('\n')
                                   .toUtf8());
    sim.start({"--scenario-file", scenario, "--speed", "100000"});
    monitor.start();
    // The space is freed only after the monitor has reported a failed write; otherwise the test
    // could pass without the disk ever having been full.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !monitor.messages().filter(QStringLiteral(" could not be written: ")).isEmpty(); },
        60000));
    ASSERT_TRUE(QFile::remove(filler));
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")))
        << monitor.messages().join('\n').toStdString();
    sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);

    EXPECT_TRUE(any_starts_with(monitor.messages(), QStringLiteral("Cycle file ")));
    const QStringList files = cycle_files();
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const QByteArray content = test::read_file(QDir(cycles_dir()).filePath(files[0]));
    ASSERT_TRUE(content.endsWith("\r\n"));
    // chopped(2) removes the last line end so that the split leaves no empty row. Seven columns
    // mean six commas; a row cut off by the full disk and continued later would show a different
    // number.
    for (const QByteArray& row : content.chopped(2).split('\n')) {
        ASSERT_EQ(row.count(','), 6) << row.toStdString();
    }
    // Far fewer rows than can be kept in memory: every one is in the file, in order.
    EXPECT_EQ(csv_keys(files[0]), expected_keys(sim.recorded()));
}

// The exit code starts at -1 so that a run that did not end cannot match an expected code.
struct HeadlessRun {
    int exit_code = -1;
    QString out;
    QString err;
};

// For calls of the program that do one job and end. Output is read after the exit, so both texts
// are complete.
HeadlessRun run_headless(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), args);
    HeadlessRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "orvidane-headless " << args.join(' ').toStdString() << " did not end";
        return run;
    }
    run.exit_code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString pdf_text(const QString& pdf) {
    QProcess text;
    // The last argument sends the text to standard output. -layout keeps the columns apart with
    // blanks, so callers collapse these before they search for a phrase.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.waitForFinished(30000));
    return QString::fromUtf8(text.readAllStandardOutput());
}

TEST_F(E2eTest, ACompleteCycleIsCheckedReleasedAndAChangedReleaseIsNamed) {
    // 600 rows of 2 s: exposure 200 s, aeration 683 s of board time, in the simulator's shares.
    CycleProfile profile;
    profile.name = QStringLiteral("Warm Cycle");
    // The limits lie just below what the simulator gives: 3 minutes is 180 s against 200 s of
    // exposure, and the 11 minutes of aeration are 660 s against 683 s.
    profile.exposure_min_minutes = 3;
    profile.exposure_temp_min_c = 45;
    profile.exposure_temp_max_c = 65;
    profile.conditioning_rh_min_percent = 40;
    profile.aeration_min_minutes = 11;
    profile.heating_must_pass = true;
    profile.leak_test_must_pass = true;
    write_settings(link, [&](AppConfig& c) { c.cycle_profiles = {profile}; });
    sim.start({"--scenario", "complete", "--rows", "600", "--speed", "100000"});
    monitor.start();
    ASSERT_TRUE(monitor.wait_for(QStringLiteral("Cycle complete — report PDF saved.")));
    sim.finish(30000);
    EXPECT_EQ(monitor.stop(), 0);
    ASSERT_EQ(cycle_files().size(), 1);
    const QString name = cycle_files()[0];
    const QString csv = QDir(cycles_dir()).filePath(name);
    // Kept for later: the release slip must quote this hash of the cycle file.
    const QByteArray sha256 =
        QCryptographicHash::hash(test::read_file(csv), QCryptographicHash::Sha256).toHex();

    const HeadlessRun passed = run_headless({"--check", csv});
    EXPECT_EQ(passed.exit_code, 0) << passed.out.toStdString() << passed.err.toStdString();
    EXPECT_TRUE(passed.out.startsWith(name + ": PASS\nCycle: Warm Cycle; profile: Warm Cycle\n"))
        << passed.out.toStdString();

    // Takes the profile out of the settings again. A cycle that cannot be judged has an exit code
    // of its own, 3, apart from 0 for PASS and 1 for FAIL.
    write_settings(link);
    const HeadlessRun unchecked = run_headless({"--check", csv});
    EXPECT_EQ(unchecked.exit_code, 3) << unchecked.out.toStdString();
    EXPECT_TRUE(unchecked.out.contains("- No profile for cycle \"Warm Cycle\" in the settings\n"));

    // Far more than the 200 s of exposure, so the same file now fails. The verdict follows the
    // settings at the time of the check and is not stored with the file.
    profile.exposure_min_minutes = 240;
    write_settings(link, [&](AppConfig& c) { c.cycle_profiles = {profile}; });
    const HeadlessRun failed = run_headless({"--check", csv});
    EXPECT_EQ(failed.exit_code, 1) << failed.out.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\n- Exposure \\d+ min( \\d+ s)?, profile needs 240 min\n"))
                    .match(failed.out)
                    .hasMatch())
        << failed.out.toStdString();

    const QStringList release = {"--release", csv,          "--decision", "released",
                                 "--by",      "Jane Smith", "--bi",       "pending"};
    // Releasing against a FAIL without a comment must be refused, and the ledger row number below
    // shows that the refused attempt entered nothing.
    const HeadlessRun refused = run_headless(release);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(
        refused.err,
        "orvidane-headless: refused: The check is FAIL: releasing the load overrides it and needs a comment "
        "saying why.\n");
    const HeadlessRun released =
        run_headless(release + QStringList{"--comment", "Exposure verified on the chart"});
    EXPECT_EQ(released.exit_code, 0) << released.err.toStdString();
    // Rows 1 to 3: the cycle file, its check and its report, as the monitor entered them.
    EXPECT_TRUE(released.out.startsWith(name + ": load released (override), BI pending (ledger row 4)\n"))
        << released.out.toStdString();
    // A second decision for the same cycle, with the biological result now known. It gives no
    // comment, although the check still fails, because the earlier override stands.
    const HeadlessRun completed =
        run_headless({"--release", csv, "--decision", "released", "--by", "Ann Lee", "--bi", "pass"});
    EXPECT_EQ(completed.exit_code, 0) << completed.err.toStdString();

    // Each decision's slip is a file of its own, named by the decision's row (its own row follows).
    const QString first_slip =
        QDir(graphs_dir()).filePath(QFileInfo(name).completeBaseName() + "_release_4.pdf");
    // Row 4 is the first decision and row 5 its slip, so the second decision is row 6 and gives
    // its slip that number.
    const QString slip = QDir(graphs_dir()).filePath(QFileInfo(name).completeBaseName() + "_release_6.pdf");
    EXPECT_TRUE(completed.out.contains(QDir::toNativeSeparators(slip))) << completed.out.toStdString();
    const QString text = pdf_text(slip).simplified();
    // The second slip has to tell the whole history: the current state, the file's hash, both
    // decisions, the earlier comment and the limit that was not met.
    for (const QString& expected :
         {QStringLiteral("Load released (override), BI pass"),
          QStringLiteral("SHA-256 ") + QString::fromLatin1(sha256),
          QStringLiteral("RELEASED (OVERRIDE of check FAIL), BI pending, by Jane Smith (account "),
          QStringLiteral("Comment: Exposure verified on the chart"),
          QStringLiteral("BI pass, by Ann Lee (account "), QStringLiteral("Exposure"),
          QStringLiteral("profile needs 240 min")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    }

    const Verification intact = verify(env.data_root());
    EXPECT_EQ(intact.exit_code, 0) << intact.lines.join('\n').toStdString();
    EXPECT_TRUE(intact.lines.contains("intact: " + QFileInfo(slip).fileName()));
    // The first slip is still there and unchanged; a later decision adds a file and does not
    // replace one.
    EXPECT_TRUE(intact.lines.contains("intact: " + QFileInfo(first_slip).fileName()));

    QByteArray ledger = test::read_file(QDir(cycles_dir()).filePath("ledger.csv"));
    ASSERT_TRUE(ledger.contains("Jane Smith"));
    // The replacement has the same length, so the layout of the ledger stays valid and only the
    // row's hash can reveal the edit.
    ledger.replace("Jane Smith", "Jane Smyth");
    test::write_file(QDir(cycles_dir()).filePath("ledger.csv"), ledger);
    const Verification tampered = verify(env.data_root());
    EXPECT_EQ(tampered.exit_code, 1);
    EXPECT_TRUE(tampered.lines.contains("Ledger chain broken: row 4 (line 5), the release of " + name +
                                        " does not match its own hash: it was changed."))
        << tampered.lines.join('\n').toStdString();
}

}  // namespace
}  // namespace orvidane
