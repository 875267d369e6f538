/*
 * Runs SerialReaderThread on a fake line or a pseudo-terminal and checks the signals it sends. A
 * test typically connects a Recorder, calls configure() and start(), and lets queued signals
 * through while it waits. The thread opens the port, polls with the given text and turns what
 * comes in into log, activity and line signals; a failed open or a lost link is reported and tried
 * again. request_stop() ends it from outside, and the last signals are collected once the thread
 * has ended.
 */
#include "serial/serial_reader.h"
#include "support/fake_serial_port.h"
#include "support/pty_pair.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace orvidane {
namespace {

using namespace std::chrono_literals;

// Fields are parted by two blanks here; the reader is expected to drop the # signs and pass on
// single blanks.
const QByteArray ROW = "# 37  47  -0.450  08/01/2017  21:09:11 #";

// Collects the reader's signals on the test's thread, through queued connections as the program
// does, as texts in the order they were emitted.
class Recorder : public QObject {
public:
    // Make the recorder before start(), so that no signal is sent unheard. The tests declare it
    // after the reader, so it is destroyed first, which cuts the connections while the reader
    // still exists.
    explicit Recorder(SerialReaderThread& reader) {
        // Copied into the slots below; it holds no more than this, so the copies all write to the
        // same list.
        const auto record = [this](const QString& event) { events << event; };
        connect(
            &reader, &SerialReaderThread::line_received, this,
            [this, record](const DeviceLine& line) {
                lines << line;
                record("line:" + line.text);
            },
            Qt::QueuedConnection);
        connect(
            &reader, &SerialReaderThread::port_opened, this, [record] { record("opened"); },
            Qt::QueuedConnection);
        connect(
            &reader, &SerialReaderThread::port_status, this,
            [record](const QString& text) { record("status:" + text); }, Qt::QueuedConnection);
        connect(
            &reader, &SerialReaderThread::io_error, this,
            [record](const QString& text) { record("error:" + text); }, Qt::QueuedConnection);
        connect(
            &reader, &SerialReaderThread::port_lost, this,
            [record](const QString& text) { record("lost:" + text); }, Qt::QueuedConnection);
        connect(
            &reader, &SerialReaderThread::serial_activity, this, [record] { record("activity"); },
            Qt::QueuedConnection);
        connect(
            &reader, &SerialReaderThread::handshake_log, this,
            [record](const QString& text) { record("log:" + text); }, Qt::QueuedConnection);
    }

