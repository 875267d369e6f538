/*
 * Feeds raw bytes to a HashFrameBuffer and checks which frames come out, what stays pending and
 * how a waiting reader is woken. Bytes given to feed() are decoded as UTF-8 and cut at a line
 * break or a closing #; text that passes the filter is queued for try_pop_frame() or wait_frame().
 * An unfinished rest is kept for the next feed() until it is completed, runs past 4096 characters
 * or is removed by clear(). The tests therefore vary the chunk borders as much as the content.
 */
#include "serial/frame_buffer.h"
#include "support/log_capture.h"

#include <QStringList>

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

const QByteArray ROW = "# 37  47  -0.450  08/01/2017  21:09:11 #";
const QByteArray ROW2 = "# 38  46  -0.420  08/01/2017  21:09:21 #";

// Takes the queued frames in order without waiting; unfinished text stays in the buffer for a
// later feed.
QStringList drain(HashFrameBuffer& buffer) {
    QStringList frames;
    while (const std::optional<QString> frame = buffer.try_pop_frame()) {
        frames << *frame;
    }
    return frames;
}

// ---- Frame extraction, fed in every possible two-chunk split ----

struct ExtractionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QByteArray stream;
    QStringList frames;
};

class FrameExtraction : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(FrameExtraction, SameFramesForEverySplit) {
    const QByteArray& stream = GetParam().stream;
    // Both ends are included, so one of the two chunks is empty there: the 12 bytes of "ETO
    // begins\r\n" give 13 splits.
    for (int split = 0; split <= stream.size(); ++split) {
        HashFrameBuffer buffer;
        buffer.feed(stream.left(split));
        buffer.feed(stream.mid(split));
        EXPECT_EQ(drain(buffer), GetParam().frames) << "split at byte " << split;
    }
}

// In "###x#" the first two # form an empty frame that yields nothing, and the third opens "#x#".
// The single byte \xfc is not valid UTF-8, so it spoils even a name line, while a valid é is
// refused outside the name lines. The byte order mark stands in a literal of its own because the E
// after it would be read as another hex digit.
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

TEST(HashFrameBuffer, CrLfSplitCutsAtCrAndDropsTheEmptyLine) {
    HashFrameBuffer buffer;
    buffer.feed("ETO begins\r");
    EXPECT_EQ(drain(buffer), QStringList{"ETO begins"});
    // The \r has already ended the line, so this \n only closes an empty one, which gives no
    // frame.
    buffer.feed("\nSTATE2_VACUUM\r\n");
    EXPECT_EQ(drain(buffer), QStringList{"STATE2_VACUUM"});
    EXPECT_EQ(buffer.pending_text(), QString());
}

// The line pass runs before the hash pass on each feed, so here the frames depend on where a read
// ends. That is why this stream cannot be a FrameExtraction case, which demands the same frames
// for every split.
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

TEST(HashFrameBuffer, PendingTextPastTheCapIsDroppedCountedInCharacters) {
    struct Case {
        QByteArray unit;  // one character
        int count;
        int pending_characters;
    };
    const QByteArray clef = "\xf0\x9d\x84\x9e";  // one character, two UTF-16 units
    // The cap counts code points, not bytes or UTF-16 units: 4096 clefs are 16384 bytes and 8192
    // units and still fit. One character more empties the pending text instead of trimming it to
    // the cap.
    for (const Case& c : {Case{"a", 4096, 4096}, Case{"a", 4097, 0}, Case{"a", 10000, 0},
                          Case{clef, 4096, 4096}, Case{clef, 4097, 0}}) {
        HashFrameBuffer buffer;
        buffer.feed(c.unit.repeated(c.count));
        EXPECT_EQ(buffer.pending_text().toUcs4().size(), c.pending_characters)
            << c.unit.size() << " x " << c.count;
    }
}

