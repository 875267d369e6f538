/*
 * Tests that queued console texts reach the sink on one named thread, in order for each producer
 * and without the empty ones. CollectingSink takes the place of the real sink: its callback runs
 * on the echo thread, stores text and thread data under a mutex and wakes wait_for(), which the
 * tests call before they compare. The last test leaves the queue out and calls the writer
 * directly, with standard output pointed at a file.
 */
#include "app/console_printer.h"
#include "app/console_printer_p.h"
#include "support/temp_env.h"

#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvidane {
namespace {

// Records what the echo thread writes, and on which thread under which name.
class CollectingSink {
public:
    CollectingSink() {
        detail::set_console_sink([this](const QString& text) {
            // Linux thread names take at most 16 bytes with the closing zero; "ConsoleEcho" needs
            // 12.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard<std::mutex> lock(mutex_);
            texts_ << text;
            thread_names_.insert(QString::fromLatin1(name));
            // Stored as a hash because QSet needs a qHash, which std::thread::id does not have.
            thread_ids_.insert(std::hash<std::thread::id>{}(std::this_thread::get_id()));
            arrived_.notify_all();
        });
    }
    // The callback holds a pointer to this object, so it is taken out before the members are
    // destroyed.
    ~CollectingSink() { detail::set_console_sink({}); }

    // Waits, generously, until `count` texts have been written.
    QStringList wait_for(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // After a timeout the texts so far are returned, so the caller's comparison fails and
        // shows them instead of hanging.
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= count; });
        return texts_;
    }
    QSet<QString> thread_names() {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_names_;
    }
    int thread_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_ids_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    QStringList texts_;
    QSet<QString> thread_names_;
    QSet<size_t> thread_ids_;
};

// Runs first in this program, so the two producers race to start the echo.
TEST(ConsoleEcho, TwoProducersStartOneThread) {
    CollectingSink sink;
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
        producers.emplace_back([p] {
            for (int i = 0; i < 200; ++i) {
                enqueue_console_line(QStringLiteral("producer %1 line %2").arg(p).arg(i));
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    // Two producers with 200 lines each; their order relative to each other is left open. This
    // wait must come before the thread checks.
    EXPECT_EQ(sink.wait_for(400).size(), 400);
    EXPECT_EQ(sink.thread_count(), 1);
    EXPECT_EQ(sink.thread_names(), QSet<QString>{QStringLiteral("ConsoleEcho")});
}

TEST(ConsoleEcho, TextsFromOneProducerKeepTheirOrder) {
    CollectingSink sink;
    QStringList sent;
    for (int i = 0; i < 1000; ++i) {
        sent << QStringLiteral("RECV: 37 47 -0.450 08/01/2017 21:09:%1").arg(i);
        enqueue_console_line(sent.back());
    }
    EXPECT_EQ(sink.wait_for(sent.size()), sent);
}

TEST(ConsoleEcho, EmptyTextIsNotEchoed) {
    CollectingSink sink;
    start_console_echo();
    enqueue_console_line(QString());
    enqueue_console_line(QStringLiteral("a"));
    enqueue_console_line(QStringLiteral(""));
    enqueue_console_line(QStringLiteral("b"));
    // The empty texts came before "b"; had they been queued they would show up ahead of it.
    EXPECT_EQ(sink.wait_for(2), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(ConsoleEcho, StandardOutputWriterWritesEachTextOnItsOwnLine) {
    test::TempEnv env;
    const QString path = env.path(QStringLiteral("stdout.txt"));
    // Sends out what is already buffered, or it would land in the capture file.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE* capture = std::fopen(path.toUtf8().constData(), "w");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), STDOUT_FILENO);

    detail::write_console_text(QStringLiteral("RECV: ETO begins"));
    // Two characters that no single-byte console encoding holds: written as UTF-8 either way.
    detail::write_console_text(QStringLiteral("\u65e5\u672c"));

    // Flushed while the descriptor still points at the file; after the switch back the text would
    // go to the real output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(capture);
    // Each of the two characters takes three bytes in UTF-8, and each text ends with one line
    // feed.
    EXPECT_EQ(test::read_file(path), QByteArray("RECV: ETO begins\n\xe6\x97\xa5\xe6\x9c\xac\n"));
}

}  // namespace
}  // namespace orvidane
