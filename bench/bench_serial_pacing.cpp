// The pacing round trip over a pseudo-terminal: lines per second through one handshake session and
// the time from a frame's last byte arriving to the next poll leaving.
//
// BM_PacingAgainstSimulator runs orvidane-mcu-sim at a speed where it prints each line the moment
// its poll arrives, and times inside this process (the read that brought the bytes to the write of
// the poll). BM_PacingRoundTrip answers polls from a peer thread on the master side and times from
// the peer's write of a line to its read of the next poll, so the pseudo-terminal is included.

#include "serial/poll_session.h"
#include "serial/port_opening.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

// Paces a board through one handshake session over a pseudo-terminal and turns per-line time
// samples into throughput and percentile counters. Each benchmark opens a port, starts a session
// on it and hands it to run_until_cycle_complete, which returns once the completion line has been
// handed on. The samples come either from a wrapper around the port, filled as the session reads
// and writes, or from a board thread on the master side. In both cases they are collected only
// after the session has been stopped.
extern char** environ;

namespace orvidane {
namespace {

using Clock = std::chrono::steady_clock;

// Takes its own copy to sort, so the caller's samples keep their order. The index is p times the
// count, cut to a whole number: 5000 samples at 0.99 give index 4950. At p = 1.0 it would be 5000,
// one past the end, hence the clamp to 4999. An empty set gives 0 and never reaches size() - 1,
// which would wrap.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Times every poll write against the read that came before it.
class TimedPort final : public SerialPortIo {
public:
    explicit TimedPort(std::unique_ptr<SerialPortIo> port) : port_(std::move(port)) {}
    void open(const QString& name, int baud) override { port_->open(name, baud); }
    bool is_open() const override { return port_->is_open(); }
    qint64 bytes_waiting() override { return port_->bytes_waiting(); }
    QByteArray read(qint64 max) override {
        QByteArray data = port_->read(max);
        // An empty read leaves the stamp alone. When a frame arrives in several reads, each one
        // moves the stamp, so the latency counts from the last piece.
        if (!data.isEmpty()) {
            std::lock_guard guard(lock_);
            last_read_ = Clock::now();
        }
        return data;
    }
    void write(const QByteArray& bytes, Deadline deadline) override {
        {
            std::lock_guard guard(lock_);
            // A write with no new data since the previous one, such as the first poll of a
            // session, adds no sample.
            if (last_read_) {
                latencies_us_.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - *last_read_).count());
                // Clearing the stamp pairs each read with at most one write.
                last_read_.reset();
            }
        }
        // Forwarded after the lock is released, so a slow write does not hold up read(), and after
        // the sample is taken, so the write's own duration is not in it.
        port_->write(bytes, deadline);
    }
    void flush(Deadline deadline) override { port_->flush(deadline); }
    void discard_input() override { port_->discard_input(); }
    bool wait_readable(std::chrono::milliseconds timeout) override { return port_->wait_readable(timeout); }
    void cancel() override { port_->cancel(); }
    void close() override { port_->close(); }

    std::vector<double> latencies_us() {
        std::lock_guard guard(lock_);
        return latencies_us_;
    }

private:
    std::unique_ptr<SerialPortIo> port_;
    // Guards last_read_ and latencies_us_ only; calls to port_ are made without it.
    std::mutex lock_;
    std::optional<Clock::time_point> last_read_;
    std::vector<double> latencies_us_;
};

// Paces the board until its cycle-complete line: the lines handed on and the seconds it took.
std::pair<int64_t, double> run_until_cycle_complete(SerialHandshakeSession& session) {
    int64_t lines = 0;
    bool complete = false;
    const auto begin = Clock::now();
    // The stop predicate turns true only when a frame containing the completion text is handed on,
    // so the peer has to send one. That frame is included in the line count.
    session.run_continuous_ok(
        "ok", [&] { return complete; },
        [&](const QString& frame) {
            ++lines;
            complete = frame.contains(QLatin1String("STATE7_CYCLE_COMPLETE"));
        },
        2.0);
    return {lines, std::chrono::duration<double>(Clock::now() - begin).count()};
}