// A telemetry row of -37 degrees behind a run of noise, padded so that keeping the last 2048
// characters would cut it just after its minus sign.
const QByteArray NOISE = QByteArray(2100, 'X');
// These are 3 + 2046 = 2049 characters, so the last 2048 would start at the 3 and turn -37 into
// 37. With the noise in front the text is 4149 characters long, past the cap of 4096.
const QByteArray CUT_ROW_HEAD = "-37" + QByteArray(2046, ' ');
const QByteArray CUT_ROW_TAIL = "47  -0.450  08/01/2017  21:09:11";

TEST(HashFrameBuffer, LineCutAtTheCapIsDroppedUpToItsEndAndLoggedOnce) {
    test::LogCapture log;
    HashFrameBuffer buffer;
    buffer.feed(NOISE + CUT_ROW_HEAD);
    EXPECT_EQ(buffer.pending_text(), QString());
    // The tail belongs to the line already cut, so it must be discarded too and not be taken for a
    // new line.
    buffer.feed(CUT_ROW_TAIL);
    buffer.feed("\r\nETO begins\r\n");
    EXPECT_EQ(drain(buffer), QStringList{"ETO begins"});
    // 2100 + 2049 + 32 = 4181 characters; the line end itself is not counted. As the total
    // includes the tail, the single warning can only be written after the cut has ended.
    const int dropped = NOISE.size() + CUT_ROW_HEAD.size() + CUT_ROW_TAIL.size();
    EXPECT_EQ(
        log.texts(QtWarningMsg, "frame_buffer"),
        std::vector<QString>{QStringLiteral("Received text ran past 4096 characters without a line end; "
                                            "dropped %1 characters up to the next line end or '#'")
                                 .arg(dropped)});
}

TEST(HashFrameBuffer, FramingResumesAtTheHashThatFollowsACut) {
    HashFrameBuffer buffer;
    buffer.feed(NOISE + CUT_ROW_HEAD);
    // No line break comes before the row: its opening # ends the discarding and is itself kept as
    // the start of the frame.
    buffer.feed(CUT_ROW_TAIL + ROW);
    EXPECT_EQ(drain(buffer), QStringList{QString::fromLatin1(ROW)});
}

// Reads of any size: whatever the chunks, every frame is a whole line as the board sent it.
TEST(HashFrameBuffer, OverLongLineNeverYieldsAPartOfALine) {
    const QByteArray stream = NOISE + CUT_ROW_HEAD + CUT_ROW_TAIL + "\r\n" + ROW + "\r\n";
    int wrong_trials = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // The trial number is the seed, so a failing trial gets the same chunks when it is run
        // again.
        std::mt19937 random{unsigned(trial)};
        std::uniform_int_distribution<int> chunk(1, 600);
        HashFrameBuffer buffer;
        // The first trial feeds the noise and the row's head together, the cut the row was lost to.
        for (int at = 0; at < stream.size();) {
            const int size = trial == 0 && at == 0 ? NOISE.size() + CUT_ROW_HEAD.size() : chunk(random);
            // mid() stops at the end of the stream, so the last chunk may be shorter than the size
            // drawn.
            buffer.feed(stream.mid(at, size));
            at += size;
        }
        const QStringList frames = drain(buffer);
        wrong_trials += frames == QStringList{QString::fromLatin1(ROW)} ? 0 : 1;
        EXPECT_EQ(frames, QStringList{QString::fromLatin1(ROW)}) << "trial " << trial;
    }
    std::printf("over-long line: %d of 20 trials gave a frame that is not a whole line\n", wrong_trials);
}

TEST(HashFrameBuffer, PendingFrameStartSurvivesAndCompletes) {
    HashFrameBuffer buffer;
    // The text before the # is dropped, but the open frame has to be kept for the next read to
    // complete.
    buffer.feed("junk # 37  47");
    EXPECT_EQ(buffer.pending_text(), "# 37  47");
    buffer.feed("  -0.450  08/01/2017  21:09:11 #");
    EXPECT_EQ(drain(buffer), QStringList{QString::fromLatin1(ROW)});
}

