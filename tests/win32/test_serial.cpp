/*
 * Drives SerialPort against a live peer and checks both the data and how long each call takes to
 * end. Each test first has the peer set up a fresh terminal in the behaviour it needs, then opens
 * the port on it. Answering peers serve the polls, silent and stalled ones hold waits and writes
 * up until a deadline, a cancel or a close ends them. Failures are compared by their SerialFault,
 * which fault_of takes out of the exception. Where a port has been cancelled or lost, the test
 * ends with a reopened port and one more good poll.
 */
#include "check.h"
#include "peer.h"
#include "serial/serial_port_win32.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace orvidane;
using win32::SerialError;
using win32::SerialFault;
using win32::SerialPort;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The line ending belongs to the answer, since poll_once waits for exactly this many bytes and
// compares them all.
const std::string ANSWER = "# 37  47  -0.450  08/01/2017  21:09:11 #\r\n";

// Cuts off fractions: 199.9 ms counts as 199.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Reads until `size` bytes have come or the bound has passed.
std::string read_bytes(SerialPort& port, std::size_t size, milliseconds bound) {
    std::string got;
    const auto until = Clock::now() + bound;
    // The result can be shorter than `size` when time runs out, and longer when the last read
    // brings more than was missing.
    while (got.size() < size && Clock::now() < until) {
        if (port.wait_readable(milliseconds(50))) {
            char buffer[256];
            got.append(buffer, port.read(buffer, sizeof buffer));
        }
    }
    return got;
}

// Bytes left over from an earlier poll would show up here as a wrong answer.
void poll_once(SerialPort& port) {
    port.write("ok\n", 3, Clock::now() + std::chrono::seconds(5));
    const std::string answer = read_bytes(port, ANSWER.size(), std::chrono::seconds(5));
    CHECK_THAT(answer == ANSWER, "'" << answer << "'");
}

// Only a SerialError is turned into a result; any other exception goes on to the caller.
SerialFault fault_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const SerialError& error) {
        return error.fault();
    }
    // An action that ends normally fails the test, so an expected fault cannot go missing
    // unnoticed.
    wintest::fail(__FILE__, __LINE__, "no SerialError");
}

// Sorts its own copy and needs at least one value; of five it gives the third smallest.
long long median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

WIN_TEST(serial_polls_are_answered_at_115200) {
    wintest::Peer peer;
    peer.fresh_answering();
    SerialPort port;
    port.open(wintest::Peer::port(), 115200);
    CHECK(port.is_open());
    for (int i = 0; i < 20; ++i) {
        poll_once(port);
    }
    port.flush(Clock::now() + std::chrono::seconds(5));
    CHECK(port.bytes_waiting() == 0);
    port.close();
    CHECK(!port.is_open());
    // A second close must be accepted quietly, and the port then reports not_open.
    port.close();
    CHECK(fault_of([&] { port.bytes_waiting(); }) == SerialFault::not_open);
}

WIN_TEST(serial_waits_end_at_their_deadline) {
    wintest::Peer peer;
    peer.fresh_silent();
    SerialPort port;
    port.open(wintest::Peer::port(), 115200);
    std::vector<long long> overshoot;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        CHECK(!port.wait_readable(milliseconds(200)));
        const long long took = ms_since(start);
        // The lower bound leaves 5 ms for timer granularity and for the fraction that ms_since
        // cuts off.
        CHECK_THAT(took >= 195 && took < 2000, took << " ms");
        overshoot.push_back(took - 200);
    }
    // The median, so that one busy moment of the machine does not decide.
    CHECK_THAT(median(overshoot) <= 50, median(overshoot) << " ms late");
}

