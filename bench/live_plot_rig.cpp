/*
 * Plays a simulated cycle through the real controller and pump and counts what comes out. The
 * constructor sets up the data root and waits for the simulator's port before it creates the
 * controller, then wires samples from controller to pump and curves from pump to plot. run()
 * starts the serial link and blocks in an event loop, and the destructor stops the pump, the
 * controller and the simulator in that order.
 */
#include "live_plot_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <stdexcept>

namespace orvidane::bench {

SimulatedCycleRig::SimulatedCycleRig(LivePlotWidget* plot, const QStringList& sim_args) {
    const QString link = dir_.filePath(QStringLiteral("ttyMCU"));
    // Everything the controller keeps lives in the temporary data root.
    qputenv("LOCALAPPDATA", QFile::encodeName(dir_.path()));
    QDir().mkpath(dir_.filePath(QStringLiteral("Orvidane")));
    QFile config(dir_.filePath(QStringLiteral("Orvidane/config.json")));
    if (!config.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the rig's config.json");
    }
    config.write(
        QStringLiteral("{\"com_port\": \"%1\", \"baud_rate\": 115200, \"start_with_windows\": false, "
                       "\"config_version\": 7}")
            .arg(link)
            .toUtf8());
    config.close();

    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(
        QStringLiteral(ORVIDANE_MCU_SIM_EXE),
        QStringList{"--link", link, "--baud", "115200", "--wait-for-poll", "--linger", "5"} + sim_args);
    QElapsedTimer waited;
    waited.start();
    // A fresh QFileInfo is built on each pass because one object caches what it learned about the
    // file. The wait gives up after 10 s, and the check below then throws.
    while (!QFileInfo(link).isSymLink() && waited.elapsed() < 10000) {
        QThread::msleep(20);
    }
    if (!QFileInfo(link).isSymLink()) {
        throw std::runtime_error("the simulator did not publish its port");
    }

    controller_ = std::make_unique<AppController>();
    pump_ = std::make_unique<LiveTelemetryPumpThread>();
    QObject::connect(controller_.get(), &AppController::live_plot_sample, pump_.get(),
                     &LiveTelemetryPumpThread::add_sample);
    QObject::connect(controller_.get(), &AppController::live_plot_sample, pump_.get(),
                     [this] { ++samples_; });
    QObject::connect(controller_.get(), &AppController::live_plot_clear, pump_.get(),
                     &LiveTelemetryPumpThread::clear_buffer);
    // Without a plot the pump still runs, and run() still counts its batches. The queued
    // connection delivers the curves on the plot's own thread, the one allowed to touch a widget.
    if (plot) {
        QObject::connect(pump_.get(), &LiveTelemetryPumpThread::curves_ready, plot,
                         &LivePlotWidget::set_curves, Qt::QueuedConnection);
    }
    pump_->start();
}

SimulatedCycleRig::~SimulatedCycleRig() {
    pump_->stop_pump();
    pump_->wait();
    controller_->shutdown();
    sim_.terminate();
    sim_.waitForFinished(5000);
}

bool SimulatedCycleRig::run(int timeout_ms, const std::function<void()>& on_batch) {
    QEventLoop loop;
    bool ended = false;
    bool running = false;
    // Only a state that follows RUNNING ends the cycle, so states reported before the start are
    // ignored.
    QObject::connect(controller_.get(), &AppController::state_changed, &loop, [&](MachineState state) {
        if (state == MachineState::RUNNING) {
            running = true;
        } else if (running) {
            ended = true;
            loop.quit();
        }
    });
    // Counted where the plot receives them: on this thread, after the queue.
    QObject::connect(
        pump_.get(), &LiveTelemetryPumpThread::curves_ready, &loop,
        [&] {
            ++batches_;
            if (on_batch) {
                on_batch();
            }
        },
        Qt::QueuedConnection);
    // On timeout the loop quits with `ended` still false, which is what the caller gets back.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    controller_->startup_recovery();
    controller_->start_serial();
    loop.exec();
    return ended;
}

}  // namespace orvidane::bench