    // Delivers queued signals until the condition holds; false after the timeout.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        // The condition is tried before the clock, so one that already holds succeeds without
        // handling any events.
        while (!condition()) {
            if (timer.elapsed() > timeout_ms) {
                return false;
            }
            // processEvents() returns once nothing is pending, so the sleep after it keeps the
            // loop from spinning. The slots run in here, on the test's thread, which is why the
            // lists need no lock.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }
    // Counts from the start of the recording, not from this call: waiting for "opened" with a
    // count of 2 is met by the second opening of the whole test.
    bool wait_for(const QString& event, int count = 1, int timeout_ms = 10000) {
        return wait_until([&] { return events.count(event) >= count; }, timeout_ms);
    }
    int count_starting(const QString& prefix) const {
        int n = 0;
        for (const QString& event : events) {
            n += event.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }
    // Waits for the thread to end and takes the signals it sent last.
    bool finish(SerialReaderThread& reader, int timeout_ms = 10000) {
        // The order matters: wait() handles no events of this thread, so signals sent up to the
        // end are still queued when it returns and are delivered by the call after it.
        const bool ended = reader.wait(timeout_ms);
        QCoreApplication::processEvents();
        return ended;
    }

    QStringList events;
    QList<DeviceLine> lines;
};

TEST(SerialReader, TelemetryRowGivesTwoConsoleTextsAndOneLine) {
    test::PtyPair board;
    board.answer_polls_with({ROW + "\r\n"});
    SerialReaderThread reader;
    Recorder recorder(reader);
    reader.configure(board.port_path(), 9600, "ok");
    reader.start();
    ASSERT_TRUE(recorder.wait_until([&] { return recorder.count_starting("line:") > 0; }));
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
    // The full list fixes the order as well: the received text is logged first, then the pressure,
    // each followed by an activity, and the line itself comes last.
    EXPECT_EQ(recorder.events, QStringList({"opened", "log:RECV: 37 47 -0.450 08/01/2017 21:09:11",
                                            "activity", "log:PRESS raw=-0.45  software=55.000", "activity",
                                            "line:37 47 -0.450 08/01/2017 21:09:11"}));
    // Classified once, here: the row's sample travels with it.
    ASSERT_EQ(recorder.lines.size(), 1);
    EXPECT_EQ(recorder.lines[0].kind, DeviceLineKind::telemetry);
    ASSERT_TRUE(recorder.lines[0].sample.has_value());
    // The day stands before the month: 08/01/2017 is 8 January, read as UTC.
    EXPECT_EQ(recorder.lines[0].sample->timestamp, QDateTime(QDate(2017, 1, 8), QTime(21, 9, 11), Qt::UTC));
    EXPECT_DOUBLE_EQ(recorder.lines[0].sample->pressure, -0.45);
}

TEST(SerialReader, StartUpNoticesAreShownButNotPassedOn) {
    test::PtyPair board;
    board.answer_polls_with({"#Connecting to WiFi...#\r\n", "#wifi CONNECTED#\r\n",
                             "#Waiting for NTP sync#\r\n", "#TIME SYNCED VIA NTP 12:00#\r\n",
                             "ETO begins\r\n"});
    SerialReaderThread reader;
    Recorder recorder(reader);
    // The fourth argument is the time between polls in seconds; a small one keeps the test short.
    reader.configure(board.port_path(), 9600, "ok", 0.1);
    reader.start();
    ASSERT_TRUE(recorder.wait_for("line:ETO begins"));
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
    // Each notice gives a log and an activity but no line; only the last text gives all three.
    EXPECT_EQ(recorder.events,
              QStringList({"opened", "log:RECV: Connecting to WiFi...", "activity",
                           "log:RECV: wifi CONNECTED", "activity", "log:RECV: Waiting for NTP sync",
                           "activity", "log:RECV: TIME SYNCED VIA NTP 12:00", "activity",
                           "log:RECV: ETO begins", "activity", "line:ETO begins"}));
}

TEST(SerialReader, MissingPortIsRetriedUntilItAppears) {
    test::TempEnv env;
    const QString link = env.path("ttyBOARD");
    SerialReaderThread reader;
    Recorder recorder(reader);
    reader.configure(link, 9600, "ok");
    const QString cannot_open = "status:Cannot open " + link + ": No such file or directory. Retrying\u2026";
    QElapsedTimer timer;
    timer.start();
    reader.start();
    ASSERT_TRUE(recorder.wait_for(cannot_open, 2));
    // The first try comes at once and the second about a second later; 900 ms leaves room for
    // timer error.
    EXPECT_GE(timer.elapsed(), 900);  // once per second

    test::PtyPair board;
    ASSERT_TRUE(QFile::link(board.port_path(), link));
    ASSERT_TRUE(recorder.wait_for("opened"));
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
    // If "opened" stands at index 3, exactly three failure texts must exist, so nothing else came
    // before it; the size check then says that nothing came after.
    EXPECT_EQ(recorder.events.count(cannot_open), recorder.events.indexOf("opened"));
    EXPECT_EQ(recorder.events.size(), recorder.events.indexOf("opened") + 1);
}

TEST(SerialReader, LostBoardIsReportedAndReopenedWhenBack) {
    test::TempEnv env;
    const QString link = env.path("ttyBOARD");
    auto board = std::make_unique<test::PtyPair>();
    ASSERT_TRUE(QFile::link(board->port_path(), link));
    board->answer_polls_with({"ETO begins\r\n"});
    SerialReaderThread reader;
    Recorder recorder(reader);
    reader.configure(link, 9600, "ok", 0.1);
    reader.start();
    ASSERT_TRUE(recorder.wait_for("line:ETO begins"));

    // Hanging up breaks the open port, and removing the link makes each new try fail until the
    // link is back.
    board->hang_up();
    ASSERT_TRUE(QFile::remove(link));
    const QString cannot_open = "status:Cannot open " + link + ": No such file or directory. Retrying\u2026";
    ASSERT_TRUE(recorder.wait_for(cannot_open, 2));

    // The new terminal may have another path than the old one; the link made next puts it under
    // the name the reader was given.
    board = std::make_unique<test::PtyPair>();
    ASSERT_TRUE(QFile::link(board->port_path(), link));
    ASSERT_TRUE(recorder.wait_for("opened", 2));
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));

    const QStringList& events = recorder.events;
    const int lost = events.indexOf("status:Serial lost: Input/output error. Reconnecting\u2026");
    ASSERT_GE(lost, 0) << events.join('\n').toStdString();
    EXPECT_EQ(recorder.count_starting("status:Serial lost"), 1);
    EXPECT_GT(lost, events.indexOf("line:ETO begins"));
    // Said as a loss of its own too, for the supervisor to act on at once.
    EXPECT_EQ(events.indexOf("lost:Input/output error"), lost + 1);
    EXPECT_EQ(recorder.count_starting("lost:"), 1);
    // The loss status, the loss signal and the first failed open stand side by side, at n, n + 1
    // and n + 2.
    EXPECT_EQ(events.indexOf(cannot_open), lost + 2);
    EXPECT_GT(events.lastIndexOf("opened"), events.lastIndexOf(cannot_open));
}

TEST(SerialReader, StopBeforeRunOpensNothing) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("COM4", 9600, "ok");
    // A stop that comes before start() has to be remembered by the thread, not reset as it begins
    // to run.
    reader.request_stop();
    reader.start();
    ASSERT_TRUE(recorder.finish(reader));
    EXPECT_EQ(line->open_count(), 0);
    EXPECT_EQ(recorder.events, QStringList());
}

