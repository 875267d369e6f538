#pragma once

#include <QThread>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvidane {

// Collects the controller's live samples off the GUI thread and hands the plot whole curves: after
// every pass that took samples, and every 75 ms while nothing new arrives.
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
    // Ends the thread body when it reaches this request; messages queued before it are still taken.
    void stop_pump();

signals:
    // Times (s), pressures, temperatures and humidities, equal lengths, in arrival order.
    void curves_ready(const QVector<double>& times, const QVector<double>& pressures,
                      const QVector<double>& temps, const QVector<double>& hums);

protected:
    void run() override;

private:
    struct Sample {
        double t_s;
        double pressure;
        double temp_c;
        double humidity;
    };
    struct Message {
        enum class Kind { ADD, CLEAR, STOP };
        Kind kind;
        Sample sample;
    };

    void put(const Message& message);
    void emit_if(const std::deque<Sample>& buf);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Message> q_;
    bool stop_queued_ = false;
    std::atomic<bool> running_{true};
};

}  // namespace orvidane
