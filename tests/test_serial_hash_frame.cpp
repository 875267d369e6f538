/*
 * Covers the way from bytes on the serial line to lines handed to a handler. A HashFrameBuffer
 * decodes the chunks fed to it, cuts them at line breaks or at paired '#' marks, filters the
 * candidates and queues the accepted frames for non-blocking or waiting readers. A
 * SerialHandshakeSession fills such a buffer from a pump thread begun by start(), while
 * run_continuous_ok sends polls and hands on one line per poll until a stop or a write error. The
 * buffer is tested directly first, then the session over a pseudo-terminal for real timing, and
 * last over a scripted fake port for failures that are hard to provoke otherwise.
 */
#include "serial/serial_hash_frame.h"
#include "serial/serial_putty.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

namespace orvidane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two rows with different values, so that a test with both can tell their order and notice one
// returned twice.
const QByteArray ROW = "# 37  47  -0.450  08/01/2017  21:09:11 #";
const QByteArray ROW2 = "# 38  46  -0.420  08/01/2017  21:09:21 #";

// Empties the queue, so a second call on the same buffer shows just the frames completed since the
// first.
QStringList drain(HashFrameBuffer& buffer) {
    QStringList frames;
    while (const std::optional<QString> frame = buffer.pop_frame_nowait()) {
        frames << *frame;
    }
    return frames;
}

// ---- Frame extraction, fed in every possible two-chunk split ----

struct ExtractionCase {
    const char* name;
    QByteArray stream;
    QStringList frames;
};

class FrameExtraction : public ::testing::TestWithParam<ExtractionCase> {};

// Serial reads may end anywhere, even inside a UTF-8 character or between CR and LF, so the frames
// must not depend on the cut.
TEST_P(FrameExtraction, SameFramesForEverySplit) {
    const QByteArray& stream = GetParam().stream;
    // Both ends are included, where one chunk is empty and the other holds the whole stream: the
    // 12 bytes of "ETO begins\r\n" give 13 splits.
    for (int split = 0; split <= stream.size(); ++split) {
        HashFrameBuffer buffer;
        buffer.feed(stream.left(split));
        buffer.feed(stream.mid(split));
        EXPECT_EQ(drain(buffer), GetParam().frames) << "split at byte " << split;
    }
}

// In "###x#" the first two marks pair up as an empty frame, which is used up without a result, and
// the third then opens "#x#". Letters beyond ASCII pass in the name lines but drop a status line,
// and a byte that is not valid UTF-8 drops even a name line. The byte order mark stands in a
// literal of its own because the E of "ETO" would otherwise be read as a further hex digit of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameExtraction,
    ::testing::Values(
        ExtractionCase{"CrLfLine", "ETO begins\r\n", {"ETO begins"}},
        ExtractionCase{"LfAndCrBreaks",
                       "STATE2_VACUUM\rTIME ERROR\nCYCLE NUMBER:55\r\n",
                       {"STATE2_VACUUM", "TIME ERROR", "CYCLE NUMBER:55"}},
        ExtractionCase{"FramedRowWithoutBreak", ROW, {QString::fromLatin1(ROW)}},
        ExtractionCase{"FramedRowWithBreak", ROW + "\r\n", {QString::fromLatin1(ROW)}},
        ExtractionCase{
            "TwoRowsBackToBack", ROW + ROW2, {QString::fromLatin1(ROW), QString::fromLatin1(ROW2)}},
        ExtractionCase{"StrayBytesBeforeFrame", "\x01\x7f garbage" + ROW, {QString::fromLatin1(ROW)}},
        ExtractionCase{"EmptyHashFrameUsedUp", "###x#", {"#x#"}},
        ExtractionCase{"RejectedCandidateThenAccepted", "1,2,3\r\nETO begins\r\n", {"ETO begins"}},
        ExtractionCase{"BlanksTrimmed", "  \tETO begins \r\n", {"ETO begins"}},
        // Names keep their letters, however the reads cut their UTF-8 bytes; line noise is dropped.
        ExtractionCase{"NamesInUtf8Kept",
                       "CYCLE: R\xc3\xa9sum\xc3\xa9\r\nCUSTOMER NAME: \xe5\x8c\x97\xe4\xba\xac, Ward "
                       "\xf0\x9f\x8f\xa5\r\n",
                       {QString::fromUtf8("CYCLE: R\xc3\xa9sum\xc3\xa9"),
                        QString::fromUtf8("CUSTOMER NAME: \xe5\x8c\x97\xe4\xba\xac, Ward \xf0\x9f\x8f\xa5")}},
        ExtractionCase{"NoiseInANameDropsTheLine",
                       "CUSTOMER NAME: M\xfcller\r\nCUSTOMER NAME: a\x01\x02\r\nETO begins\r\n",
                       {"ETO begins"}},
        ExtractionCase{"NonAsciiOutsideNamesDropped", "STATE2_VAC\xc3\xa9\r\nETO begins\r\n", {"ETO begins"}},
        ExtractionCase{"ByteOrderMarkLineDropped",
                       "\xef\xbb\xbf"
                       "ETO begins\r\nTIME ERROR\r\n",
                       {"TIME ERROR"}},
        ExtractionCase{"FramedNoticeKeepsDelimiters", "#WiFi connected#\r\n", {"#WiFi connected#"}}),
    [](const ::testing::TestParamInfo<ExtractionCase>& info) { return std::string(info.param.name); });

