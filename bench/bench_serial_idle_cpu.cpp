// Processor time of an open, silent link: a handshake session on a pseudo-terminal whose board
// never prints, polled at the default 2.0 s, for 10 s. Reported as a share of one core, from the
// process's own resource usage (user + system), so every thread of the session counts.

#include "serial/poll_session.h"
#include "serial/port_opening.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orvidane {
namespace {

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_SilentLinkProcessorTime(benchmark::State& state) {
    const double window_sec = double(state.range(0));
    for (auto _ : state) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::abort();
        }
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);

        SerialHandshakeSession session(open_port(QString::fromLocal8Bit(name), 9600));
        session.start();
        std::atomic<bool> stop{false};
        std::thread loop([&] {
            session.run_continuous_ok(
                "ok", [&] { return bool(stop); }, [](const QString&) {});
        });

        const double cpu_before = process_cpu_seconds();
        const auto begin = std::chrono::steady_clock::now();
        // The board side only drains the polls, in the OS, as a real board costs this process nothing.
        char sink[64];
        while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(window_sec)) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 200) > 0 && ::read(master, sink, sizeof sink) < 0) {
                break;
            }
        }
        const double cpu = process_cpu_seconds() - cpu_before;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

        stop = true;
        session.stop();
        loop.join();
        ::close(master);
        ::close(slave);

        state.SetIterationTime(wall);
        state.counters["cpu_ms"] = cpu * 1000.0;
        state.counters["core_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_SilentLinkProcessorTime)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvidane

BENCHMARK_MAIN();
