#include "ui/live_plot_widget.h"

#include "report/curve_colours.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace orvidane {

namespace {

const double SECONDS_PER_HOUR = 3600.0;
const double GRID_ALPHA = 0.35;
const int Y_AXIS_WIDTH = 55;
const int AXIS_TEXT_PADDING = 3;
const int LEGEND_OFFSET = 8;
const int CURVE_WIDTH = 2;
// Half the width shown around a single time, and the least margin around a span, in hours.
const double SINGLE_TIME_MARGIN_H = 0.01;
const double MIN_MARGIN_H = 0.000001;
const double MARGIN_SHARE = 0.05;

const QColor FOREGROUND = Qt::black;
const QColor BACKGROUND = Qt::white;

struct CurveStyle {
    QRgb colour;
    const char* name;
};
// Also the legend's order.
const CurveStyle CURVES[] = {
    {PRESSURE_CURVE_RGB, "Pressure"},
    {TEMPERATURE_CURVE_RGB, "Temperature (\u00b0C)"},
    {HUMIDITY_CURVE_RGB, "Humidity (%)"},
};

// Antialiasing, black ink on white for the axes, their texts and the legend.
void apply_global_options(QCustomPlot* gl) {
    gl->setAntialiasedElements(QCP::aeAll);
    // Polylines instead of single segments: a 2 px antialiased curve of 8000 points draws in about a
    // third of the time.
    gl->setPlottingHint(QCP::phFastPolylines, true);
    gl->setBackground(BACKGROUND);
    const QList<QCPAxis*> axes = gl->axisRect()->axes();
    for (QCPAxis* axis : axes) {
        axis->setBasePen(QPen(FOREGROUND, 0));
        axis->setTickPen(QPen(FOREGROUND, 0));
        axis->setSubTickPen(QPen(FOREGROUND, 0));
        axis->setLabelColor(FOREGROUND);
        axis->setTickLabelColor(FOREGROUND);
    }
    gl->legend->setBorderPen(QPen(FOREGROUND, 0));
    gl->legend->setTextColor(FOREGROUND);
    gl->legend->setBrush(BACKGROUND);
}

void show_grid(QCPAxis* axis) {
    QColor ink = FOREGROUND;
    ink.setAlphaF(GRID_ALPHA);
    const QPen pen(ink, 0, Qt::SolidLine);
    axis->grid()->setVisible(true);
    axis->grid()->setSubGridVisible(false);
    axis->grid()->setPen(pen);
    axis->grid()->setZeroLinePen(pen);
}

QCPGraph* add_curve(QCustomPlot* gl, const CurveStyle& style) {
    QCPGraph* curve = gl->addGraph(gl->xAxis, gl->yAxis);
    curve->setPen(QPen(QColor(style.colour), CURVE_WIDTH));
    curve->setName(QString::fromUtf8(style.name));
    return curve;
}

QSharedPointer<QCPAxisTickerText> fixed_y_ticks() {
    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    for (double value = LivePlotWidget::Y_MIN; value <= LivePlotWidget::Y_MAX;
         value += LivePlotWidget::Y_TICK_STEP) {
        ticker->addTick(value, QString::number(value, 'f', 0));
    }
    ticker->setSubTickCount(0);
    return ticker;
}

}  // namespace

LivePlotWidget::LivePlotWidget(QWidget* parent) : QWidget(parent), gl(new QCustomPlot(this)) {
    apply_global_options(gl);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(new QLabel(
        QStringLiteral("Live graph: X = Time (hours, auto from data) \u00b7 Y = Pressure, Temperature, "
                       "Humidity (0\u2013125) \u2014 RUNNING"),
        this));
    layout->addWidget(gl, 1);

    // QCustomPlot starts with one plot area at row 0, column 0 of its layout.
    plot = gl->axisRect();
    show_grid(gl->xAxis);
    show_grid(gl->yAxis);
    gl->xAxis->setLabel(QStringLiteral("Time (h)"));
    gl->yAxis->setLabel(QStringLiteral("Pressure, Temperature, Humidity"));

    right_axis_ = gl->yAxis2;
    right_axis_->setVisible(true);
    right_axis_->setLabel(QStringLiteral("Pressure, Temperature, Humidity"));
    connect(gl->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), right_axis_,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    const QSharedPointer<QCPAxisTickerText> ticks = fixed_y_ticks();
    for (QCPAxis* axis : {gl->yAxis, right_axis_}) {
        axis->setTicker(ticks);
        axis->setTickLabels(true);
        // Tighter than QCustomPlot's 5 px, so that "125" and the label fit the fixed width whole.
        axis->setTickLabelPadding(AXIS_TEXT_PADDING);
        axis->setLabelPadding(AXIS_TEXT_PADDING);
    }
    // Both vertical axes are a fixed width; only the top and bottom follow their contents.
    plot->setAutoMargins(QCP::msTop | QCP::msBottom);
    plot->setMargins(QMargins(Y_AXIS_WIDTH, 0, Y_AXIS_WIDTH, 0));

    gl->legend->setVisible(true);
    plot->insetLayout()->setInsetAlignment(0, Qt::AlignLeft | Qt::AlignTop);
    plot->insetLayout()->setAutoMargins(QCP::msNone);
    plot->insetLayout()->setMargins(QMargins(LEGEND_OFFSET, LEGEND_OFFSET, 0, 0));

    c_p_ = add_curve(gl, CURVES[0]);
    c_t_ = add_curve(gl, CURVES[1]);
    c_h_ = add_curve(gl, CURVES[2]);

    // QCustomPlot never ranges an axis by itself. The user may drag and zoom the time axis only; the
    // vertical range is held at its limits whoever changes it.
    gl->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->setRangeDrag(Qt::Horizontal);
    plot->setRangeZoom(Qt::Horizontal);
    connect(gl->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& range) {
                if (range.lower != Y_MIN || range.upper != Y_MAX) {
                    apply_y_range();
                }
            });
    apply_y_range();
    // Before the first batch: an empty first hour.
    gl->xAxis->setRange(0.0, 1.0);
}

void LivePlotWidget::set_curves(const QVector<double>& times, const QVector<double>& pressures,
                                const QVector<double>& temps, const QVector<double>& hums) {
    QVector<double> hours(times.size());
    std::transform(times.begin(), times.end(), hours.begin(),
                   [](double seconds) { return seconds / SECONDS_PER_HOUR; });
    const bool sorted = std::is_sorted(hours.begin(), hours.end());
    c_p_->setData(hours, pressures, sorted);
    c_t_->setData(hours, temps, sorted);
    c_h_->setData(hours, hums, sorted);
    apply_x_range_from_hours(hours);
    apply_y_range();
    // Batches that arrive together are drawn once.
    gl->replot(QCustomPlot::rpQueuedReplot);
}

void LivePlotWidget::apply_y_range() { gl->yAxis->setRange(Y_MIN, Y_MAX); }

void LivePlotWidget::apply_x_range_from_hours(const QVector<double>& hours) {
    if (hours.isEmpty()) {
        return;
    }
    const auto [lo_it, hi_it] = std::minmax_element(hours.begin(), hours.end());
    const double lo = *lo_it;
    const double hi = *hi_it;
    if (hi <= lo) {
        gl->xAxis->setRange(lo - SINGLE_TIME_MARGIN_H, hi + SINGLE_TIME_MARGIN_H);
        return;
    }
    const double margin = std::max(MARGIN_SHARE * (hi - lo), MIN_MARGIN_H);
    gl->xAxis->setRange(lo - margin, hi + margin);
}

}  // namespace orvidane
