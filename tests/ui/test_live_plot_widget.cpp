/*
 * Feeds batches of samples to the live plot and checks the resulting curves, axis ranges, legend
 * and labels on the plot object itself. A batch is a list of times in seconds with three lists of
 * values; the plot keeps the times in hours. The time axis follows the data with a margin until a
 * zoom takes it over, and is followed again after a double click or when a new cycle begins. The
 * vertical axes stay at 0 to 125 throughout. Replots may be queued, so tests that count drawings
 * or measure the layout run the event loop or replot before they look.
 */
#include "ui/live_plot_widget.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <vector>

namespace orvidane {
namespace {

QVector<double> repeat(double value, int n) { return QVector<double>(n, value); }

// The three curves lie one apart, so a mix-up between them shows: a value of 200 gives 200, 201
// and 202.
void feed(LivePlotWidget& widget, const QVector<double>& times, double value = 50.0) {
    const int n = times.size();
    widget.set_curves(times, repeat(value, n), repeat(value + 1, n), repeat(value + 2, n));
}

// Compared exactly, and without running the event loop first: a changed range has to be back
// before the call that changed it returns.
void expect_y_held(const LivePlotWidget& widget) {
    for (QCPAxis* axis : {widget.gl->yAxis, widget.gl->yAxis2}) {
        EXPECT_EQ(axis->range().lower, 0.0);
        EXPECT_EQ(axis->range().upper, 125.0);
    }
}

// The pump re-sends its buffer every 75 ms while no sample arrives; only a changed batch is drawn.
TEST(LivePlotWidget, AResentBatchIsNotDrawnAgain) {
    LivePlotWidget widget;
    widget.resize(900, 400);
    widget.show();
    QApplication::processEvents();  // the first drawing, of the empty plot
    int replots = 0;
    // Counts finished drawings, not requests for one, so several requests merged into a single
    // replot count once.
    QObject::connect(widget.gl, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    const QVector<double> times = {0.0, 2.0, 4.0};
    const struct {
        const char* name;
        QVector<double> times;
        double value;
        bool drawn;
    } batches[] = {
        {"first", times, 50.0, true},
        {"the same again", times, 50.0, false},
        {"one value changed", times, 51.0, true},
        {"the same again", times, 51.0, false},
        {"one more sample", {0.0, 2.0, 4.0, 6.0}, 51.0, true},
        {"an earlier batch", times, 50.0, true},
    };
    // Each batch is compared with the one just before it. The last entry equals the first one but
    // follows a different batch, so it has to be drawn.
    for (const auto& batch : batches) {
        const int before = replots;
        feed(widget, batch.times, batch.value);
        // Lets a queued replot run now, so that it is counted for this batch and not for the next.
        QApplication::processEvents();
        EXPECT_EQ(replots - before, batch.drawn ? 1 : 0) << batch.name;
    }
    // The batch before had four samples and other values; three points at 50 show that the data
    // was replaced and not added to.
    EXPECT_EQ(widget.gl->graph(0)->data()->size(), 3);
    EXPECT_EQ(widget.gl->graph(0)->data()->at(0)->value, 50.0);
}

TEST(LivePlotWidget, IsBuiltAsSpecified) {
    LivePlotWidget widget;
    widget.resize(900, 400);
    widget.show();
    // The layout gets its rectangles during a replot; without one the position checks below would
    // measure an unfinished layout.
    widget.gl->replot();

    EXPECT_EQ(widget.findChild<QLabel*>(), nullptr) << "the legend names the curves; no caption";
    EXPECT_EQ(widget.layout()->contentsMargins(), QMargins(4, 4, 4, 4));
    // The legend in a row of its own above the plot area, its entries side by side.
    EXPECT_EQ(widget.gl->plotLayout()->elementCount(), 2);
    EXPECT_EQ(widget.gl->plotLayout()->element(0, 0), widget.gl->legend);
    EXPECT_EQ(widget.gl->plotLayout()->element(1, 0), widget.plot);
    // QCustomPlot puts its legend into this inset layout by default. It must be empty, or the
    // legend would still lie over the curves.
    EXPECT_EQ(widget.plot->insetLayout()->elementCount(), 0);
    EXPECT_LE(widget.gl->legend->outerRect().bottom(), widget.plot->rect().top());
    EXPECT_EQ(widget.gl->legend->fillOrder(), QCPLegend::foColumnsFirst);
    EXPECT_TRUE(widget.gl->antialiasedElements().testFlag(QCP::aePlottables));
    EXPECT_EQ(widget.gl->xAxis->label(), QStringLiteral("Time (h)"));

    for (QCPAxis* axis : {widget.gl->xAxis, widget.gl->yAxis}) {
        EXPECT_TRUE(axis->grid()->visible());
        // The tolerance leaves room for an alpha rounded to 8 bits: 89/255 is 0.349.
        EXPECT_NEAR(axis->grid()->pen().color().alphaF(), 0.35, 0.005);
    }
    // Both vertical axes: the same label, the six fixed ticks.
    EXPECT_TRUE(widget.gl->yAxis2->visible());
    for (QCPAxis* axis : {widget.gl->yAxis, widget.gl->yAxis2}) {
        EXPECT_EQ(axis->label(), QStringLiteral("Pressure, Temperature, Humidity"));
        EXPECT_TRUE(axis->tickLabels());
        // The cast gives null for any other kind of ticker, and the assertion after it stops the
        // test before the pointer is used.
        auto ticker = axis->ticker().dynamicCast<QCPAxisTickerText>();
        ASSERT_FALSE(ticker.isNull());
        EXPECT_EQ(ticker->ticks().keys(), QList<double>({0, 25, 50, 75, 100, 125}));
        EXPECT_EQ(ticker->ticks().values(), QStringList({"0", "25", "50", "75", "100", "125"}));
    }

    struct Curve {
        const char* name;
        QColor colour;
    };
    const std::vector<Curve> curves = {{"Pressure", QColor(0x1f, 0x77, 0xb4)},
                                       {"Temperature (\u00b0C)", QColor(0xd6, 0x27, 0x28)},
                                       {"Humidity (%)", QColor(0x2c, 0xa0, 0x2c)}};
    // An assertion, not an expectation: graph(i) gives null for an index out of range, and the
    // loop dereferences it.
    ASSERT_EQ(widget.gl->graphCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QCPGraph* graph = widget.gl->graph(i);
        EXPECT_EQ(graph->name(), QString::fromUtf8(curves[size_t(i)].name));
        EXPECT_EQ(graph->pen().color(), curves[size_t(i)].colour);
        EXPECT_EQ(graph->pen().widthF(), 2.0);
        EXPECT_EQ(widget.gl->legend->itemWithPlottable(graph), widget.gl->legend->item(i));
        EXPECT_TRUE(graph->data()->isEmpty());
    }
    expect_y_held(widget);
}

struct RangeCase {
    const char* name;
    QVector<double> seconds;
    double lower;
    double upper;
};

class HorizontalRange : public ::testing::TestWithParam<RangeCase> {};

// The data keeps the value of 200 although it lies above the scale; the axis limits what is seen,
// not what is stored.
TEST_P(HorizontalRange, FollowsTheHoursExactly) {
    LivePlotWidget widget;
    feed(widget, GetParam().seconds, 200.0);  // above the scale: the vertical range stays
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().lower, GetParam().lower);
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().upper, GetParam().upper);
    expect_y_held(widget);
    const auto data = widget.gl->graph(0)->data();
    ASSERT_EQ(data->size(), GetParam().seconds.size());
    EXPECT_DOUBLE_EQ(data->at(0)->key, GetParam().seconds.first() / 3600.0);
    EXPECT_EQ(data->at(0)->value, 200.0);
    EXPECT_EQ(widget.gl->graph(2)->data()->at(0)->value, 202.0);
}

// The margin on each side is five percent of the span, with a floor of 0.000001 h. The later start
// runs from 0.5 h to 1.5 h, so 0.05 h is added at both ends: 0.45 to 1.55. In the floor case five
// percent of 0.001 s would be about 0.000000014 h, so the floor applies. With a single distinct
// time there is no span, and 0.01 h is used on each side. The names become parts of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    LivePlotWidget, HorizontalRange,
    ::testing::Values(RangeCase{"one_sample_at_zero", {0.0}, -0.01, 0.01},
                      RangeCase{"one_distinct_time", {7200.0, 7200.0}, 1.99, 2.01},
                      RangeCase{"zero_and_one_hour", {0.0, 3600.0}, -0.05, 1.05},
                      RangeCase{
                          "five_percent_below_the_floor", {0.0, 0.001}, -0.000001, 0.001 / 3600 + 0.000001},
                      RangeCase{"later_start", {1800.0, 2700.0, 5400.0}, 0.45, 1.55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LivePlotWidget, VerticalRangeCannotBeZoomedOrMovedAndTheNextBatchReplacesTheCurves) {
    LivePlotWidget widget;
    widget.resize(900, 400);
    widget.show();
    // One hour with five percent at both ends makes the time axis 1.1 h wide, the width that the
    // wheel below has to reduce.
    feed(widget, {0.0, 3600.0});

    widget.gl->yAxis->setRange(10.0, 60.0);
    expect_y_held(widget);
    widget.gl->yAxis->moveRange(-20.0);
    expect_y_held(widget);

    // The mouse wheel over the plot zooms the time axis only.
    const QPointF centre = widget.plot->rect().center();
    // An angle of 120 is one notch of a common wheel, turned forward. The event goes straight to
    // the plot, at the centre of the axis area, because the position decides what is zoomed.
    QWheelEvent wheel(centre, widget.gl->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget.gl, &wheel);
    EXPECT_LT(widget.gl->xAxis->range().size(), 1.1);
    expect_y_held(widget);

    // A zoom stays while the cycle goes on; a double click shows the whole cycle again.
    const QCPRange zoomed = widget.gl->xAxis->range();
    feed(widget, {3600.0, 7200.0, 10800.0});
    EXPECT_EQ(widget.gl->graph(1)->data()->size(), 3);
    EXPECT_EQ(widget.gl->xAxis->range(), zoomed);
    // The data runs from 1 h to 3 h, and five percent of 2 h is 0.1 h, which gives 0.9 to 3.1.
    QTest::mouseDClick(widget.gl, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().lower, 0.9);
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().upper, 3.1);

    // Followed again: the next batch moves the range with the data.
    feed(widget, {3600.0, 7200.0, 10800.0, 14400.0});
    // From 1 h to 4 h the margin is 0.15 h. Had the double click only reset the range once, the
    // upper end would still be 3.1.
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().upper, 4.15);
}