// A CR ends the line at once, without waiting for a possible LF. The LF that opens the next chunk
// then ends an empty line, which yields no frame and leaves nothing pending.
TEST(HashFrameBuffer, CrLfSplitCutsAtCrAndDropsTheEmptyLine) {
    HashFrameBuffer buffer;
    buffer.feed("ETO begins\r");
    EXPECT_EQ(drain(buffer), QStringList{"ETO begins"});
    buffer.feed("\nSTATE2_VACUUM\r\n");
    EXPECT_EQ(drain(buffer), QStringList{"STATE2_VACUUM"});
    EXPECT_EQ(buffer.pending_text(), QString());
}

// Here the cut does change the result, so this stream could not be a case of the split table
// above.
TEST(HashFrameBuffer, TextBeforeHashIsLostWhenItsBreakComesLater) {
    // In one chunk the line pass sees the whole line, which the filter rejects.
    HashFrameBuffer together;
    together.feed("noise #x#\r\n");
    EXPECT_EQ(drain(together), QStringList{});
    // Without its break, the hash pass drops the text in front of the # and keeps the frame.
    HashFrameBuffer apart;
    apart.feed("noise #x#");
    apart.feed("\r\n");
    EXPECT_EQ(drain(apart), QStringList{"#x#"});
}

// Exactly 4096 characters may wait; one more drops the whole pending text, not just the excess.
// The clef shows the unit: 4096 of them are 16384 bytes and 8192 UTF-16 units, and still fit.
TEST(HashFrameBuffer, PendingTextPastTheCapIsDroppedCountedInCharacters) {
    struct Case {
        QByteArray unit;  // one character
        int count;
        int pending_characters;
    };
    const QByteArray clef = "\xf0\x9d\x84\x9e";  // one character, two UTF-16 units
    for (const Case& c : {Case{"a", 4096, 4096}, Case{"a", 4097, 0}, Case{"a", 10000, 0},
                          Case{clef, 4096, 4096}, Case{clef, 4097, 0}}) {
        HashFrameBuffer buffer;
        buffer.feed(c.unit.repeated(c.count));
        // toUcs4() counts whole characters; the size of the QString itself would be 8192 for the
        // 4096 clefs.
        EXPECT_EQ(buffer.pending_text().toUcs4().size(), c.pending_characters)
            << c.unit.size() << " x " << c.count;
    }
}

// A telemetry row of -37 degrees behind a run of noise, padded so that keeping the last 2048
// characters would cut it just after its minus sign.
const QByteArray NOISE = QByteArray(2100, 'X');
// 3 + 2046 = 2049 characters, one more than the 2048 named above: keeping the tail would lose the
// minus sign and turn -37 into 37. With the 2100 of noise the text is 4149 long, past the cap of
// 4096.
const QByteArray CUT_ROW_HEAD = "-37" + QByteArray(2046, ' ');
const QByteArray CUT_ROW_TAIL = "47  -0.450  08/01/2017  21:09:11";

