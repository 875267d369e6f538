#include "serial/poll_session.h"
#include "serial/poll_session_p.h"
#include "serial/port_opening.h"
#include "support/fake_serial_port.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace orvidane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QByteArray ROW = "# 37  47  -0.450  08/01/2017  21:09:11 #";
const QByteArray ROW2 = "# 38  46  -0.420  08/01/2017  21:09:21 #";

// Bounds for what happens at once: only a stalled machine comes near them, so that a test never
// depends on how busy the machine is.
constexpr std::chrono::seconds PROMPT = 30s;

// Waits until the condition holds; false when it still does not after `bound`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = PROMPT) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- Handshake session over a pseudo-terminal ----

struct LineSeen {
    QString frame;
    int polls_before;  // polls the board had received when the line was handed on
};

// Runs the pacing loop on its own thread and records, for every line handed on, how many polls the
// board had received by then. The loop is blocked in the handler, so no poll can be in flight.
class PacedSession {
public:
    PacedSession(test::PtyPair& board, double interval)
        : board_(board), session_(open_port(board.port_path(), 9600)) {
        session_.start();
        loop_ = std::async(std::launch::async, [this, interval] {
            session_.run_continuous_ok(
                "ok", [this] { return bool(stop_); },
                [this](const QString& frame) {
                    const int expected = int(seen_size()) + 1;
                    board_.wait_for_polls(expected, PROMPT);
                    std::lock_guard guard(lock_);
                    seen_.push_back({frame, board_.poll_count()});
                },
                interval);
        });
    }
    ~PacedSession() {
        stop_ = true;
        session_.stop();
        loop_.wait();
    }

    SerialHandshakeSession& session() { return session_; }
    std::future<void>& loop() { return loop_; }
    std::vector<LineSeen> seen() {
        std::lock_guard guard(lock_);
        return seen_;
    }
    bool wait_for_lines(size_t count) {
        return eventually([this, count] { return seen_size() >= count; });
    }

private:
    size_t seen_size() {
        std::lock_guard guard(lock_);
        return seen_.size();
    }

    test::PtyPair& board_;
    SerialHandshakeSession session_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<LineSeen> seen_;
    std::future<void> loop_;
};

TEST(HandshakeSession, LinePrintedBeforeAnyPollIsHandedOnAfterThePoll) {
    test::PtyPair board;
    auto session = std::make_unique<SerialHandshakeSession>(open_port(board.port_path(), 9600));
    session->start();
    board.send("ETO begins\r\n");
    // The pump takes the line before any poll has gone out.
    ASSERT_TRUE(eventually([&] { return SerialHandshakeSessionProbe::pending_frames(*session) == 1; }));
    ASSERT_EQ(board.poll_count(), 0);
    std::vector<LineSeen> seen;
    std::atomic<bool> stop{false};
    auto loop = std::async(std::launch::async, [&] {
        session->run_continuous_ok(
            "ok", [&] { return bool(stop); },
            [&](const QString& frame) {
                board.wait_for_polls(1, PROMPT);
                seen.push_back({frame, board.poll_count()});
                stop = true;
            });
    });
    ASSERT_EQ(loop.wait_for(PROMPT), std::future_status::ready);
    loop.get();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, "ETO begins");
    EXPECT_EQ(seen[0].polls_before, 1);
}

TEST(HandshakeSession, LinesArrivingTogetherEachGetTheirOwnPoll) {
    test::PtyPair board;
    QByteArray together = "ETO begins\r\nCYCLE NUMBER:55\r\n" + ROW + "\r\nSTATE2_VACUUM\r\n";
    for (int i = 0; i < 16; ++i) {
        together += ROW2 + "\r\n";
    }
    board.answer_polls_with({together});
    // A silent board would be polled every 4 s, the board's own 5 s less a margin.
    PacedSession paced(board, 1000.0);
    ASSERT_TRUE(paced.wait_for_lines(20));
    const std::vector<LineSeen> seen = paced.seen();
    const QStringList first{"ETO begins", "CYCLE NUMBER:55", QString::fromLatin1(ROW), "STATE2_VACUUM"};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(seen[size_t(i)].frame, i < 4 ? first[i] : QString::fromLatin1(ROW2)) << "line " << i;
        EXPECT_EQ(seen[size_t(i)].polls_before, i + 1) << "line " << i;
    }
    // The backlog is drained at once: at the idle pace its 20 polls would take over a minute.
    EXPECT_TRUE(board.wait_for_polls(21, PROMPT));
}