TEST(LivePlotWidget, TheNextCycleIsShownWholeWhateverTheLastZoom) {
    LivePlotWidget widget;
    widget.resize(900, 400);
    feed(widget, {0.0, 3600.0, 7200.0});
    widget.gl->xAxis->setRange(1.0, 1.5);  // as a drag or wheel would
    // The times go on growing, so this is the same cycle and the range set by hand stays.
    feed(widget, {0.0, 3600.0, 7200.0, 10800.0});
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().lower, 1.0);
    feed(widget, {0.0, 1800.0});  // times went back: a new cycle
    // The new cycle lasts 0.5 h, so its margin is 0.025 h on each side.
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().lower, -0.025);
    EXPECT_DOUBLE_EQ(widget.gl->xAxis->range().upper, 0.525);
}

// The vertical axes' label is never cut: the longest wording that fits the plot's height, at the
// default window size and with the larger fonts of high DPI.
TEST(LivePlotWidget, AxisLabelsFitThePlotHeight) {
    const QString full = QStringLiteral("Pressure, Temperature, Humidity");
    const struct {
        int height;
        int point_size;
        bool whole;  // the full wording fits
    } cases[] = {{600, 9, true}, {600, 14, true}, {260, 14, false}, {150, 14, false}};
    // The two low plots with the large font force a shorter wording; the two high ones show that
    // the full one is not given up too early.
    for (const auto& c : cases) {
        LivePlotWidget widget;
        QFont font = widget.font();
        font.setPointSize(c.point_size);
        // The fonts go in before the resize and the replot, since the wording is chosen from the
        // label's font and the height there is.
        for (QCPAxis* axis : widget.plot->axes()) {
            axis->setLabelFont(font);
            axis->setTickLabelFont(font);
        }
        widget.gl->legend->setFont(font);
        widget.resize(900, c.height);
        widget.show();
        widget.gl->replot();
        QApplication::processEvents();
        const std::string at = QStringLiteral("%1 px, %2 pt").arg(c.height).arg(c.point_size).toStdString();
        for (QCPAxis* axis : {widget.gl->yAxis, widget.gl->yAxis2}) {
            EXPECT_EQ(axis->label() == full, c.whole) << at << ": " << axis->label().toStdString();
            // The label is drawn rotated, so the width of its text is what has to fit the height
            // of the plot. An empty label passes as well.
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(axis->label()), widget.plot->rect().height())
                << at;
        }
        // Room beside the plot on both sides for the widest tick label and the rotated label.
        const QFontMetrics metrics(font);
        // Being rotated, the label takes the height of one text line beside the plot, and nothing
        // when it is empty.
        const int needed = metrics.horizontalAdvance(QStringLiteral("125")) +
                           (widget.gl->yAxis->label().isEmpty() ? 0 : metrics.height());
        EXPECT_GE(widget.plot->rect().left(), needed) << at;
        EXPECT_GE(widget.gl->width() - widget.plot->rect().right(), needed) << at;
    }
}

}  // namespace
}  // namespace orvidane