TEST(HashFrameBuffer, LineCutAtTheCapIsDroppedUpToItsEndAndLoggedOnce) {
    test::LogCapture log;
    HashFrameBuffer buffer;
    // Crosses the cap within one chunk. From here the buffer discards input, so the row's tail in
    // the next chunk cannot pass for a line of its own.
    buffer.feed(NOISE + CUT_ROW_HEAD);
    EXPECT_EQ(buffer.pending_text(), QString());
    buffer.feed(CUT_ROW_TAIL);
    buffer.feed("\r\nETO begins\r\n");
    EXPECT_EQ(drain(buffer), QStringList{"ETO begins"});
    // 2100 + 2049 + 32 = 4181. The total includes the tail that came after the cut but not the
    // line break, so it is known only when the line end arrives.
    const int dropped = NOISE.size() + CUT_ROW_HEAD.size() + CUT_ROW_TAIL.size();
    EXPECT_EQ(
        log.texts(QtWarningMsg, "serial_hash_frame"),
        std::vector<QString>{QStringLiteral("Received text ran past 4096 characters without a line end; "
                                            "dropped %1 characters up to the next line end or '#'")
                                 .arg(dropped)});
}

// No line break follows the cut here, so the opening '#' of the next row has to end the
// discarding, and that row must come out whole.
TEST(HashFrameBuffer, FramingResumesAtTheHashThatFollowsACut) {
    HashFrameBuffer buffer;
    buffer.feed(NOISE + CUT_ROW_HEAD);
    buffer.feed(CUT_ROW_TAIL + ROW);
    EXPECT_EQ(drain(buffer), QStringList{QString::fromLatin1(ROW)});
}

// Reads of any size: whatever the chunks, every frame is a whole line as the board sent it.
TEST(HashFrameBuffer, OverLongLineNeverYieldsAPartOfALine) {
    const QByteArray stream = NOISE + CUT_ROW_HEAD + CUT_ROW_TAIL + "\r\n" + ROW + "\r\n";
    int wrong_trials = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // Seeded with the trial number, so a trial named in a failure message gets the same chunks
        // when run again.
        std::mt19937 random{unsigned(trial)};
        std::uniform_int_distribution<int> chunk(1, 600);
        HashFrameBuffer buffer;
        // The first trial feeds the noise and the row's head together, the cut the row was lost to.
        for (int at = 0; at < stream.size();) {
            const int size = trial == 0 && at == 0 ? NOISE.size() + CUT_ROW_HEAD.size() : chunk(random);
            // mid() returns what is left when size reaches past the end; at then passes the
            // stream's size and the loop ends.
            buffer.feed(stream.mid(at, size));
            at += size;
        }
        const QStringList frames = drain(buffer);
        wrong_trials += frames == QStringList{QString::fromLatin1(ROW)} ? 0 : 1;
        EXPECT_EQ(frames, QStringList{QString::fromLatin1(ROW)}) << "trial " << trial;
    }
    std::printf("over-long line: %d of 20 trials gave a frame that is not a whole line\n", wrong_trials);
}

// The text in front of the '#' is given up at once, while the open frame waits for its closing
// mark in a later chunk.
TEST(HashFrameBuffer, PendingFrameStartSurvivesAndCompletes) {
    HashFrameBuffer buffer;
    buffer.feed("junk # 37  47");
    EXPECT_EQ(buffer.pending_text(), "# 37  47");
    buffer.feed("  -0.450  08/01/2017  21:09:11 #");
    EXPECT_EQ(drain(buffer), QStringList{QString::fromLatin1(ROW)});
}

// Looks at the decoder through the pending text, as none of these chunks holds a line break. A
// sequence broken off early becomes one mark for all its bytes, while bytes that can never form a
// character get one each: two for the overlong form, three for the surrogate, four above U+10FFFF.
TEST(HashFrameBuffer, EachBadSequenceBecomesOneReplacementCharacter) {
    struct Case {
        QByteArray chunk;
        QString pending;
    };
    const QChar bad(QChar::ReplacementCharacter);
    // The case with a zero byte passes its length, 4, because a plain C string would end at that
    // byte.
    const Case cases[] = {
        {"ab\xff", QStringLiteral("ab") + bad},
        {QByteArray("ab\0x", 4), QString("ab") + QChar(0) + "x"},
        {"ab\xe2\x82", QStringLiteral("ab")},  // incomplete at the end: the rest may come with the next read
        {"\xe2\x82"
         "ab",
         bad + QStringLiteral("ab")},  // incomplete in the middle
        {"\xf0\x9d\x84"
         "a",
         bad + QStringLiteral("a")},  // three of four bytes
        {"\xc0\xaf"
         "a",
         QString(2, bad) + "a"},  // overlong form
        {"\xed\xa0\x80"
         "a",
         QString(3, bad) + "a"},                // encoded surrogate
        {"\xf4\x90\x80\x80", QString(4, bad)},  // above U+10FFFF
        {"\xef\xbb\xbf"
         "a",
         QString(QChar(0xfeff)) + "a"},  // a leading mark is kept
        {"\xc3\xa9\xf0\x9d\x84\x9e", QString(QChar(0xe9)) + QString::fromUcs4(U"\U0001D11E", 1)},
    };
    for (const Case& c : cases) {
        HashFrameBuffer buffer;
        buffer.feed(c.chunk);
        EXPECT_EQ(buffer.pending_text(), c.pending) << c.chunk.toHex().constData();
    }
}

