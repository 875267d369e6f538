#pragma once

#include "monitor/controller.h"
#include "ui/live_plot_widget.h"
#include "ui/live_plot_worker.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace orvidane::bench {

// The live plot as the window wires it: orvidane-mcu-sim on a pseudo-terminal, the real controller
// (settings and records in a temporary data root), the pump and, when given, the plot.
class SimulatedCycleRig {
public:
    // sim_args: the simulator's cycle options (--scenario, --duration, --speed ...).
    SimulatedCycleRig(LivePlotWidget* plot, const QStringList& sim_args);
    ~SimulatedCycleRig();

    // Starts the link and runs the event loop until the cycle has ended or timeout_ms has passed;
    // true when it ended. `on_batch` is called after each batch the plot received.
    bool run(int timeout_ms, const std::function<void()>& on_batch = {});

    int samples() const { return samples_; }
    int batches() const { return batches_; }

private:
    QTemporaryDir dir_;
    QProcess sim_;
    std::unique_ptr<AppController> controller_;
    std::unique_ptr<LiveTelemetryPumpThread> pump_;
    int samples_ = 0;
    int batches_ = 0;
};

}  // namespace orvidane::bench
