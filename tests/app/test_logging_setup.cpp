#include "app/logging_setup.h"
#include "app/logging_setup_p.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "test_logging_setup")

const QDateTime kFixedTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42));

// Stands in for the handler that was there before the log was set up (Qt's, which prints to standard
// error), so a test can see what is passed on to it.
class PreviousHandler {
public:
    PreviousHandler() {
        const QMutexLocker lock(&mutex());
        received().clear();
        qInstallMessageHandler(&handle);
    }
    ~PreviousHandler() {
        detail::reset_file_logging();
        qInstallMessageHandler(nullptr);
    }
    static QStringList& received() {
        static QStringList messages;
        return messages;
    }

private:
    // Records arrive from several threads at once, as from any previous handler.
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        const QMutexLocker lock(&mutex());
        received() << message;
    }
};

LogFileOptions fixed_clock(qint64 max_bytes = 10 * 1024 * 1024) {
    LogFileOptions options;
    options.max_bytes = max_bytes;
    options.clock = [] { return kFixedTime; };
    return options;
}

TEST(LoggingSetup, StatusMessageLine) {
    test::TempEnv env;
    PreviousHandler previous;
    detail::configure_file_logging(env.data_root(), fixed_clock());

    qCInfo(lc) << "Connected on COM4";

    const QString path = env.data_root() + QStringLiteral("/monitor.log");
    EXPECT_EQ(detail::log_file_path(), path);
    EXPECT_EQ(test::read_file(path), QByteArray("2024-03-05 14:07:09,042 INFO Connected on COM4\r\n"));
    // Still passed on to standard error.
    EXPECT_TRUE(PreviousHandler::received().contains(QStringLiteral("Connected on COM4")));
}

struct RecordCase {
    const char* name;
    QtMsgType type;
    QString message;
    QByteArray expected;
};

class LogRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(LogRecord, LayoutIsExact) {
    test::TempEnv env;
    PreviousHandler previous;
    detail::configure_file_logging(env.data_root(), fixed_clock());