// pending_count() counts finished frames, so it stays 0 while an unfinished line is waiting.
TEST(HashFrameBuffer, EmptyChunkChangesNothing) {
    HashFrameBuffer buffer;
    buffer.feed("ETO beg");
    buffer.feed(QByteArray());
    EXPECT_EQ(buffer.pending_text(), "ETO beg");
    EXPECT_EQ(buffer.pending_count(), 0);
}

// The buffer holds one finished line and one open frame when it is cleared. The rest of the row
// comes afterwards: had "# 37  47" survived, the two parts would join into a valid frame.
TEST(HashFrameBuffer, ClearDropsPendingTextAndFrames) {
    HashFrameBuffer buffer;
    buffer.feed("ETO begins\r\n# 37  47");
    ASSERT_EQ(buffer.pending_count(), 1);
    buffer.clear();
    EXPECT_EQ(buffer.pending_count(), 0);
    buffer.feed("  -0.450  08/01/2017  21:09:11 #\r\n");
    EXPECT_EQ(drain(buffer), QStringList{});
}

// ---- Waiting ----

TEST(HashFrameBufferWait, ZeroTimeoutOnEmptyQueueReturnsAtOnce) {
    HashFrameBuffer buffer;
    const auto begin = Clock::now();
    // The first argument is the stop test, left empty here; the second is the timeout in seconds,
    // and zero means look once without waiting.
    EXPECT_EQ(buffer.wait_frame({}, 0.0), std::nullopt);
    EXPECT_LT(Clock::now() - begin, 1s);
}

TEST(HashFrameBufferWait, QueuedFrameWinsOverStopAndTimeout) {
    HashFrameBuffer buffer;
    buffer.feed("ETO begins\r\nTIME ERROR\r\n");
    // The queue is looked at before the stop test, so a line already received is not lost to a
    // stop. The last call finds the queue empty and returns nothing.
    EXPECT_EQ(buffer.wait_frame([] { return true; }), QString("ETO begins"));
    EXPECT_EQ(buffer.wait_frame({}, 0.0), QString("TIME ERROR"));
    EXPECT_EQ(buffer.wait_frame([] { return true; }, 0.0), std::nullopt);
}

TEST(HashFrameBufferWait, FeedWakesAWaiterWithoutTimeout) {
    HashFrameBuffer buffer;
    auto waiter = std::async(std::launch::async, [&] { return buffer.wait_frame(); });
    // May run before or after the other thread begins to wait: the frame stays queued, so both
    // orders give the same result.
    buffer.feed("ETO begins\r\n");
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), QString("ETO begins"));
}

TEST(HashFrameBufferWait, StopTestEndsTheWait) {
    HashFrameBuffer buffer;
    std::atomic<bool> stop{false};
    auto waiter =
        std::async(std::launch::async, [&] { return buffer.wait_frame([&] { return bool(stop); }); });
    // Shows that the waiter is really blocked before the flag is set. Setting the flag notifies
    // nobody, so the wait has to look at the stop test again by itself.
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::nullopt);
}

