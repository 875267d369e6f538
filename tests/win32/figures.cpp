// Figures of the Win32 serial core under Wine (run by ./dev.sh winbench, not a test):
//   poll round trip over the COM mapping, p50 and p99 of 1000 lines;
//   processor time of the process while a port is open and silent and a pump waits on it, 10 s.
#include "peer.h"
#include "serial/serial_port_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace orvidane;
using Clock = std::chrono::steady_clock;

namespace {

// Sums kernel and user time over all threads of the process, so the pump thread counts as well as
// main.
double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto value = [](const FILETIME& t) {
        // FILETIME holds 100 ns units in two 32-bit halves, and 1e7 of them make a second: a high
        // half of 0 and a low half of 25,000,000 give 2.5 s.
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
    };
    return value(kernel) + value(user);
}

}  // namespace

int main() {
    wintest::Peer peer;
    peer.fresh_answering();
    win32::SerialPort port;
    port.open(wintest::Peer::port(), 115200);
    const std::string answer_end = "#\r\n";
    std::vector<double> round_trips;
    for (int i = 0; i < 1000; ++i) {
        const auto start = Clock::now();
        port.write("ok\n", 3, start + std::chrono::seconds(5));
        std::string line;
        // The size is tested first because a line shorter than the ending would make the
        // subtraction wrap around and compare() throw.
        while (line.size() < answer_end.size() ||
               line.compare(line.size() - answer_end.size(), answer_end.size(), answer_end) != 0) {
            if (port.wait_readable(std::chrono::milliseconds(50))) {
                char buffer[256];
                line.append(buffer, port.read(buffer, sizeof buffer));
            }
        }
        round_trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Sorted, index 500 is the median and index 990 leaves only nine slower round trips above it.
    std::sort(round_trips.begin(), round_trips.end());
    std::printf("poll round trip over COM50 (1000 lines): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                round_trips[500], round_trips[990], round_trips.back());
    port.close();

    peer.fresh_silent();
    port.open(wintest::Peer::port(), 115200);
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop) {
            port.wait_readable(std::chrono::milliseconds(50));
        }
    });
    // Taken after the polling phase, so that the difference holds only the silent wait.
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    // The pump is stopped and joined before the port closes: closing under a wait makes it throw,
    // and an exception leaving the thread would end the program.
    stop = true;
    pump.join();
    port.close();
    std::printf("open silent port with a waiting pump: %.3f s processor time in %.1f s (%.2f %% of a core)\n",
                cpu, wall, 100.0 * cpu / wall);
    return 0;
}