TEST(HandshakeSession, BoardAnsweringEveryPollIsPacedOneLinePerPoll) {
    test::PtyPair board;
    std::vector<QByteArray> lines;
    for (int i = 0; i < 20; ++i) {
        lines.push_back(QByteArray("CYCLE NUMBER:") + QByteArray::number(i) + "\r\n");
    }
    board.answer_polls_with(lines);
    PacedSession paced(board, 2.0);
    ASSERT_TRUE(paced.wait_for_lines(20));
    const std::vector<LineSeen> seen = paced.seen();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(seen[size_t(i)].frame, QString("CYCLE NUMBER:%1").arg(i));
        EXPECT_EQ(seen[size_t(i)].polls_before, i + 1);
    }
}

TEST(HandshakeSession, SilentBoardIsPolledAtTheRetryPace) {
    struct Case {
        double interval;
        int polls;
        // The least time between two polls: the interval, raised to 0.1 s and held under the
        // board's own 5 s.
        double pace;
    };
    // Run side by side, so the slowest case sets the test's length.
    const Case cases[] = {{2.0, 3, 2.0}, {1000.0, 3, 4.0}, {0.05, 11, 0.1}};
    std::vector<std::unique_ptr<test::PtyPair>> boards;
    std::vector<std::unique_ptr<PacedSession>> sessions;
    const auto started = Clock::now();
    for (const Case& c : cases) {
        boards.push_back(std::make_unique<test::PtyPair>());
        sessions.push_back(std::make_unique<PacedSession>(*boards.back(), c.interval));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Slower polling would miss this by far: at the 1000 s interval the third poll is 2000 s away.
        ASSERT_TRUE(boards[i]->wait_for_polls(c.polls, 60s)) << "interval " << c.interval;
        // Never faster: a busy machine can only stretch the waits, so no more polls have been made
        // than the time since the start allows.
        const int polls = boards[i]->poll_count();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_LE((polls - 1) * c.pace, elapsed) << "interval " << c.interval << ", " << polls << " polls";
    }
}

TEST(HandshakeSession, SilentBoardWaitIsTheIntervalWithinItsBounds) {
    const struct {
        double interval;
        std::chrono::nanoseconds wait;
    } cases[] = {
        {2.0, 2s},
        {0.25, 250ms},
        {3.5, 3500ms},
        {4.0, 4s},
        // The board gives up on a poll after 5 s.
        {10.0, 4s},
        {1e300, 4s},
        // No pause at all would poll without end.
        {0.1, 100ms},
        {0.05, 100ms},
        {0.0, 100ms},
        {-3.0, 100ms},
        {std::numeric_limits<double>::quiet_NaN(), 100ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::silent_board_wait(c.interval).count(), c.wait.count()) << c.interval;
    }
}

// A wait for a line ends when the session is stopped from another thread, not when it runs out.
TEST(HandshakeSession, StopEndsAWaitForALineAtOnce) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    auto wait = std::async(std::launch::async, [&] { return session.wait_next_frame({}, 24h); });
    session.stop();
    ASSERT_EQ(wait.wait_for(PROMPT), std::future_status::ready);
    EXPECT_EQ(wait.get(), std::nullopt);
}

TEST(HandshakeSession, StopDuringWaitEndsTheLoopWithoutAnotherPoll) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    auto loop = std::async(std::launch::async, [&] {
        session.run_continuous_ok(
            "ok", {}, [](const QString&) {}, 1000.0);
    });
    ASSERT_TRUE(line->wait_for_writes(1, int(std::chrono::milliseconds(PROMPT).count())));
    session.stop();
    ASSERT_EQ(loop.wait_for(PROMPT), std::future_status::ready);
    try {
        loop.get();
    } catch (const SerialPortError& error) {
        // The stop came while the poll was still draining, and cancelled it.
        EXPECT_STREQ(error.what(), "Port I/O cancelled");
    }
    // The loop has ended: these are all the writes there will be.
    EXPECT_EQ(line->writes(), QList<QByteArray>{"ok"});
}

