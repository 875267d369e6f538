/*
 * Runs the pump thread that gathers samples, thins them and sends them as batches, and checks what
 * arrives. Samples, gaps and clears go in from the test's thread; batches come back through queued
 * connections, so a recorder or plot sees them only while the test runs its event loop. Tests that
 * need a known first batch queue their samples before starting the thread. Stopping, joining and
 * then running the event loop once delivers what is still queued. The thinning functions are also
 * called directly, without a thread.
 */
#include "ui/live_plot_widget.h"
#include "ui/live_plot_worker.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvidane {
namespace {

// The four lists run in parallel: one index is one sample, and a gap takes an index too.
struct Batch {
    QVector<double> times, pressures, temps, hums;
};

// Collects the batches on the test's thread, as the window's plot receives them.
class BatchRecorder : public QObject {
public:
    // The recorder is the context object of a queued connection, so the lambda runs on the thread
    // the recorder lives in and the list needs no lock. In the tests it is declared after the pump
    // and so is destroyed first, which ends the connection.
    explicit BatchRecorder(LiveTelemetryPumpThread& pump) {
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

// An upper limit for a slow machine, not a delay: each wait ends as soon as its condition holds.
constexpr int WAIT_MS = 20000;

// Ends the pump and delivers every batch it sent.
void finish(LiveTelemetryPumpThread& pump) {
    // The order matters. Once the thread has ended it can post nothing more, so a single run of
    // the event loop delivers all that is left. A failed assertion here leaves only this helper,
    // not the test that called it.
    pump.stop_pump();
    ASSERT_TRUE(pump.wait(WAIT_MS));
    QCoreApplication::processEvents();
}

// A 6 h cycle at one row per 2 s is 10,800 samples: the plot shows it from its first sample to its
// last, thinned, never cut.
TEST(LiveTelemetryPump, ALongCycleStaysWholeAndThePlotSpansItAll) {
    LiveTelemetryPumpThread pump;
    LivePlotWidget plot;
    QObject::connect(&pump, &LiveTelemetryPumpThread::curves_ready, &plot, &LivePlotWidget::set_curves,
                     Qt::QueuedConnection);
    BatchRecorder recorder(pump);
    constexpr int SAMPLES = 10800;
    // Queued before the start, so one pass takes them all.
    for (int i = 0; i < SAMPLES; ++i) {
        // The pressure is flat but for one sample at 200 s, which a plain every-nth thinning could
        // drop. The humidity repeats from 0 to 99, so the last sample, 10799, has 99.
        pump.add_sample(i * 2.0, i == 100 ? 120.0 : 55.0, 37.0, i % 100);
    }
    pump.start();
    // The macro runs the event loop while it waits; a plain sleep would never let the queued batch
    // in.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.batches.isEmpty(), WAIT_MS);
    finish(pump);

    const Batch& first = recorder.batches.first();
    ASSERT_LE(first.times.size(), LiveTelemetryPumpThread::MAX_POINTS);
    EXPECT_EQ(first.pressures.size(), first.times.size());
    EXPECT_EQ(first.temps.size(), first.times.size());
    EXPECT_EQ(first.hums.size(), first.times.size());
    EXPECT_EQ(first.times.first(), 0.0);
    EXPECT_EQ(first.times.last(), (SAMPLES - 1) * 2.0);
    EXPECT_EQ(first.hums.last(), double((SAMPLES - 1) % 100));
    // The one pressure peak near the start survives the thinning.
    EXPECT_EQ(*std::max_element(first.pressures.begin(), first.pressures.end()), 120.0);
    // The last sample is at 21598 s, just under 6 h. The limits below use the full span, so a plot
    // that had lost its beginning or end would fail.
    const double span_h = (SAMPLES - 1) * 2.0 / 3600.0;
    EXPECT_DOUBLE_EQ(plot.gl->xAxis->range().lower, -0.05 * span_h);
    EXPECT_DOUBLE_EQ(plot.gl->xAxis->range().upper, span_h + 0.05 * span_h);
}

struct ThinCase {
    std::size_t samples;
    std::size_t max_points;
};

class ThinSamples : public ::testing::TestWithParam<ThinCase> {};

// First and last samples kept, times in order, at most half the bound left, every curve's lowest
// and highest value still there.
TEST_P(ThinSamples, KeepsTheEndsAndTheExtremesWithinTheBound) {
    std::vector<detail::PlotSample> samples;
    for (std::size_t i = 0; i < GetParam().samples; ++i) {
        const double x = double(i);
        // Three curves of different shapes, a wave, a short ramp and scattered values, have their
        // extremes at different samples, so keeping those of one curve does not keep the others'.
        samples.push_back({x, std::sin(x / 7.0) * 50.0, 37.0 + double(i % 13), double((i * 7919) % 101)});
    }
    const std::vector<detail::PlotSample> before = samples;
    detail::thin_samples(samples, GetParam().max_points);

    // At or below the bound nothing is thinned.
    if (before.size() <= GetParam().max_points) {
        EXPECT_EQ(samples.size(), before.size());
        return;
    }
    // Half of the bound, but four samples are allowed at least: with a bound of 4, half would be
    // 2, too few for the ends and the extremes.
    EXPECT_LE(samples.size(), std::max<std::size_t>(GetParam().max_points / 2, 4));
    EXPECT_EQ(samples.front().t_s, before.front().t_s);
    EXPECT_EQ(samples.back().t_s, before.back().t_s);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end(),
                               [](const auto& a, const auto& b) { return a.t_s < b.t_s; }));
    // Takes a pointer to the member, so one function serves all three curves. It compares the
    // values of the extremes, not where they lie.
    const auto extremes = [](const std::vector<detail::PlotSample>& list, double detail::PlotSample::*field) {
        const auto [lo, hi] = std::minmax_element(
            list.begin(), list.end(), [field](const auto& a, const auto& b) { return a.*field < b.*field; });
        return std::make_pair((*lo).*field, (*hi).*field);
    };
    for (double detail::PlotSample::*field :
         {&detail::PlotSample::pressure, &detail::PlotSample::temp_c, &detail::PlotSample::humidity}) {
        EXPECT_EQ(extremes(samples, field), extremes(before, field));
    }
}

// The first two cases sit on both sides of the bound: 8000 samples stay as they are, 8001 are
// thinned. The last two try the smallest bounds.
INSTANTIATE_TEST_SUITE_P(Cases, ThinSamples,
                         ::testing::Values(ThinCase{8000, 8000}, ThinCase{8001, 8000}, ThinCase{10800, 8000},
                                           ThinCase{50000, 8000}, ThinCase{9, 8}, ThinCase{5, 4}));

TEST(LiveTelemetryPump, AClearLeavesOnlyTheSamplesAddedAfterItInThePass) {
    LiveTelemetryPumpThread pump;
    BatchRecorder recorder(pump);
    pump.add_sample(0, 1, 2, 3);
    pump.add_sample(2, 1, 2, 3);
    pump.clear_buffer();
    pump.add_sample(10, 60, 40, 50);
    pump.add_sample(12, 61, 41, 51);
    // Started only now, so the samples, the clear and the later samples all wait for the same
    // first pass.
    pump.start();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.batches.isEmpty(), WAIT_MS);
    finish(pump);