TEST(HashFrameBuffer, EachBadSequenceBecomesOneReplacementCharacter) {
    struct Case {
        QByteArray chunk;
        QString pending;
    };
    const QChar bad(QChar::ReplacementCharacter);
    // A cut-off but otherwise valid start, such as \xe2\x82, becomes one replacement character. In
    // the overlong, surrogate and out-of-range forms no byte can be joined to the one before, so
    // each byte gets its own: 2, 3 and 4. The text with a zero byte needs its explicit length, as
    // the literal would otherwise end at that byte.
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

TEST(HashFrameBuffer, EmptyChunkChangesNothing) {
    HashFrameBuffer buffer;
    buffer.feed("ETO beg");
    buffer.feed(QByteArray());
    EXPECT_EQ(buffer.pending_text(), "ETO beg");
    // pending_count() counts finished frames in the queue, not the characters still waiting for
    // their end.
    EXPECT_EQ(buffer.pending_count(), 0);
}

TEST(HashFrameBuffer, ClearDropsPendingTextAndFrames) {
    HashFrameBuffer buffer;
    buffer.feed("ETO begins\r\n# 37  47");
    ASSERT_EQ(buffer.pending_count(), 1);
    buffer.clear();
    EXPECT_EQ(buffer.pending_count(), 0);
    // Had the "# 37  47" survived, this would complete it to a full row. Alone it is a line that
    // the filter rejects.
    buffer.feed("  -0.450  08/01/2017  21:09:11 #\r\n");
    EXPECT_EQ(drain(buffer), QStringList{});
}

// ---- Waiting ----

TEST(HashFrameBufferWait, ZeroTimeoutOnEmptyQueueReturnsAtOnce) {
    HashFrameBuffer buffer;
    const auto begin = Clock::now();
    EXPECT_EQ(buffer.wait_frame({}, 0ms), std::nullopt);
    EXPECT_LT(Clock::now() - begin, 1s);
}

TEST(HashFrameBufferWait, QueuedFrameWinsOverStopAndTimeout) {
    HashFrameBuffer buffer;
    buffer.feed("ETO begins\r\nTIME ERROR\r\n");
    // A queued frame is handed out before the stop test and the timeout are considered; only the
    // third call, on an empty queue, comes back without one.
    EXPECT_EQ(buffer.wait_frame([] { return true; }), QString("ETO begins"));
    EXPECT_EQ(buffer.wait_frame({}, 0ms), QString("TIME ERROR"));
    EXPECT_EQ(buffer.wait_frame([] { return true; }, 0ms), std::nullopt);
}

TEST(HashFrameBufferWait, FeedWakesAWaiterWithoutTimeout) {
    HashFrameBuffer buffer;
    // The feed may come before or after the thread starts to wait. Both orders pass, because a
    // frame fed early stays in the queue.
    auto waiter = std::async(std::launch::async, [&] { return buffer.wait_frame(); });
    buffer.feed("ETO begins\r\n");
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), QString("ETO begins"));
}

TEST(HashFrameBufferWait, StopTestEndsTheWait) {
    HashFrameBuffer buffer;
    // Read on the waiter's thread, hence atomic. It is declared before the waiter, whose future
    // waits for the thread when destroyed, so the flag and the buffer outlive their use.
    std::atomic<bool> stop{false};
    auto waiter =
        std::async(std::launch::async, [&] { return buffer.wait_frame([&] { return bool(stop); }); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    // Nothing tells the buffer that the flag has changed, so wait_frame() has to repeat the stop
    // test by itself while it waits.
    stop = true;
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::nullopt);
}

TEST(HashFrameBufferWait, TimeoutEndsTheWait) {
    HashFrameBuffer buffer;
    const auto begin = Clock::now();
    EXPECT_EQ(buffer.wait_frame({}, 200ms), std::nullopt);
    const auto waited = Clock::now() - begin;
    // The lower limit is exact, as the wait must not end early; the upper one is loose to allow
    // for a busy machine.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
}

}  // namespace
}  // namespace orvidane
