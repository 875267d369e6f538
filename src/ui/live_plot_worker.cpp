/*
 * Gathers live samples in a buffer that only the pump thread touches and sends it out as whole
 * curves. The calls that add samples, gaps and clears only queue messages under the lock; run()
 * takes the queue in one go, applies the messages in order to its local buffer, thins it when it
 * outgrows the limit and has emit_if copy it into the signal's vectors. Stopping is a message too,
 * backed by a flag that cuts the pause short.
 */
#include "ui/live_plot_worker.h"

#include "base/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace orvidane {

namespace {

// Bounds the re-sending of an unchanged buffer to about 13 batches a second.
constexpr std::chrono::milliseconds IDLE_SLEEP{75};

}  // namespace

namespace detail {

// Repeating the sample's time keeps the times in order, so a gap does not make a sorted curve
// unsorted.
PlotSample gap_after(const PlotSample& sample) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {sample.t_s, nan, nan, nan};
}

// A sample lacking only its humidity is not a gap: its pressure and temperature still count.
bool is_gap(const PlotSample& sample) { return std::isnan(sample.pressure) && std::isnan(sample.temp_c); }

namespace {

// The lowest values of each curve at the run's first time and the highest at its last.
void add_run(const std::vector<PlotSample>& samples, std::size_t begin, std::size_t end,
             std::vector<PlotSample>& out) {
    PlotSample low = samples[begin];
    // Starting from the run's two ends gives the points their times: pressures 3, 1, 5, 2 at times
    // 10 to 13 become 1 at 10 and 5 at 13, so peaks survive thinning.
    PlotSample high = samples[end - 1];
    for (std::size_t i = begin; i < end; ++i) {
        const PlotSample& s = samples[i];
        low.pressure = std::min(low.pressure, s.pressure);
        low.temp_c = std::min(low.temp_c, s.temp_c);
        low.humidity = std::min(low.humidity, s.humidity);
        high.pressure = std::max(high.pressure, s.pressure);
        high.temp_c = std::max(high.temp_c, s.temp_c);
        high.humidity = std::max(high.humidity, s.humidity);
    }
    out.push_back(low);
    if (end - begin > 1) {
        out.push_back(high);
    }
}

}  // namespace

void thin_samples(std::vector<PlotSample>& samples, std::size_t max_points) {
    const std::size_t n = samples.size();
    if (n <= max_points || n < 3) {
        return;
    }
    // Halving leaves room for many more samples before the next pass: 8001 samples with a limit of
    // 8000 give 1999 buckets and, without gaps, 4000 points. The floor of 4 keeps at least one
    // bucket to divide by.
    const std::size_t kept = std::max<std::size_t>(max_points / 2, 4);
    // Two points per bucket between the first and the last sample.
    const std::size_t buckets = (kept - 2) / 2;
    const std::size_t inner = n - 2;
    std::vector<PlotSample> out;
    out.reserve(kept);
    out.push_back(samples.front());
    for (std::size_t b = 0; b < buckets; ++b) {
        // Multiplying before dividing makes the buckets adjoin and end just before the last
        // sample: with 7999 inner samples in 1999 buckets, the first two are [1, 5) and [5, 9).
        const std::size_t begin = 1 + inner * b / buckets;
        const std::size_t end = 1 + inner * (b + 1) / buckets;
        if (begin == end) {
            continue;
        }
        // Each run between gaps of the bucket gives its two points, a gap stays between runs.
        std::size_t run = begin;
        while (run < end) {
            if (is_gap(samples[run])) {
                // Checking the output rather than the bucket also joins gaps that meet across a
                // bucket border.
                if (!is_gap(out.back())) {
                    out.push_back(gap_after(out.back()));
                }
                ++run;
                continue;
            }
            std::size_t run_end = run;
            while (run_end < end && !is_gap(samples[run_end])) {
                ++run_end;
            }
            add_run(samples, run, run_end, out);
            run = run_end;
        }
    }
    out.push_back(samples.back());
    samples = std::move(out);
}

}  // namespace detail

LiveTelemetryPumpThread::LiveTelemetryPumpThread(QObject* parent) : QThread(parent) {}

LiveTelemetryPumpThread::~LiveTelemetryPumpThread() {
    stop_pump();
    // The thread uses this object's queue and lock, so it must have ended before they are
    // destroyed.
    wait();
}

void LiveTelemetryPumpThread::add_sample(double t_s, double pressure, double temp_c, double humidity) {
    if (running_) {
        put({Message::Kind::ADD, {t_s, pressure, temp_c, humidity}});
    }
}

void LiveTelemetryPumpThread::clear_buffer() {
    if (running_) {
        put({Message::Kind::CLEAR, {}});
    }
}

void LiveTelemetryPumpThread::add_gap() {
    if (running_) {
        put({Message::Kind::GAP, {}});
    }
}

void LiveTelemetryPumpThread::stop_pump() {
    // Cleared before the message is queued, so that batches still being worked through are no
    // longer emitted.
    running_ = false;
    put({Message::Kind::STOP, {}});
}

void LiveTelemetryPumpThread::put(const Message& message) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        q_.push_back(message);
        if (message.kind == Message::Kind::STOP) {
            stop_queued_ = true;
        }
    }
    wake_.notify_one();
}

void LiveTelemetryPumpThread::run() {
    set_current_thread_name("LivePlotPump");
    std::vector<detail::PlotSample> buf;
    std::deque<Message> taken;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The swap holds the lock only briefly, so callers do not wait while samples are
            // thinned or copied.
            taken.swap(q_);
        }
        const bool took = !taken.empty();
        for (const Message& message : taken) {
            switch (message.kind) {
                case Message::Kind::STOP:
                    return;
                case Message::Kind::CLEAR:
                    buf.clear();
                    break;
                case Message::Kind::ADD:
                    buf.push_back(message.sample);
                    detail::thin_samples(buf, size_t(MAX_POINTS));
                    break;
                case Message::Kind::GAP:
                    // One gap between two samples is enough, and none before the first.
                    if (!buf.empty() && !detail::is_gap(buf.back())) {
                        buf.push_back(detail::gap_after(buf.back()));
                    }
                    break;
            }
        }
        // Must be empty before the next swap, or these messages would return to the queue and be
        // applied twice.
        taken.clear();
        if (!buf.empty()) {
            emit_if(buf);
        }
        if (took) {
            // Messages may have come meanwhile, so the queue is looked at again before any sleep.
            continue;
        }
        // Both waits test their condition under this lock before sleeping, so a message queued
        // since the swap is not missed.
        std::unique_lock<std::mutex> lock(lock_);
        if (buf.empty()) {
            // Nothing to re-send: sleep until the next message, whatever it is.
            wake_.wait(lock, [this] { return !q_.empty(); });
        } else {
            // The pause paces the batches, so new samples wait for its end; a stop does not.
            wake_.wait_for(lock, IDLE_SLEEP, [this] { return stop_queued_; });
        }
    }
}

void LiveTelemetryPumpThread::emit_if(const std::vector<detail::PlotSample>& buf) {
    if (!running_) {
        return;
    }
    const int n = int(buf.size());
    QVector<double> times(n);
    QVector<double> pressures(n);
    QVector<double> temps(n);
    QVector<double> hums(n);
    for (int i = 0; i < n; ++i) {
        const detail::PlotSample& sample = buf[size_t(i)];
        times[i] = sample.t_s;
        pressures[i] = sample.pressure;
        temps[i] = sample.temp_c;
        hums[i] = sample.humidity;
    }
    emit curves_ready(times, pressures, temps, hums);
}

}  // namespace orvidane