TEST(HashFrameBufferWait, TimeoutEndsTheWait) {
    HashFrameBuffer buffer;
    const auto begin = Clock::now();
    EXPECT_EQ(buffer.wait_frame({}, 0.2), std::nullopt);
    const auto waited = Clock::now() - begin;
    // The lower bound is strict, since a wait must not end early; the upper one is wide to allow
    // for a loaded machine.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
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
        // The pump starts before the loop, and both run only in the constructor's body, when
        // stop_, lock_ and seen_ already exist for the handler to use.
        session_.start();
        loop_ = std::async(std::launch::async, [this, interval] {
            session_.run_continuous_ok(
                "ok", [this] { return bool(stop_); },
                [this](const QString& frame) {
                    // Line n should follow poll n, so with two lines recorded the handler waits
                    // for the third poll. The wait is needed because a poll already written may
                    // not yet be counted on the board's side; after 2 s without it, the lower
                    // count is recorded and the test sees it.
                    const int expected = int(seen_size()) + 1;
                    board_.wait_for_polls(expected, 2s);
                    // Taken after seen_size() and the wait: that method locks the same mutex,
                    // which is not recursive, and wait_for_lines needs it meanwhile.
                    std::lock_guard guard(lock_);
                    seen_.push_back({frame, board_.poll_count()});
                },
                interval);
        });
    }
    // The flag and session stop end the loop, and the wait keeps the members alive until its
    // thread is done with them. It uses wait() rather than get(), so an error from the loop is not
    // thrown out of the destructor.
    ~PacedSession() {
        stop_ = true;
        session_.stop();
        loop_.wait();
    }

    SerialHandshakeSession& session() { return session_; }
    std::future<void>& loop() { return loop_; }
    // Hands out a copy made under the lock, as the loop may still be adding lines.
    std::vector<LineSeen> seen() {
        std::lock_guard guard(lock_);
        return seen_;
    }
    bool wait_for_lines(size_t count) {
        const auto deadline = Clock::now() + 10s;
        while (seen_size() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Counts once more instead of reporting why the loop ended, so a line that comes right at
        // the deadline still counts.
        return seen_size() >= count;
    }

private:
    size_t seen_size() {
        std::lock_guard guard(lock_);
        return seen_.size();
    }

    // Held by reference: the board has to be declared before the session that uses it, so that it
    // is destroyed after it.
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
    std::this_thread::sleep_for(200ms);
    // start() begins the receiving side alone; polls go out from run_continuous_ok.
    ASSERT_EQ(board.poll_count(), 0);
    std::vector<LineSeen> seen;
    std::atomic<bool> stop{false};
    auto loop = std::async(std::launch::async, [&] {
        session->run_continuous_ok(
            "ok", [&] { return bool(stop); },
            [&](const QString& frame) {
                board.wait_for_polls(1, 2s);
                // Needs no lock: this thread reads the list after the loop's future is ready.
                seen.push_back({frame, board.poll_count()});
                stop = true;
            });
    });
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    // Throws again here whatever ended the loop on its own thread, so a write error cannot pass
    // unnoticed.
    loop.get();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, "ETO begins");
    EXPECT_EQ(seen[0].polls_before, 1);
}

TEST(HandshakeSession, LinesArrivingTogetherEachGetTheirOwnPoll) {
    test::PtyPair board;
    board.answer_polls_with({"ETO begins\r\nCYCLE NUMBER:55\r\n" + ROW + "\r\nSTATE2_VACUUM\r\n"});
    // Idle polls come 2 s apart at this interval. The fifth poll is awaited for just 1.5 s, so it
    // has to follow the backlog without the idle pause.
    PacedSession paced(board, 2.0);
    ASSERT_TRUE(paced.wait_for_lines(4));
    const std::vector<LineSeen> seen = paced.seen();
    const QStringList expected{"ETO begins", "CYCLE NUMBER:55", QString::fromLatin1(ROW), "STATE2_VACUUM"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[size_t(i)].frame, expected[i]);
        EXPECT_EQ(seen[size_t(i)].polls_before, i + 1) << "line " << i;
    }
    // The backlog was drained at once, not at the idle pace.
    EXPECT_TRUE(board.wait_for_polls(5, 1500ms));
}

// Each poll is answered with one line. At the idle pace of 2 s the 20 lines would take about 38 s,
// well past the 10 s that wait_for_lines allows, so a line received must bring the next poll
// forward.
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

