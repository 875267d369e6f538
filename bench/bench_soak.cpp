// Soak: a 24-hour cycle (43,200 telemetry rows at 2 s) from the board simulator through a
// pseudo-terminal into orvidane-headless at full speed, as whole processes. Figures per run:
//   lines_per_s     lines from the begin marker to the completion, per second of wall time
//   rows_lost       telemetry rows the board sent minus DATA rows in the cycle file (must be 0)
//   peak_rss_MiB    the monitor's peak resident memory (VmHWM)
//   rss_growth_KiB  its resident memory at the end of the cycle's last hour minus that at the end
//                   of its first hour (hours of board time, mapped onto the wall time of the rows;
//                   the report built after the last row is not part of it)
//   ack_timeouts    polls the board waited for in vain (must be 0)

#include "settings/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <vector>

namespace {

constexpr int ROWS = 43200;
constexpr int HOURS = 24;

struct RssSample {
    double at;  // seconds since the monitor started
    long kib;
};

long status_kib(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

int count_data_rows(const QString& cycles_dir) {
    int rows = 0;
    for (const QFileInfo& file :
         QDir(cycles_dir).entryInfoList({QStringLiteral("cycle_*.csv")}, QDir::Files)) {
        QFile csv(file.filePath());
        if (csv.open(QIODevice::ReadOnly)) {
            rows += int(csv.readAll().count("\r\nDATA,"));
        }
    }
    return rows;
}

void BM_soak_24h_cycle(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        qputenv("LOCALAPPDATA", dir.path().toUtf8());
        const QString link = dir.filePath(QStringLiteral("ttyMCU"));
        orvidane::AppConfig cfg;
        cfg.com_port = link;
        cfg.baud_rate = 115200;
        orvidane::save_config(cfg);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), dir.path());

        QProcess sim;
        sim.setProgram(QStringLiteral(ORVIDANE_MCU_SIM_EXE));
        sim.setArguments({"--link", link, "--baud", "115200", "--scenario", "complete", "--rows",
                          QString::number(ROWS), "--speed", "1000000000", "--wait-for-poll", "--linger",
                          "5"});
        sim.start();
        QElapsedTimer wait_link;
        wait_link.start();
        while (!QFileInfo(link).isSymLink() && wait_link.elapsed() < 10000) {
            QThread::msleep(10);
        }

        QProcess monitor;
        monitor.setProcessEnvironment(environment);
        monitor.setProgram(QStringLiteral(ORVIDANE_HEADLESS_EXE));
        monitor.start();
        monitor.waitForStarted();
        QElapsedTimer clock;
        clock.start();

        std::vector<RssSample> samples;
        QByteArray output;
        double begin_at = -1;
        double rows_end_at = -1;  // the cycle file finalized: every row has been handled
        double end_at = -1;
        while (end_at < 0 && clock.elapsed() < 600000 && monitor.state() == QProcess::Running) {
            monitor.waitForReadyRead(20);
            output += monitor.readAllStandardOutput();
            const double now = clock.nsecsElapsed() / 1e9;
            if (begin_at < 0 && output.contains("New cycle started")) {
                begin_at = now;
            }
            if (rows_end_at < 0 && output.contains("Cycle ended; data finalized")) {
                rows_end_at = now;
            }
            if (output.contains("Cycle complete — report PDF saved.")) {
                end_at = now;
            }
            if (rows_end_at < 0) {
                samples.push_back({now, status_kib(monitor.processId(), "VmRSS:")});
            }
        }
        const long peak_kib = status_kib(monitor.processId(), "VmHWM:");
        ::kill(pid_t(monitor.processId()), SIGTERM);
        monitor.waitForFinished(30000);
        ::kill(pid_t(sim.processId()), SIGTERM);
        sim.waitForFinished(30000);
        if (end_at < 0 || begin_at < 0 || rows_end_at < 0) {
            state.SkipWithError("the cycle did not complete");
            break;
        }

        const QRegularExpressionMatch summary =
            QRegularExpression(QStringLiteral(R"(lines_sent=(\d+) polls_received=\d+ ack_timeouts=(\d+))"))
                .match(QString::fromUtf8(sim.readAllStandardOutput()));
        const int lines_sent = summary.captured(1).toInt();
        const double seconds = end_at - begin_at;
        const double first_hour_end = begin_at + (rows_end_at - begin_at) / HOURS;
        long first_hour_kib = -1;
        for (const RssSample& sample : samples) {
            if (sample.at <= first_hour_end) {
                first_hour_kib = sample.kib;
            }
        }
        const long last_hour_kib = samples.empty() ? -1 : samples.back().kib;

        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = lines_sent / seconds;
        state.counters["rows_lost"] = ROWS - count_data_rows(dir.filePath(QStringLiteral("Orvidane/cycles")));
        state.counters["peak_rss_MiB"] = peak_kib / 1024.0;
        state.counters["rss_growth_KiB"] = double(last_hour_kib - first_hour_kib);
        state.counters["ack_timeouts"] = summary.captured(2).toInt();
    }
}
BENCHMARK(BM_soak_24h_cycle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