WIN_TEST(serial_writes_into_a_stalled_peer_end_at_the_deadline_or_on_cancel) {
    wintest::Peer peer;
    peer.fresh_stalled();
    SerialPort port;
    port.open(wintest::Peer::port(), 115200);
    // 1 MiB, far more than the terminal's buffer takes, so that the write has to stall.
    const std::string block(1 << 20, 'x');

    auto start = Clock::now();
    CHECK(fault_of([&] { port.write(block.data(), block.size(), Clock::now() + milliseconds(300)); }) ==
          SerialFault::timed_out);
    CHECK_THAT(ms_since(start) >= 295 && ms_since(start) < 2000, ms_since(start) << " ms");

    // A write without a deadline ends when another thread cancels it.
    auto writer = std::async(std::launch::async, [&] {
        return fault_of([&] { port.write(block.data(), block.size(), SerialPort::Deadline::max()); });
    });
    // The writer must still be blocked here, or cancel() would be tried on a write that had
    // already ended.
    CHECK(writer.wait_for(milliseconds(500)) == std::future_status::timeout);
    // Restarted just before cancel(), so that the 500 ms spent watching the writer do not count.
    start = Clock::now();
    port.cancel();
    CHECK(writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    const long long took = ms_since(start);
    CHECK(writer.get() == SerialFault::cancelled);
    CHECK_THAT(took <= 200, took << " ms from cancel() to the end of the write");
    // Cancelled stays cancelled until the port is opened again.
    CHECK(fault_of([&] { port.write("ok\n", 3, Clock::now() + milliseconds(100)); }) ==
          SerialFault::cancelled);
    CHECK(fault_of([&] { port.wait_readable(milliseconds(100)); }) == SerialFault::cancelled);
    start = Clock::now();
    port.close();
    CHECK_THAT(ms_since(start) < 1000, ms_since(start) << " ms to close");

    // The stalled terminal is replaced before the port opens again, since a poll needs a peer that
    // reads and answers.
    peer.fresh_answering();
    port.open(wintest::Peer::port(), 115200);
    poll_once(port);
}

WIN_TEST(serial_close_ends_a_wait_on_another_thread) {
    wintest::Peer peer;
    peer.fresh_silent();
    SerialPort port;
    port.open(wintest::Peer::port(), 115200);
    auto waiter = std::async(std::launch::async, [&] {
        return fault_of([&] {
            // A wait that merely times out returns false and starts again, so only an exception
            // ends this loop.
            while (!port.wait_readable(std::chrono::seconds(30))) {
            }
        });
    });
    CHECK(waiter.wait_for(milliseconds(300)) == std::future_status::timeout);
    port.close();
    CHECK(waiter.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    const SerialFault fault = waiter.get();
    // Either fault is right: close() may meet the thread inside a wait or between two of them.
    CHECK(fault == SerialFault::cancelled || fault == SerialFault::not_open);
}

WIN_TEST(serial_hang_up_is_a_lost_device_and_the_port_opens_again) {
    wintest::Peer peer;
    peer.fresh_answering();
    SerialPort port;
    port.open(wintest::Peer::port(), 115200);
    poll_once(port);
    peer.hang_up();

    // The pump's loop: short waits, each either data or a timeout, until the loss is reported.
    int quick_wakeups = 0;
    // Any value but `lost` will do as a start: if the loop runs its full 10 s without an
    // exception, the check below fails.
    SerialFault fault = SerialFault::system;
    const auto start = Clock::now();
    try {
        while (ms_since(start) < 10000) {
            const auto round = Clock::now();
            if (port.wait_readable(milliseconds(50))) {
                char buffer[64];
                port.read(buffer, sizeof buffer);
            }
            // A wait without data should take about 50 ms, so a round under 40 ms ended early.
            // Rounds that read data are counted too, which the limit of 20 leaves room for.
            quick_wakeups += ms_since(round) < 40 ? 1 : 0;
        }
    } catch (const SerialError& error) {
        fault = error.fault();
    }
    CHECK_THAT(fault == SerialFault::lost, "after " << ms_since(start) << " ms, fault " << int(fault));
    CHECK_THAT(quick_wakeups < 20, quick_wakeups << " wake-ups without data: a spin");
    port.close();

    // The adapter is gone: opening fails with the system's reason, then succeeds once it is back.
    CHECK(fault_of([&] { port.open(wintest::Peer::port(), 115200); }) == SerialFault::system);
    peer.fresh_answering();
    port.open(wintest::Peer::port(), 115200);
    poll_once(port);
}