// The interval asked for is kept within limits: 2 s is used as it is, 10 s gives gaps of about 4
// s, and 0.05 s gives gaps of about 0.1 s. Each case lists the interval, the polls to wait for and
// the bounds of the mean gap in seconds.
TEST(HandshakeSession, SilentBoardIsPolledAtTheRetryPace) {
    struct Case {
        double interval;
        int polls;
        double min_gap;
        double max_gap;
    };
    // Run side by side, so the slowest case sets the test's length.
    const Case cases[] = {{2.0, 3, 1.9, 3.0}, {10.0, 3, 3.9, 4.9}, {0.05, 11, 0.095, 0.4}};
    // Declared before the sessions, so the boards outlive the sessions that refer to them. The
    // pointers let the vectors grow without moving a session whose loop thread holds its address.
    std::vector<std::unique_ptr<test::PtyPair>> boards;
    std::vector<std::unique_ptr<PacedSession>> sessions;
    for (const Case& c : cases) {
        boards.push_back(std::make_unique<test::PtyPair>());
        sessions.push_back(std::make_unique<PacedSession>(*boards.back(), c.interval));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(boards[i]->wait_for_polls(c.polls, 15s)) << "interval " << c.interval;
        // Three polls span two gaps and eleven span ten, hence the division by polls - 1. Polls
        // received beyond the case's count are left out.
        const auto times = boards[i]->poll_times();
        // The mean gap over the window: single gaps may stretch on a loaded machine, never shrink.
        const double mean =
            std::chrono::duration<double>(times[size_t(c.polls - 1)] - times[0]).count() / (c.polls - 1);
        EXPECT_GE(mean, c.min_gap) << "interval " << c.interval;
        EXPECT_LE(mean, c.max_gap) << "interval " << c.interval;
        // Times are taken where the polls are read, so a late read can bring one gap closer to the
        // next; no two polls ever come back to back, though.
        for (int p = 1; p < c.polls; ++p) {
            // Half the lowest mean is 0.95 s, 1.95 s and 0.0475 s for the three cases.
            EXPECT_GE(std::chrono::duration<double>(times[size_t(p)] - times[size_t(p - 1)]).count(),
                      c.min_gap / 2);
        }
    }
}

// After the first poll the next is due in about 4 s, so a loop that ends within 1 s was woken from
// its wait.
TEST(HandshakeSession, StopDuringWaitEndsPromptlyWithoutAnotherPoll) {
    test::PtyPair board;
    PacedSession paced(board, 10.0);
    ASSERT_TRUE(board.wait_for_polls(1, 5s));
    const auto begin = Clock::now();
    paced.session().stop();
    ASSERT_EQ(paced.loop().wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - begin, 1s);
    // Gives a poll sent during the stop time to reach the board before the count is taken.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board.poll_count(), 1);
}

// Either call may come first or both may overlap; each has to return, and the stopped session then
// gives no frame.
TEST(HandshakeSession, StopFromTwoThreadsAtOnceIsSafe) {
    test::PtyPair board;
    SerialHandshakeSession session(open_port(board.port_path(), 9600));
    session.start();
    auto other = std::async(std::launch::async, [&] { session.stop(); });
    session.stop();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(session.wait_next_frame({}, 0.0), std::nullopt);
}

TEST(HandshakeSession, BytesWaitingBeforeStartAreDiscarded) {
    test::PtyPair board;
    SerialHandshakeSession session(open_port(board.port_path(), 9600));
    board.send("CYCLE NUMBER:1\r\n");
    std::this_thread::sleep_for(100ms);  // let the driver take them
    // What the driver collected between opening and starting is thrown away here, so a line from
    // before the session cannot be taken for a new one. Without that, the first frame below would
    // be number 1.
    session.start();
    board.send("CYCLE NUMBER:2\r\n");
    EXPECT_EQ(session.wait_next_frame({}, 5.0), QString("CYCLE NUMBER:2"));
    session.stop();
}

TEST(HandshakeSession, PumpRunsOnItsOwnNamedThread) {
    test::PtyPair board;
    SerialHandshakeSession session(open_port(board.port_path(), 9600));
    session.start();
    // The thread names itself as it begins.
    const auto thread_names = [] {
        // Linux lists a process's threads under /proc/self/task, each with its name in comm. The
        // kernel keeps 15 characters of a name, and this one has 12.
        QStringList names;
        const QDir tasks("/proc/self/task");
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + "/comm"));
            // A thread can end between the listing and the open; its entry is then skipped.
            if (comm.open(QIODevice::ReadOnly)) {
                names << QString::fromUtf8(comm.readAll()).trimmed();
            }
        }
        return names;
    };
    QStringList names = thread_names();
    // Looks again for up to 2 s, as start() may return before the new thread has set its name.
    for (int i = 0; i < 200 && !names.contains("SerialRxPump"); ++i) {
        std::this_thread::sleep_for(10ms);
        names = thread_names();
    }
    EXPECT_TRUE(names.contains("SerialRxPump")) << names.join(',').toStdString();
    session.stop();
}