TEST(HandshakeSession, StopFromTwoThreadsAtOnceIsSafe) {
    test::PtyPair board;
    SerialHandshakeSession session(open_port(board.port_path(), 9600));
    session.start();
    auto other = std::async(std::launch::async, [&] { session.stop(); });
    session.stop();
    ASSERT_EQ(other.wait_for(PROMPT), std::future_status::ready);
    EXPECT_EQ(session.wait_next_frame({}, 0ms), std::nullopt);
}

TEST(HandshakeSession, BytesWaitingBeforeStartAreDiscarded) {
    test::PtyPair board;
    const std::shared_ptr<SerialPortIo> port = open_port(board.port_path(), 9600);
    SerialHandshakeSession session(port);
    const QByteArray before = "CYCLE NUMBER:1\r\n";
    board.send(before);
    ASSERT_TRUE(eventually([&] { return port->bytes_waiting() == before.size(); }));
    session.start();
    board.send("CYCLE NUMBER:2\r\n");
    EXPECT_EQ(session.wait_next_frame({}, PROMPT), QString("CYCLE NUMBER:2"));
    session.stop();
}

// ---- Handshake session over the scripted fake port ----

TEST(HandshakeSession, FailedPollWriteEndsTheLoopWithItsText) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->fail_writes("Access is denied");
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    try {
        session.run_continuous_ok("ok", {}, [](const QString&) {});
        ADD_FAILURE() << "the loop returned";
    } catch (const SerialPortError& error) {
        EXPECT_STREQ(error.what(), "Access is denied");
    }
    session.stop();
}

// A poll write held by a board that stopped reading ends at once when the session is stopped from
// another thread.
TEST(HandshakeSession, StopCancelsAPollWriteInProgress) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->stall_writes();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    auto loop =
        std::async(std::launch::async, [&] { session.run_continuous_ok("ok", {}, [](const QString&) {}); });
    ASSERT_TRUE(line->wait_for_stalled_write(10000));
    session.stop();
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(loop.get(), SerialPortError);
    EXPECT_EQ(line->write_failures(), QList<QString>{"Port I/O cancelled"});
}

TEST(HandshakeSession, FailingLineHandlerDoesNotAffectTheNextLines) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    line->send("CYCLE NUMBER:1\r\nCYCLE NUMBER:2\r\nCYCLE NUMBER:3\r\n");
    QStringList handled;
    session.run_continuous_ok(
        "ok", [&] { return handled.size() == 3; },
        [&](const QString& frame) {
            handled << frame;
            if (frame.endsWith('1')) {
                throw std::runtime_error("handler failed");
            }
        },
        0.1);
    EXPECT_EQ(handled, QStringList({"CYCLE NUMBER:1", "CYCLE NUMBER:2", "CYCLE NUMBER:3"}));
    // One poll per line handed on, never fewer.
    EXPECT_GE(line->writes().size(), 3);
    session.stop();
}

TEST(HandshakeSession, StopDuringBacklogEndsItBeforeTheNextPoll) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    line->send("CYCLE NUMBER:1\r\nCYCLE NUMBER:2\r\nCYCLE NUMBER:3\r\n");
    // Taken here, so the loop starts with the other two queued.
    ASSERT_EQ(session.wait_next_frame({}, PROMPT), QString("CYCLE NUMBER:1"));
    ASSERT_TRUE(eventually([&] { return SerialHandshakeSessionProbe::pending_frames(session) == 2; }));
    bool stop = false;
    QStringList handled;
    session.run_continuous_ok(
        "ok", [&] { return stop; },
        [&](const QString& frame) {
            handled << frame;
            stop = true;
        });
    EXPECT_EQ(handled, QStringList{"CYCLE NUMBER:2"});
    EXPECT_EQ(line->writes(), QList<QByteArray>{"ok"});
    session.stop();
}

TEST(HandshakeSession, StartOnLiveSessionKeepsTheBuffer) {
    auto line = std::make_shared<test::FakeSerialLine>();
    const std::shared_ptr<SerialPortIo> port = open_port("COM4", 9600, line->factory());
    SerialHandshakeSession session(port);
    session.start();
    line->send("ETO be");
    ASSERT_TRUE(eventually([&] { return port->bytes_waiting() == 0; }));  // the pump took the first half
    session.start();
    line->send("gins\r\n");
    EXPECT_EQ(session.wait_next_frame({}, PROMPT), QString("ETO begins"));
    session.stop();
}

}  // namespace
}  // namespace orvidane