    qCInfo(lc) << "first";  // a record before, so appending after it is seen too
    switch (GetParam().type) {
        case QtDebugMsg:
            qCDebug(lc).noquote() << GetParam().message;
            break;
        case QtInfoMsg:
            qCInfo(lc).noquote() << GetParam().message;
            break;
        case QtWarningMsg:
            qCWarning(lc).noquote() << GetParam().message;
            break;
        default:
            qCCritical(lc).noquote() << GetParam().message;
            break;
    }
    EXPECT_EQ(test::read_file(detail::log_file_path()),
              QByteArray("2024-03-05 14:07:09,042 INFO first\r\n") + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRecord,
    ::testing::Values(
        RecordCase{"info", QtInfoMsg, QStringLiteral("Connected on COM4"),
                   "2024-03-05 14:07:09,042 INFO Connected on COM4\r\n"},
        RecordCase{"warning", QtWarningMsg, QStringLiteral("Autostart registry sync failed: denied"),
                   "2024-03-05 14:07:09,042 WARNING Autostart registry sync failed: denied\r\n"},
        RecordCase{"critical_is_error", QtCriticalMsg, QStringLiteral("PDF build failed"),
                   "2024-03-05 14:07:09,042 ERROR PDF build failed\r\n"},
        RecordCase{"debug_dropped", QtDebugMsg, QStringLiteral("noise"), ""},
        RecordCase{"details_on_following_lines", QtCriticalMsg,
                   QStringLiteral("PDF build failed for cycle_1.csv\nCannot open font\r\n  at page 1"),
                   "2024-03-05 14:07:09,042 ERROR PDF build failed for cycle_1.csv\r\nCannot open font\r\n"
                   "  at page 1\r\n"},
        RecordCase{"utf8", QtInfoMsg, QStringLiteral("Temp\u00e9rature 37 \u00b0C \u2014 ok\u2026"),
                   "2024-03-05 14:07:09,042 INFO Temp\xc3\xa9rature 37 \xc2\xb0"
                   "C \xe2\x80\x94 ok\xe2\x80\xa6\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoggingSetup, AppendsToEarlierContent) {
    test::TempEnv env;
    PreviousHandler previous;
    test::write_file(env.data_root() + QStringLiteral("/monitor.log"), "earlier\r\n");
    detail::configure_file_logging(env.data_root(), fixed_clock());
    qCInfo(lc) << "later";
    EXPECT_EQ(test::read_file(detail::log_file_path()),
              QByteArray("earlier\r\n2024-03-05 14:07:09,042 INFO later\r\n"));
}

TEST(LoggingSetup, SecondCallCreatesItsDirectoryButAddsNoWriter) {
    test::TempEnv env;
    PreviousHandler previous;
    const QString first = env.path(QStringLiteral("first"));
    const QString second = env.path(QStringLiteral("second/nested"));
    detail::configure_file_logging(first, fixed_clock());
    detail::configure_file_logging(second, fixed_clock());

    qCWarning(lc) << "once";

    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/monitor.log")));
    EXPECT_EQ(test::read_file(first + QStringLiteral("/monitor.log")),
              QByteArray("2024-03-05 14:07:09,042 WARNING once\r\n"));
    EXPECT_EQ(PreviousHandler::received().count(QStringLiteral("once")), 1);
}

TEST(LoggingSetup, RollsOverAndKeepsFiveBackups) {
    test::TempEnv env;
    PreviousHandler previous;
    // Each record is 40 bytes ("2024-03-05 14:07:09,042 INFO record NN" and CR LF): two fit in 80.
    detail::configure_file_logging(env.data_root(), fixed_clock(80));
    for (int i = 1; i <= 14; ++i) {
        qCInfo(lc).noquote() << QStringLiteral("record %1").arg(i, 2, 10, QLatin1Char('0'));
    }
    const auto records = [](int a, int b) {
        QByteArray bytes;
        for (int i : {a, b}) {
            bytes += QStringLiteral("2024-03-05 14:07:09,042 INFO record %1\r\n")
                         .arg(i, 2, 10, QLatin1Char('0'))
                         .toUtf8();
        }
        return bytes;
    };
    const QString log = env.data_root() + QStringLiteral("/monitor.log");
    EXPECT_EQ(test::read_file(log), records(13, 14));
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(test::read_file(QStringLiteral("%1.%2").arg(log).arg(n)), records(13 - 2 * n, 14 - 2 * n))
            << n;
    }
    EXPECT_FALSE(QFileInfo::exists(log + QStringLiteral(".6")));
}

TEST(LoggingSetup, RecordLargerThanTheLimitIsWrittenWhole) {
    test::TempEnv env;
    PreviousHandler previous;
    detail::configure_file_logging(env.data_root(), fixed_clock(10));
    qCInfo(lc) << "far longer than ten bytes";
    EXPECT_EQ(test::read_file(detail::log_file_path()),
              QByteArray("2024-03-05 14:07:09,042 INFO far longer than ten bytes\r\n"));
    EXPECT_FALSE(QFileInfo::exists(detail::log_file_path() + QStringLiteral(".1")));
}

TEST(LoggingSetup, UnusableDataRootFallsBackToTheDefaultDataRoot) {
    test::TempEnv env;
    PreviousHandler previous;
    test::write_file(env.path(QStringLiteral("blocker")), "a file, not a directory");
    detail::configure_file_logging(env.path(QStringLiteral("blocker/data")), fixed_clock());
    qCInfo(lc) << "still logged";

    EXPECT_EQ(detail::log_file_path(), env.data_root() + QStringLiteral("/monitor.log"));
    const QByteArray bytes = test::read_file(detail::log_file_path());
    EXPECT_TRUE(bytes.startsWith("2024-03-05 14:07:09,042 WARNING Cannot open the log file "))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith("\r\n2024-03-05 14:07:09,042 INFO still logged\r\n"));
}

TEST(LoggingSetup, EmptyDataRootUsesTheDefaultDataRoot) {
    test::TempEnv env;
    PreviousHandler previous;
    detail::configure_file_logging(QString(), fixed_clock());
    EXPECT_EQ(detail::log_file_path(), env.data_root() + QStringLiteral("/monitor.log"));
}

TEST(LoggingSetup, NoUsableDirectoryCarriesOnWithoutAFile) {
    test::TempEnv env;
    PreviousHandler previous;
    test::write_file(env.path(QStringLiteral("blocker")), "a file, not a directory");
    env.set("LOCALAPPDATA", env.path(QStringLiteral("blocker/lad")).toUtf8());
    detail::configure_file_logging(env.path(QStringLiteral("blocker/data")), fixed_clock());
    qCInfo(lc) << "no file";

    EXPECT_TRUE(detail::log_file_path().isEmpty());
    ASSERT_GE(PreviousHandler::received().size(), 2);
    EXPECT_TRUE(PreviousHandler::received().front().startsWith(QLatin1String("Cannot open a log file (")));
    EXPECT_EQ(PreviousHandler::received().back(), QStringLiteral("no file"));
}

TEST(LoggingSetup, RecordsFromManyThreadsNeverInterleave) {
    test::TempEnv env;
    PreviousHandler previous;
    detail::configure_file_logging(env.data_root(), fixed_clock(4096));
    constexpr int kThreads = 4;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                qCInfo(lc).noquote() << QStringLiteral("thread %1 record %2\nsecond line %1").arg(t).arg(i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    QByteArray all;
    for (int n = 5; n >= 1; --n) {
        all += test::read_file(QStringLiteral("%1.%2").arg(detail::log_file_path()).arg(n));
    }
    all += test::read_file(detail::log_file_path());
    const QList<QByteArray> lines = all.split('\n');
    ASSERT_EQ(lines.last(), QByteArray());
    // Whatever the rollover kept, each record is whole: a head line followed by its own second line.
    ASSERT_EQ((lines.size() - 1) % 2, 0);
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        ASSERT_TRUE(lines[i].startsWith("2024-03-05 14:07:09,042 INFO thread ")) << lines[i].toStdString();
        const QByteArray thread_id = lines[i].mid(36, 1);
        EXPECT_EQ(lines[i + 1], "second line " + thread_id + "\r");
    }
}

}  // namespace
}  // namespace orvidane
