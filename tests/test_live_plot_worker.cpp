/*
 * Checks the thread that gathers telemetry samples and sends them as whole curves to the plot.
 * Samples, clears and the stop are issued from the test's thread, and curves_ready comes back
 * through queued connections. Received batches therefore show up once the test's event loop runs,
 * either inside a QTRY wait or in finish(). The tests cover the size limit, clearing, resending
 * while idle and stopping.
 */
#include "ui/live_plot_widget.h"
#include "ui/live_plot_worker.h"

#include <QTest>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// The fields stand in the order of the signal's arguments, because BatchRecorder fills them by
// position.
struct Batch {
    QVector<double> times, pressures, temps, hums;
};

// Collects the batches on the test's thread, as the window's plot receives them.
class BatchRecorder : public QObject {
public:
    explicit BatchRecorder(LiveTelemetryPumpThread& pump) {
        // With a queued connection and this as context, the lambda runs on the recorder's thread,
        // so batches needs no lock.
        connect(
            &pump, &LiveTelemetryPumpThread::curves_ready, this,
            [this](const QVector<double>& t, const QVector<double>& p, const QVector<double>& c,
                   const QVector<double>& h) {
                batches.append({t, p, c, h});
            },
            Qt::QueuedConnection);
    }
    QList<Batch> batches;
};

// An upper limit and not a delay: the waits end as soon as their condition holds.
constexpr int WAIT_MS = 20000;

// Ends the pump and delivers every batch it sent.
void finish(LiveTelemetryPumpThread& pump) {
    pump.stop_pump();
    ASSERT_TRUE(pump.wait(WAIT_MS));
    QCoreApplication::processEvents();
}

TEST(LiveTelemetryPump, KeepsTheNewest8000SamplesAndThePlotFollowsTheOldest) {
    LiveTelemetryPumpThread pump;
    LivePlotWidget plot;
    QObject::connect(&pump, &LiveTelemetryPumpThread::curves_ready, &plot, &LivePlotWidget::set_curves,
                     Qt::QueuedConnection);
    BatchRecorder recorder(pump);
    // Queued before the start, so one pass takes all 8001.
    for (int i = 0; i <= LiveTelemetryPumpThread::MAX_POINTS; ++i) {
        pump.add_sample(i * 3.6, 55.0, 37.0, i % 100);
    }
    pump.start();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.batches.isEmpty(), WAIT_MS);
    finish(pump);

    const Batch& first = recorder.batches.first();
    ASSERT_EQ(first.times.size(), 8000);
    EXPECT_EQ(first.times.first(), 3.6);
    EXPECT_EQ(first.times.last(), 8000 * 3.6);
    EXPECT_EQ(first.pressures.size(), 8000);
    EXPECT_EQ(first.temps.size(), 8000);
    EXPECT_EQ(first.hums.first(), 1.0);
    EXPECT_EQ(first.hums.last(), 0.0);
    // Hours 0.001 .. 8: the margin is 5 % of the span held, not of the span since the start.
    const double margin = 0.05 * (8.0 - 0.001);
    // The axis is in hours: 3.6 s is 0.001 and 28800 s is 8. The margin is 0.39995, giving a range
    // from -0.39895 to 8.39995.
    EXPECT_DOUBLE_EQ(plot.gl->xAxis->range().lower, 0.001 - margin);
    EXPECT_DOUBLE_EQ(plot.gl->xAxis->range().upper, 8.0 + margin);
}

TEST(LiveTelemetryPump, AClearLeavesOnlyTheSamplesAddedAfterItInThePass) {
    LiveTelemetryPumpThread pump;
    BatchRecorder recorder(pump);
    pump.add_sample(0, 1, 2, 3);
    pump.add_sample(2, 1, 2, 3);
    pump.clear_buffer();
    pump.add_sample(10, 60, 40, 50);
    pump.add_sample(12, 61, 41, 51);
    pump.start();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.batches.isEmpty(), WAIT_MS);
    finish(pump);

    // Checks every batch, since the pump may have sent the buffer more than once before it
    // stopped.
    for (const Batch& batch : recorder.batches) {
        EXPECT_EQ(batch.times, QVector<double>({10, 12}));
        EXPECT_EQ(batch.pressures, QVector<double>({60, 61}));
        EXPECT_EQ(batch.temps, QVector<double>({40, 41}));
        EXPECT_EQ(batch.hums, QVector<double>({50, 51}));
    }
}

TEST(LiveTelemetryPump, ResendsWhileIdleAndAClearWithoutLaterSamplesLeavesThePlotAsItWas) {
    LiveTelemetryPumpThread pump;
    LivePlotWidget plot;
    QObject::connect(&pump, &LiveTelemetryPumpThread::curves_ready, &plot, &LivePlotWidget::set_curves,
                     Qt::QueuedConnection);
    BatchRecorder recorder(pump);
    pump.start();
    pump.add_sample(3600, 55, 37, 47);
    // The unchanged buffer keeps coming while nothing new arrives.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.batches.size() >= 3, WAIT_MS);
    // Whether or not the pump takes the clear before it stops, no empty batch may arrive and wipe
    // the plot.
    pump.clear_buffer();
    finish(pump);

    for (const Batch& batch : recorder.batches) {
        EXPECT_EQ(batch.times, QVector<double>({3600}));
    }
    ASSERT_EQ(plot.gl->graph(0)->data()->size(), 1);
    EXPECT_EQ(plot.gl->graph(0)->data()->at(0)->value, 55.0);
    // A single sample at 1 hour has no span, so 5 % of it would be zero; the expected lower end is
    // 0.01 hours below the point.
    EXPECT_DOUBLE_EQ(plot.gl->xAxis->range().lower, 0.99);
}

TEST(LiveTelemetryPump, AfterStopAddsAndClearsDoNothingAndTheThreadEnds) {
    LiveTelemetryPumpThread pump;
    BatchRecorder recorder(pump);
    pump.add_sample(1, 2, 3, 4);
    // The stop comes before start() and must still hold once the thread runs, or wait() would time
    // out.
    pump.stop_pump();
    pump.add_sample(5, 6, 7, 8);
    pump.clear_buffer();
    pump.start();
    ASSERT_TRUE(pump.wait(WAIT_MS));
    // Delivers anything still queued, so that a wrongly sent batch would be seen.
    QCoreApplication::processEvents();
    // The add before the stop was taken, but a stopped pump sends nothing.
    EXPECT_TRUE(recorder.batches.isEmpty());
}

TEST(LiveTelemetryPump, StopEndsAWaitingPumpWithOrWithoutSamples) {
    // Without a sample the pump has nothing to send and the stop must still end it; with one, the
    // stop comes after a first batch, while the pump is resending.
    for (const bool with_sample : {false, true}) {
        LiveTelemetryPumpThread pump;
        BatchRecorder recorder(pump);
        pump.start();
        if (with_sample) {
            pump.add_sample(1, 2, 3, 4);
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.batches.isEmpty(), WAIT_MS);
        }
        pump.stop_pump();
        EXPECT_TRUE(pump.wait(WAIT_MS)) << "with_sample=" << with_sample;
    }
}

}  // namespace
}  // namespace orvidane
