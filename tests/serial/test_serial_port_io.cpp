/*
 * Exercises SerialPortIo on pseudo-terminals, so that line settings, locking and blocking are
 * those of the kernel. open_port() yields an open port; waits take a duration, while writes and
 * flushes take an absolute deadline. Failures arrive as SerialPortError, and many tests compare
 * the text. A call blocked on the port can be ended from another thread by cancel() or close(),
 * and opening the port again clears a cancel.
 */
#include "serial/port_opening.h"
#include "serial/serial_port_io.h"
#include "support/pty_pair.h"
#include "support/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orvidane {
namespace {

using namespace std::chrono_literals;

// Turns a time span into the point on the steady clock that write() and flush() expect; the time
// runs from this call, so make a new one for each operation.
SerialPortIo::Deadline in(std::chrono::milliseconds time) { return std::chrono::steady_clock::now() + time; }

// get() rethrows on this thread what the call threw on its own. Only SerialPortError becomes a
// text here; another exception, such as the waiter's logic_error further down, passes through and
// fails the test. A future gives its result once, so ask once per call.
QString failure_of(std::future<void>& call) {
    try {
        call.get();
    } catch (const SerialPortError& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

QString open_error(const QString& path, int baud = 9600) {
    try {
        open_port(path, baud);
    } catch (const SerialPortError& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(opened)");
}

TEST(SerialPortIo, OpensRawEightNoneOneWithoutFlowControl) {
    test::PtyPair board;
    const auto port = open_port(board.port_path(), 115200);
    ASSERT_TRUE(port->is_open());
    const termios tio = board.line_settings();
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR));
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);
    // With VMIN and VTIME both zero a read returns at once with what is there, so waiting is left
    // to wait_readable().
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B115200));
    EXPECT_EQ(::cfgetispeed(&tio), speed_t(B115200));
}

TEST(SerialPortIo, NonStandardSpeedIsSetExactly) {
    test::PtyPair board;
    const auto port = open_port(board.port_path(), 250000);
    ASSERT_TRUE(port->is_open());
    // BOTHER: the speed is carried as a number, not rounded to a neighbouring constant.
    EXPECT_EQ(board.line_settings().c_cflag & CBAUD, tcflag_t(0010000));
}

TEST(SerialPortIo, OpenFailuresCarryTheSystemsReason) {
    test::TempEnv env;
    test::PtyPair board;
    EXPECT_EQ(open_error(env.path("missing")), "No such file or directory");
    // The device opens without trouble but is no terminal, so the refusal has to come from a check
    // after the opening.
    EXPECT_EQ(open_error("/dev/null"), "Not a serial port");
    EXPECT_EQ(open_error(board.port_path(), 0), "Unsupported baud rate 0");
}

// Two monitors on one port would each see only some of the board's lines: the port is held by one.
TEST(SerialPortIo, APortIsHeldExclusivelyUntilClosed) {
    test::PtyPair board;
    EXPECT_FALSE(board.held_exclusively());
    const auto first = open_port(board.port_path(), 9600);
    EXPECT_TRUE(board.held_exclusively());
    // The lock refuses a second opener even where TIOCEXCL does not (root may pass it).
    EXPECT_EQ(open_error(board.port_path()), "Port in use by another program");
    EXPECT_TRUE(first->is_open());

    first->close();
    EXPECT_FALSE(board.held_exclusively());
    const auto second = open_port(board.port_path(), 9600);
    EXPECT_TRUE(second->is_open());
    EXPECT_TRUE(board.held_exclusively());
}

TEST(SerialPortIo, ReadsWhatArrivesAndWritesWhatIsGiven) {
    test::PtyPair board;
    const auto port = open_port(board.port_path(), 9600);
    // Silence is no error: the wait runs out with false, and a read gives an empty array.
    EXPECT_FALSE(port->wait_readable(20ms));
    EXPECT_EQ(port->bytes_waiting(), 0);
    EXPECT_EQ(port->read(16), QByteArray());

    board.send("ETO begins\r\n");
    ASSERT_TRUE(port->wait_readable(5s));
    QByteArray received;
    // The 12 bytes may come in pieces, so they are gathered over at most 100 waits of 50 ms, about
    // five seconds.
    for (int i = 0; i < 100 && received.size() < 12; ++i) {
        port->wait_readable(50ms);
        received += port->read(port->bytes_waiting());
    }
    EXPECT_EQ(received, "ETO begins\r\n");

    port->write("ok", in(5s));
    port->flush(in(5s));
    EXPECT_TRUE(board.wait_for_polls(1, 5s));
}

