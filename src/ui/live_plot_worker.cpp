#include "ui/live_plot_worker.h"

#include "base/thread_name.h"

#include <chrono>

namespace orvidane {

namespace {

// Bounds the re-sending of an unchanged buffer to about 13 batches a second.
constexpr std::chrono::milliseconds IDLE_SLEEP{75};

}  // namespace

LiveTelemetryPumpThread::LiveTelemetryPumpThread(QObject* parent) : QThread(parent) {}

LiveTelemetryPumpThread::~LiveTelemetryPumpThread() {
    stop_pump();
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

void LiveTelemetryPumpThread::stop_pump() {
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
    std::deque<Sample> buf;
    std::deque<Message> taken;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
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
                    if (buf.size() > size_t(MAX_POINTS)) {
                        buf.pop_front();
                    }
                    break;
            }
        }
        taken.clear();
        if (!buf.empty()) {
            emit_if(buf);
        }
        if (took) {
            continue;
        }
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

void LiveTelemetryPumpThread::emit_if(const std::deque<Sample>& buf) {
    if (!running_) {
        return;
    }
    const int n = int(buf.size());
    QVector<double> times(n);
    QVector<double> pressures(n);
    QVector<double> temps(n);
    QVector<double> hums(n);
    for (int i = 0; i < n; ++i) {
        const Sample& sample = buf[size_t(i)];
        times[i] = sample.t_s;
        pressures[i] = sample.pressure;
        temps[i] = sample.temp_c;
        hums[i] = sample.humidity;
    }
    emit curves_ready(times, pressures, temps, hums);
}

}  // namespace orvidane
