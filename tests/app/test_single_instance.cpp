#include "app/single_instance.h"
#include "records/data_root_lock.h"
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

    static bool server_answers(const QString& key = SINGLE_INSTANCE_KEY) {
        QLocalSocket socket;
        socket.connectToServer(key);
        return socket.waitForConnected(2000);
    }

    void start_headless(QProcess& process, const QStringList& args = {},
                        const QString& key = SINGLE_INSTANCE_KEY) const {
        process.setProgram(QStringLiteral(ORVIDANE_HEADLESS_EXE));
        process.setArguments(args);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&key] { return server_answers(key); }, 20000))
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

    EXPECT_EQ(SingleInstance::acquire(), nullptr);
    // The running copy's server is left alone.
    EXPECT_TRUE(server_answers());

    first.reset();
    EXPECT_FALSE(QFileInfo::exists(single_instance_lock_path()));
    EXPECT_NE(SingleInstance::acquire(), nullptr);
}

TEST_F(SingleInstanceTest, EachSecondStartAsksTheRunningCopyToComeForward) {
    std::unique_ptr<SingleInstance> first = SingleInstance::acquire();
    ASSERT_NE(first, nullptr);
    int asked = 0;
    first->on_second_start([&asked] { ++asked; });

    for (int start = 1; start <= 2; ++start) {
        EXPECT_EQ(SingleInstance::acquire(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return asked == start; }, 10000)) << "start " << start;
    }
    EXPECT_TRUE(first->server().isListening());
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
    ASSERT_TRUE(crashed.waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(single_instance_lock_path())) << "a killed copy leaves its lock behind";

    std::unique_ptr<SingleInstance> guard = SingleInstance::acquire();
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(guard->server().isListening());
}

TEST_F(SingleInstanceTest, OneCopyPerDataRootGivenOnTheCommandLine) {
    const QString root = env.path(QStringLiteral("second-sterilizer"));
    EXPECT_NE(data_root_instance_key(root), SINGLE_INSTANCE_KEY);
    EXPECT_EQ(data_root_instance_key(root + QStringLiteral("/.")), data_root_instance_key(root));

    QProcess settings_copy;
    start_headless(settings_copy);
    QProcess own_root;
    start_headless(own_root, {"--data-root", root}, data_root_instance_key(root));
    EXPECT_EQ(settings_copy.state(), QProcess::Running);

    QProcess same_root;
    same_root.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {"--data-root", root + QStringLiteral("/.")});
    ASSERT_TRUE(same_root.waitForFinished(20000));
    EXPECT_EQ(same_root.exitCode(), 0);
    EXPECT_EQ(same_root.readAllStandardOutput(), "Another copy of Orvidane is already running.\n");

    for (QProcess* copy : {&settings_copy, &own_root}) {
        EXPECT_EQ(copy->state(), QProcess::Running);
        ::kill(pid_t(copy->processId()), SIGTERM);
        ASSERT_TRUE(copy->waitForFinished(30000));
        EXPECT_EQ(copy->exitCode(), 0);
    }
}

// The ledger has one writer: sealing waits until no monitor records in its data root, whether the
// settings name it or the command line does.
TEST_F(SingleInstanceTest, SealingIsRefusedWhileAMonitorRecordsThere) {
    const QString own_root = env.path(QStringLiteral("second-sterilizer"));
    const struct {
        QString data_root;
        QStringList monitor_args;
        QString key;
    } cases[] = {
        {AppConfig().data_root, {}, SINGLE_INSTANCE_KEY},
        {own_root, {"--data-root", own_root}, data_root_instance_key(own_root)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_root.toStdString());
        const QString cycles = QDir(c.data_root).filePath(QStringLiteral("cycles"));
        test::write_file(QDir(cycles).filePath(QStringLiteral("cycle_20200101_000000.csv")),
                         "from before the ledger");
        const auto seal = [&c] {
            QProcess process;
            process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--seal"), c.data_root});
            EXPECT_TRUE(process.waitForFinished(30000));
            return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAll()));
        };

        QProcess monitor;
        start_headless(monitor, c.monitor_args, c.key);
        EXPECT_EQ(seal().first, 1);
        EXPECT_FALSE(QFileInfo::exists(QDir(cycles).filePath(QStringLiteral("ledger.csv"))));
        ::kill(pid_t(monitor.processId()), SIGTERM);
        ASSERT_TRUE(monitor.waitForFinished(30000));

        const auto sealed = seal();
        EXPECT_EQ(sealed.first, 0);
        EXPECT_EQ(sealed.second, "sealed: cycle_20200101_000000.csv\nFiles sealed: 1.\n");
    }
}

// A monitor run with settings of its own can record in the same data root; only its records lock
// shows it. The test holds that lock in its place.
TEST_F(SingleInstanceTest, SealingIsRefusedWhileTheDataRootIsLockedForRecording) {
    const QString root = env.path(QStringLiteral("shared-root"));
    const QString cycles = QDir(root).filePath(QStringLiteral("cycles"));
    test::write_file(QDir(cycles).filePath(QStringLiteral("cycle_20200101_000000.csv")),
                     "from before the ledger");
    const auto seal = [&root] {
        QProcess process;
        process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--seal"), root});
        EXPECT_TRUE(process.waitForFinished(30000));
        return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardError()));
    };
    {
        DataRootLock recording(root);
        ASSERT_TRUE(recording.acquire());
        const auto refused = seal();
        EXPECT_EQ(refused.first, 1);
        EXPECT_EQ(refused.second, "orvidane-headless: Orvidane is running; stop it before sealing.\n");
        EXPECT_FALSE(QFileInfo::exists(QDir(cycles).filePath(QStringLiteral("ledger.csv"))));
    }
    EXPECT_EQ(seal().first, 0);
    EXPECT_TRUE(QFileInfo::exists(QDir(cycles).filePath(QStringLiteral("ledger.csv"))));
}

}  // namespace
}  // namespace orvidane