void BM_PacingAgainstSimulator(benchmark::State& state) {
    const int rows = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        // The argument list below holds bare pointers into link and rows_text, so both must stay
        // alive and unchanged until the spawn.
        const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral("board")));
        const QByteArray rows_text = QByteArray::number(rows);
        std::vector<const char*> argv = {ORVIDANE_MCU_SIM,
                                         "--link",
                                         link.constData(),
                                         "--scenario",
                                         "complete",
                                         "--rows",
                                         rows_text.constData(),
                                         "--speed",
                                         "1000000000",
                                         "--wait-for-poll",
                                         "--start",
                                         "2017-01-08T21:00:00",
                                         nullptr};
        pid_t sim = -1;
        // posix_spawn returns an error number instead of -1, so anything but 0 is a failure.
        if (::posix_spawn(&sim, ORVIDANE_MCU_SIM, nullptr, nullptr, const_cast<char**>(argv.data()),
                          environ) != 0) {
            state.SkipWithError("cannot start orvidane-mcu-sim");
            return;
        }
        // Waits for the simulator to create its link, at most 500 times 10 ms, about 5 s.
        for (int i = 0; i < 500 && !QFileInfo::exists(QString::fromLocal8Bit(link)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Borrowed pointer: ownership of the wrapper leaves with the factory's return value.
        // Reading the samples later relies on port keeping the wrapper alive, even after close().
        TimedPort* timed = nullptr;
        auto port = open_port(QString::fromLocal8Bit(link), 115200, [&timed] {
            auto wrapped = std::make_unique<TimedPort>(make_serial_port_io());
            timed = wrapped.get();
            return wrapped;
        });
        SerialHandshakeSession session(port);
        session.start();
        const auto [lines, seconds] = run_until_cycle_complete(session);
        session.stop();
        // The port is closed before the simulator is told to end, and waitpid then reaps the child
        // so that no zombie stays behind.
        port->close();
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);

        const std::vector<double> latencies = timed->latencies_us();
        // Only the pacing time is reported; starting the simulator and waiting for its link are
        // left out.
        state.SetIterationTime(seconds);
        state.counters["lines"] = double(lines);
        state.counters["lines_per_s"] = double(lines) / seconds;
        state.counters["p50_us"] = percentile(latencies, 0.50);
        state.counters["p99_us"] = percentile(latencies, 0.99);
    }
}
BENCHMARK(BM_PacingAgainstSimulator)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A board that answers every poll at once with the next line, and notes when it wrote each line and
// when the poll that followed came in.
class InstantBoard {
public:
    explicit InstantBoard(int lines) : lines_(lines) {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            std::abort();
        }
        // Raw mode keeps the terminal from echoing the board's lines back to the master, where
        // they would be read as input, and from translating their carriage returns.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        path_ = QString::fromLocal8Bit(name);
        // Started last, because run() uses the master descriptor at once.
        thread_ = std::thread([this] { run(); });
    }
    ~InstantBoard() {
        // The thread must be joined before the descriptors it polls are closed.
        finish();
        ::close(master_);
        ::close(slave_);
    }
    QString path() const { return path_; }
    // Stops answering; the round trips measured.
    std::vector<double> finish() {
        done_ = true;
        // Makes a second call harmless, as when the destructor follows an explicit finish(). After
        // the join nothing else touches the samples, so they need no lock.
        if (thread_.joinable()) {
            thread_.join();
        }
        return round_trips_us_;
    }

private:
    void run() {
        int sent = 0;
        QByteArray received;
        bool awaiting_poll = false;
        Clock::time_point written;
        while (!done_) {
            pollfd fd{master_, POLLIN, 0};
            // The 50 ms limit lets the loop notice done_ while no poll arrives.
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            char bytes[256];
            const ssize_t got = ::read(master_, bytes, sizeof bytes);
            if (got <= 0) {
                return;
            }
            // Bytes accumulate because a poll may be split over two reads, "o" and then "k".
            received.append(bytes, int(got));
            while (received.contains("ok")) {
                // Drops everything up to and including the poll: for "\r\nok" the index is 2, so 4
                // bytes go.
                received.remove(0, received.indexOf("ok") + 2);
                if (awaiting_poll) {
                    round_trips_us_.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - written).count());
                }
                // With lines_ = 5000, sent values 0 to 4998 pick the telemetry row and 4999 the
                // completion line.
                const QByteArray line = sent + 1 < lines_ ? "# 37  47  -0.450  08/01/2017  21:09:11 #\r\n"
                                                          : "STATE7_CYCLE_COMPLETE\r\n";
                // Once all lines are out nothing more is written. The next poll still closes the
                // last round trip, and later ones add no sample.
                if (sent < lines_ && ::write(master_, line.constData(), size_t(line.size())) == line.size()) {
                    written = Clock::now();
                    awaiting_poll = true;
                    ++sent;
                } else {
                    awaiting_poll = false;
                }
            }
        }
    }

    int lines_;
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::atomic<bool> done_{false};
    std::vector<double> round_trips_us_;
    std::thread thread_;
};

void BM_PacingRoundTrip(benchmark::State& state) {
    const int lines_wanted = int(state.range(0));
    for (auto _ : state) {
        std::vector<double> round_trips;
        double seconds = 0;
        int64_t lines = 0;
        {
            // Declared before the session so that it is destroyed after it, with the terminal
            // still open while the session shuts down.
            InstantBoard board(lines_wanted);
            SerialHandshakeSession session(open_port(board.path(), 115200));
            session.start();
            std::tie(lines, seconds) = run_until_cycle_complete(session);
            session.write_ok("ok");  // closes the last round trip
            // Gives the board thread time to read that last poll before finish() ends its loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            session.stop();
            round_trips = board.finish();
        }
        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = double(lines) / seconds;
        state.counters["p50_us"] = percentile(round_trips, 0.50);
        state.counters["p99_us"] = percentile(round_trips, 0.99);
    }
}
// A single iteration, since each pass overwrites the counters instead of adding to them.
BENCHMARK(BM_PacingRoundTrip)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvidane

BENCHMARK_MAIN();
