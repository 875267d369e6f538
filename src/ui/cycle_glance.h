#pragma once

#include "device/device_line.h"
#include "monitor/controller.h"
#include "records/cycle_file_reader.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;

namespace orvidane {

// The cycle at a glance: the phase the board is in, the time since the cycle began, the latest
// pressure, temperature and humidity and, once the cycle has ended, how it ended, until the next
// cycle begins. While the cycle's link is lost it says since when, and the readings shown are
// marked as the last ones received. Everything comes from the controller's signals.
class CycleGlance : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` times the elapsed display; the steady clock when empty.
    explicit CycleGlance(QWidget* parent = nullptr, Clock clock = {});

    void watch(const AppController& controller);

private:
    void on_cycle_started();
    void on_phase(const DeviceLine& line);
    void on_sample(double seconds, double pressure, double temperature, double humidity);
    void on_cycle_ended(CycleResult result);
    void on_link_lost(const QDateTime& no_data_since);
    void on_link_back();
    void show_elapsed();
    void mark_readings_stale(bool stale);
    void show_readings(const QString& pressure, const QString& temperature, const QString& humidity);
    void show_result(const QString& words, const char* colour, const char* background);

    Clock clock_;
    // While a cycle runs: when it began; the time since its begin at the last sample (the board's
    // clock where its rows carry it) and when that sample came.
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::optional<double> sample_elapsed_;
    std::chrono::steady_clock::time_point sample_at_;
    // The link is lost: the time stands at the last sample's.
    bool link_lost_ = false;
    QTimer tick_;
    QLabel* result_ = nullptr;
    QLabel* phase_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QLabel* pressure_ = nullptr;
    QLabel* temperature_ = nullptr;
    QLabel* humidity_ = nullptr;
};

}  // namespace orvidane
