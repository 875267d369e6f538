/*
 * Checks that one copy of the program runs at a time, both through the guard class inside the test
 * process and through real headless processes. Each test gets its own data root and temporary
 * directory, so the lock file and the local server belong to that test alone. The process tests
 * start a copy, wait until its server answers, and then try a second copy, a kill or a sealing run
 * against it.
 */
#include "app/single_instance.h"
#include "settings/config.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace orvidane {
namespace {

struct SingleInstanceTest : ::testing::Test {
    test::TempEnv env;

    SingleInstanceTest() {
        // The local server's socket lives in the temporary directory: the test's own.
        env.set("TMPDIR", env.root().toUtf8());
        AppConfig cfg;
        cfg.com_port = QStringLiteral("/dev/null");  // present, but never a serial line
        save_config(cfg);
    }

    // A completed connection is the whole answer; no data is exchanged. The system accepts it for
    // a listening socket by itself, so this also works against a server in the same process whose
    // event loop is not running.
    static bool server_answers() {
        QLocalSocket socket;
        socket.connectToServer(SINGLE_INSTANCE_KEY);
        return socket.waitForConnected(2000);
    }

    void start_headless(QProcess& process) const {
        process.setProgram(QStringLiteral(ORVIDANE_HEADLESS_EXE));
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
        // A started process may not be listening yet, so the server is probed until it answers.
        // Without this wait a second copy could win the race for the lock.
        ASSERT_TRUE(QTest::qWaitFor([] { return server_answers(); }, 20000))
            << "the first copy never listened";
    }
};

TEST_F(SingleInstanceTest, OneGuardAtATime) {
    std::unique_ptr<SingleInstance> first = SingleInstance::acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->server().isListening());
    EXPECT_TRUE(QFileInfo::exists(single_instance_lock_path()));
    EXPECT_EQ(QFileInfo(single_instance_lock_path()).absolutePath(), env.data_root());
    EXPECT_TRUE(server_answers());

    // The guard holds even within one process: a second acquire gives null and must not disturb
    // the first one's server or lock.
    EXPECT_EQ(SingleInstance::acquire(), nullptr);
    // The running copy's server is left alone.
    EXPECT_TRUE(server_answers());

    first.reset();
    EXPECT_FALSE(QFileInfo::exists(single_instance_lock_path()));
    // The guard returned here is a temporary and is released again at the end of the statement.
    EXPECT_NE(SingleInstance::acquire(), nullptr);
}

TEST_F(SingleInstanceTest, SecondHeadlessCopyExitsWithOneLine) {
    QProcess first;
    start_headless(first);

    QProcess second;
    second.setProgram(QStringLiteral(ORVIDANE_HEADLESS_EXE));
    second.start();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), "Another copy of Orvidane is already running.\n");

    // The refused copy must leave the first one running and still holding the lock.
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(SingleInstance::acquire(), nullptr);
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_NE(SingleInstance::acquire(), nullptr);
}

TEST_F(SingleInstanceTest, CrashedCopysLockAndServerAreTakenOver) {
    QProcess crashed;
    start_headless(crashed);
    ::kill(pid_t(crashed.processId()), SIGKILL);
    // SIGKILL runs no cleanup code, which is what leaves the lock file behind. Waiting also reaps
    // the child, so its process id no longer belongs to a zombie when the lock is examined.
    ASSERT_TRUE(crashed.waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(single_instance_lock_path())) << "a killed copy leaves its lock behind";

    std::unique_ptr<SingleInstance> guard = SingleInstance::acquire();
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(guard->server().isListening());
}

// The ledger has one writer: sealing waits until no monitor runs.
TEST_F(SingleInstanceTest, SealingIsRefusedWhileAMonitorRuns) {
    const QString cycles = AppConfig().cycles_dir();
    test::write_file(QDir(cycles).filePath(QStringLiteral("cycle_20200101_000000.csv")),
                     "from before the ledger");
    // Runs the program once with --seal and returns its exit code with its standard output. It is
    // called twice on the same directory, so only the running monitor differs between the two
    // results.
    const auto seal = [] {
        QProcess process;
        process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--seal")});
        EXPECT_TRUE(process.waitForFinished(30000));
        return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAll()));
    };

    QProcess monitor;
    start_headless(monitor);
    const auto refused = seal();
    EXPECT_EQ(refused.first, 1);
    // A refusal must come before any writing: no ledger may exist yet.
    EXPECT_FALSE(QFileInfo::exists(QDir(cycles).filePath(QStringLiteral("ledger.csv"))));
    ::kill(pid_t(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(30000));

    const auto sealed = seal();
    EXPECT_EQ(sealed.first, 0);
    EXPECT_EQ(sealed.second, "sealed: cycle_20200101_000000.csv\nFiles sealed: 1.\n");
}

}  // namespace
}  // namespace orvidane
