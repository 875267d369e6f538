#pragma once

#include "ui/live_plot_worker_p.h"

#include <QThread>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace orvidane {

// Collects the controller's live samples off the GUI thread and hands the plot whole curves: after
// every pass that took samples, and every 75 ms while nothing new arrives. Beyond MAX_POINTS the
// older samples are thinned rather than dropped, so that the whole cycle stays in view.
class LiveTelemetryPumpThread : public QThread {
    Q_OBJECT

public:
    static constexpr int MAX_POINTS = 8000;

    explicit LiveTelemetryPumpThread(QObject* parent = nullptr);
    // Stops and joins the thread when it still runs.
    ~LiveTelemetryPumpThread() override;

    // GUI thread. Ignored once stop_pump has been called.
    void add_sample(double t_s, double pressure, double temp_c, double humidity);
    void clear_buffer();
    // No line is drawn from the last sample to the next one.
    void add_gap();
    // Ends the thread body when it reaches this request; messages queued before it are still taken.
    void stop_pump();

signals:
    // Times (s), pressures, temperatures and humidities, equal lengths, in arrival order; a gap is
    // a point whose three values are NaN, at the time of the sample before it.
    void curves_ready(const QVector<double>& times, const QVector<double>& pressures,
                      const QVector<double>& temps, const QVector<double>& hums);

protected:
    void run() override;

private:
    struct Message {
        enum class Kind { ADD, GAP, CLEAR, STOP };
        Kind kind;
        detail::PlotSample sample;
    };

    void put(const Message& message);
    void emit_if(const std::vector<detail::PlotSample>& buf);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Message> q_;
    bool stop_queued_ = false;
    std::atomic<bool> running_{true};
};

}  // namespace orvidane