TEST(SerialReader, EmptyPortNameIsASetUpError) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("", 9600, "ok");
    reader.start();
    // Nothing calls request_stop() here: the thread has to end by itself, since trying again could
    // not supply a name.
    ASSERT_TRUE(recorder.finish(reader));
    EXPECT_EQ(recorder.events, QStringList({"error:Serial port not configured"}));
    EXPECT_EQ(line->open_count(), 0);
}

TEST(SerialReader, OpenFailuresAreRetriedOncePerSecond) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->fail_opens(2, "Access is denied");
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("COM7", 9600, "ok");
    QElapsedTimer timer;
    timer.start();
    reader.start();
    ASSERT_TRUE(recorder.wait_for("opened"));
    // Two refusals mean two pauses of a second, so the port opens after about 2 s; 1800 ms allows
    // for timer error.
    EXPECT_GE(timer.elapsed(), 1800);
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
    const QString failed = "status:Cannot open COM7: Access is denied. Retrying\u2026";
    EXPECT_EQ(recorder.events, QStringList({failed, failed, "opened"}));
    // Only the opening that succeeded is in this list; the two refused tries are not.
    EXPECT_EQ(line->opened_names(), QList<QString>{"COM7"});
}

TEST(SerialReader, StopWhileLinesFlowClosesThePortWithoutALossText) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("COM4", 9600, "ok", 0.1);
    reader.start();
    ASSERT_TRUE(recorder.wait_for("opened"));
    ASSERT_TRUE(line->wait_for_writes(1, 5000));
    line->send("ETO begins\r\nSTATE1_BOILER_HEAT\r\n");
    ASSERT_TRUE(recorder.wait_for("line:STATE1_BOILER_HEAT"));
    QElapsedTimer timer;
    timer.start();
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader, 5000));
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_EQ(line->close_count(), 1);
    EXPECT_EQ(recorder.count_starting("status:"), 0);
}

TEST(SerialReader, IntervalBelowTheMinimumIsRaised) {
    auto line = std::make_shared<test::FakeSerialLine>();
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    reader.configure("COM4", 9600, "poll", 0.0);
    QElapsedTimer timer;
    timer.start();
    reader.start();
    // Eleven writes are the first poll and ten more, so ten pauses lie between them: 10 x 0.1 s is
    // 1 s, checked below with 50 ms to spare. An interval of 0.0 taken literally would have them
    // out almost at once.
    ASSERT_TRUE(line->wait_for_writes(11, 10000));
    // Ten silent retries at no less than 0.1 s each.
    EXPECT_GE(timer.elapsed(), 950);
    reader.request_stop();
    ASSERT_TRUE(reader.wait(5000));
    EXPECT_EQ(line->writes().first(), "poll");
}

// A board that stops reading holds the poll write; a stop must still end the thread, with the write
// cancelled rather than released or left to its deadline.
TEST(SerialReader, StopEndsTheThreadWhileAPollWriteIsStuck) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->stall_writes();
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("COM4", 9600, "ok");
    reader.start();
    // Stopping earlier could find the thread not yet in the write, and the cancel would then go
    // untested.
    ASSERT_TRUE(line->wait_for_stalled_write(10000));
    line->send("ETO begins\r\n");  // the pump then waits for the port lock behind the write
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
    EXPECT_EQ(line->write_failures(), QList<QString>{"Port I/O cancelled"});
    EXPECT_EQ(line->close_count(), 1);
    EXPECT_EQ(recorder.count_starting("status:"), 0);
}

TEST(SerialReader, PollWriteThatNeverCompletesIsALostLink) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->stall_writes();
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("COM4", 9600, "ok");
    reader.start();
    // No stop is asked for here: the write runs into its own deadline, which must lie within the
    // ten seconds that wait_for() allows.
    ASSERT_TRUE(recorder.wait_for("status:Serial lost: Write timed out. Reconnecting\u2026"));
    ASSERT_TRUE(recorder.wait_for("opened", 2));
    // Read before the stop, which closes the second port too and would raise the count to 2.
    EXPECT_EQ(line->close_count(), 1);
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
}

TEST(SerialReader, StopDuringThePauseAfterALossEndsItAtOnce) {
    auto line = std::make_shared<test::FakeSerialLine>();
    line->fail_writes("Device disconnected");
    SerialReaderThread reader;
    reader.set_port_factory(line->factory());
    Recorder recorder(reader);
    reader.configure("COM4", 9600, "ok");
    reader.start();
    // The port is closed right before the 1.0 s pause.
    ASSERT_TRUE(recorder.wait_until([&] { return line->close_count() == 1; }));
    QElapsedTimer timer;
    timer.start();
    reader.request_stop();
    ASSERT_TRUE(recorder.finish(reader));
    // Half the pause is the limit: a stop that had to sit it out would need about a second.
    EXPECT_LT(timer.elapsed(), 500) << "the pause ran its course";
    EXPECT_EQ(line->open_count(), 1);
}

}  // namespace
}  // namespace orvidane