TEST(HandshakeSession, HungUpBoardEndsTheLoopWithTheWriteError) {
    test::PtyPair board;
    SerialHandshakeSession session(open_port(board.port_path(), 9600));
    session.start();
    auto loop = std::async(std::launch::async, [&] {
        // Without a stop test the loop can end here just by the error. The short interval makes
        // the next write, which meets the hang-up, come soon.
        session.run_continuous_ok(
            "ok", {}, [](const QString&) {}, 0.1);
    });
    ASSERT_TRUE(board.wait_for_polls(1, 5s));
    board.hang_up();
    ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
    // The exception left the loop on the other thread; get() throws it again here.
    EXPECT_THROW(loop.get(), SerialPortError);
    session.stop();
}

// ---- Handshake session over the scripted fake port ----

TEST(HandshakeSession, FailedPollWriteEndsTheLoopWithItsText) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->fail_writes("Access is denied");
    // The fake's factory takes the place of the real port, so no device named COM4 is needed.
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    try {
        // Runs on the test's own thread and, lacking a stop test, can leave only by an exception.
        session.run_continuous_ok("ok", {}, [](const QString&) {});
        ADD_FAILURE() << "the loop returned";
    } catch (const SerialPortError& error) {
        EXPECT_STREQ(error.what(), "Access is denied");
    }
    session.stop();
}

// The log filter drops debug lines: a pump that dies must leave a warning; its own stop is no failure.
TEST(HandshakeSession, PumpThatDiesIsWarnedAboutWithTheError) {
    test::LogCapture log;
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    line->unplug();
    const QString warning = "receive pump ended: Device disconnected";
    // The warning is written by the pump's thread, so the test looks for it for up to 5 s.
    for (int i = 0; i < 500 && !log.contains(QtWarningMsg, "serial_hash_frame", warning); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(log.texts(QtWarningMsg, "serial_hash_frame"), std::vector<QString>{warning});
    session.stop();

    auto healthy = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession stopped(open_port("COM4", 9600, healthy->factory()));
    stopped.start();
    stopped.stop();
    // Still the one warning from the unplugged port: the ordinary stop added none.
    EXPECT_EQ(log.texts(QtWarningMsg, "serial_hash_frame").size(), 1U);
}

// A poll write held by a board that stopped reading ends at once when the session is stopped from
// another thread.
TEST(HandshakeSession, StopCancelsAPollWriteInProgress) {
    auto line = std::make_shared<test::FakeSerialLine>();
    // Set before the loop begins, so that its very first poll is the write that gets held.
    line->stall_writes();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    auto loop =
        std::async(std::launch::async, [&] { session.run_continuous_ok("ok", {}, [](const QString&) {}); });
    // Stopping before the write is under way would test an ordinary stop instead of a cancelled
    // write.
    ASSERT_TRUE(line->wait_for_stalled_write(10000));
    session.stop();
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    // A cancelled write reaches the caller as a port error, not as a normal return of the loop.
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
            // Recorded before the throw, so the failing line counts towards the three that end the
            // loop.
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
    // Waits until the lines are queued, so the loop meets a backlog from its start. Taking the
    // first one leaves numbers 2 and 3.
    while (session.wait_next_frame({}, 0.0) == std::nullopt) {
        std::this_thread::sleep_for(10ms);  // until the pump has queued them; the first is taken here
    }
    bool stop = false;
    QStringList handled;
    session.run_continuous_ok(
        "ok", [&] { return stop; },
        [&](const QString& frame) {
            handled << frame;
            stop = true;
        });
    EXPECT_EQ(handled, QStringList{"CYCLE NUMBER:2"});
    // One poll for the one line handed on. Number 3 is still queued when the handler sets the
    // flag, and it gets neither a poll nor a call.
    EXPECT_EQ(line->writes(), QList<QByteArray>{"ok"});
    session.stop();
}

TEST(HandshakeSession, StartOnLiveSessionKeepsTheBuffer) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialHandshakeSession session(open_port("COM4", 9600, line->factory()));
    session.start();
    line->send("ETO be");
    std::this_thread::sleep_for(100ms);  // the pump takes the first half
    // The first start() drops waiting bytes, but a second one on a running session must not:
    // losing "ETO be" would leave just "gins", and the line could not be completed.
    session.start();
    line->send("gins\r\n");
    EXPECT_EQ(session.wait_next_frame({}, 5.0), QString("ETO begins"));
    session.stop();
}

}  // namespace
}  // namespace orvidane