TEST(SerialPortIo, DiscardInputDropsReceivedBytes) {
    test::PtyPair board;
    const auto port = open_port(board.port_path(), 9600);
    board.send("stale");
    ASSERT_TRUE(port->wait_readable(5s));
    port->discard_input();
    EXPECT_EQ(port->bytes_waiting(), 0);
    EXPECT_FALSE(port->wait_readable(50ms));
}

TEST(SerialPortIo, HungUpLineFailsWaitsAndWrites) {
    test::PtyPair board;
    const auto port = open_port(board.port_path(), 9600);
    board.hang_up();
    EXPECT_THROW(port->wait_readable(1s), SerialPortError);
    // A write may still be accepted into a buffer, with the failure showing in flush(), so either
    // call may throw.
    EXPECT_THROW(
        {
            port->write("ok", in(5s));
            port->flush(in(5s));
        },
        SerialPortError);
}

// A bare pseudo-terminal whose other side nobody reads: its buffer fills and writes block.
struct UnreadPty : ::testing::Test {
    int master = -1;
    int slave = -1;
    QString name;
    UnreadPty() {
        char path[128] = {};
        EXPECT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
        name = QString::fromLocal8Bit(path);
    }
    // The fixture holds both ends until the test body and its ports are gone, so the terminal
    // survives the close and reopen within a test.
    ~UnreadPty() override {
        ::close(slave);
        ::close(master);
    }
};

TEST_F(UnreadPty, StalledWriteFailsAtItsDeadline) {
    const auto port = open_port(name, 9600);
    // 1 << 20 is 1,048,576 bytes, far more than the terminal buffers with nobody reading, so the
    // write must stall until its 300 ms are over.
    auto writer = std::async(std::launch::async, [&] { port->write(QByteArray(1 << 20, 'x'), in(300ms)); });
    ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(failure_of(writer), "Write timed out");
    EXPECT_TRUE(port->is_open());
}

// Another thread's stop must reach a call that waits on the port: cancel() ends it and keeps the port
// open, close() ends it and releases the port.
TEST_F(UnreadPty, CancelAndCloseEndWaitsAndStalledWritesOfOtherThreads) {
    for (const bool closing : {false, true}) {
        const auto port = open_port(name, 9600);
        // The port is declared before the two futures, whose destructors wait for their threads,
        // so it outlives both calls that use it.
        auto waiter = std::async(std::launch::async, [&] {
            if (port->wait_readable(60s)) {
                throw std::logic_error("nothing was sent");
            }
        });
        auto writer = std::async(std::launch::async, [&] { port->write(QByteArray(1 << 20, 'x'), in(60s)); });
        // Still running after 300 ms, the writer is known to be stuck before the stop arrives.
        // Both calls would last 60 s by themselves, so ending within 5 s is the work of the stop.
        EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
        closing ? port->close() : port->cancel();
        ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
        ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
        const QString expected = closing ? "Port closed" : "Port I/O cancelled";
        EXPECT_EQ(failure_of(waiter), expected);
        EXPECT_EQ(failure_of(writer), expected);
        EXPECT_EQ(port->is_open(), !closing);
        if (closing) {
            EXPECT_THROW(port->read(1), SerialPortError);
            continue;
        }
        // Later waits and writes fail at once; reads go on.
        EXPECT_THROW(port->wait_readable(60s), SerialPortError);
        EXPECT_THROW(port->write("ok", in(60s)), SerialPortError);
        EXPECT_THROW(port->flush(in(60s)), SerialPortError);
        EXPECT_EQ(port->bytes_waiting(), 0);
        EXPECT_NO_THROW(port->read(16));
        port->close();
    }
}

// The same object is opened again: a cancel outlasts the calls it ended, and open() must clear it
// or the write below would fail.
TEST(SerialPortIo, ReopeningLiftsACancel) {
    test::PtyPair board;
    const auto port = open_port(board.port_path(), 9600);
    port->cancel();
    port->close();
    port->open(board.port_path(), 9600);
    port->write("ok", in(5s));
    port->flush(in(5s));
    EXPECT_TRUE(board.wait_for_polls(1, 5s));
}

}  // namespace
}  // namespace orvidane