    for (const Batch& batch : recorder.batches) {
        EXPECT_EQ(batch.times, QVector<double>({10, 12}));
        EXPECT_EQ(batch.pressures, QVector<double>({60, 61}));
        EXPECT_EQ(batch.temps, QVector<double>({40, 41}));
        EXPECT_EQ(batch.hums, QVector<double>({50, 51}));
    }
}

// A gap is one NaN point after the last sample (none before the first, one for many gaps in a
// row), and thinning a long cycle keeps it between the samples around it.
TEST(LiveTelemetryPump, AGapBreaksTheCurvesAndSurvivesThinning) {
    LiveTelemetryPumpThread pump;
    BatchRecorder recorder(pump);
    pump.add_gap();
    pump.add_sample(0, 50, 40, 30);
    pump.add_gap();
    pump.add_gap();
    pump.add_sample(600, 51, 41, 31);
    pump.start();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.batches.isEmpty(), WAIT_MS);
    finish(pump);
    const Batch& batch = recorder.batches.last();
    // The gap carries the time of the sample before it, hence the second 0. The leading gap has no
    // sample to follow and is dropped, and the two in a row count as one.
    EXPECT_EQ(batch.times, QVector<double>({0, 0, 600}));
    ASSERT_EQ(batch.pressures.size(), 3);
    for (const QVector<double>* values : {&batch.pressures, &batch.temps, &batch.hums}) {
        EXPECT_FALSE(std::isnan((*values)[0]));
        EXPECT_TRUE(std::isnan((*values)[1]));
        EXPECT_FALSE(std::isnan((*values)[2]));
    }

    // Long enough to be thinned, with a gap right after the sample at 12345 s. Every value is
    // constant, so the gap cannot survive merely by sitting next to an extreme.
    std::vector<detail::PlotSample> samples;
    for (int i = 0; i < 20000; ++i) {
        samples.push_back({double(i), 50.0, 40.0, 30.0});
        if (i == 12345) {
            samples.push_back(detail::gap_after(samples.back()));
        }
    }
    detail::thin_samples(samples, 8000);
    const auto gap = std::find_if(samples.begin(), samples.end(), detail::is_gap);
    ASSERT_NE(gap, samples.end());
    EXPECT_EQ(std::count_if(samples.begin(), samples.end(), detail::is_gap), 1);
    // The gap still parts the same two stretches: what precedes it is no later than 12345 s, what
    // follows is later. The neighbours exist because the first and last samples are kept.
    EXPECT_LE((gap - 1)->t_s, 12345.0);
    EXPECT_GT((gap + 1)->t_s, 12345.0);
    // Half of the bound, 4000, and one more for the gap.
    EXPECT_LE(samples.size(), 4001u);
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
    // With nothing added afterwards no empty batch goes out, so the plot keeps its last point.
    // That point lies at 1 h, and a single time gets 0.01 h on each side, hence 0.99.
    pump.clear_buffer();
    finish(pump);

    for (const Batch& batch : recorder.batches) {
        EXPECT_EQ(batch.times, QVector<double>({3600}));
    }
    ASSERT_EQ(plot.gl->graph(0)->data()->size(), 1);
    EXPECT_EQ(plot.gl->graph(0)->data()->at(0)->value, 55.0);
    EXPECT_DOUBLE_EQ(plot.gl->xAxis->range().lower, 0.99);
}

TEST(LiveTelemetryPump, AfterStopAddsAndClearsDoNothingAndTheThreadEnds) {
    LiveTelemetryPumpThread pump;
    BatchRecorder recorder(pump);
    pump.add_sample(1, 2, 3, 4);
    // Stopped before it is started: the stop has to outlast start(), or the thread would run on
    // and the wait would time out.
    pump.stop_pump();
    pump.add_sample(5, 6, 7, 8);
    pump.clear_buffer();
    pump.start();
    ASSERT_TRUE(pump.wait(WAIT_MS));
    // Lets in any batch that was queued after all; without this the list would be empty whatever
    // the pump did.
    QCoreApplication::processEvents();
    // The add before the stop was taken, but a stopped pump sends nothing.
    EXPECT_TRUE(recorder.batches.isEmpty());
}

// Without a sample the pump has had nothing to send; with one it is already re-sending its buffer.
// The stop has to end the thread from both.
TEST(LiveTelemetryPump, StopEndsAWaitingPumpWithOrWithoutSamples) {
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
