#include "ui/live_plot_widget.h"

#include "report/curve_colours.h"

#include <QFontMetrics>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvidane {

namespace {

const double SECONDS_PER_HOUR = 3600.0;
const double GRID_ALPHA = 0.35;
const int AXIS_TEXT_PADDING = 3;
const int LEGEND_SPACING = 12;
const int CURVE_WIDTH = 2;
// Half the width shown around a single time, and the least margin around a span, in hours.
const double SINGLE_TIME_MARGIN_H = 0.01;
const double MIN_MARGIN_H = 0.000001;
const double MARGIN_SHARE = 0.05;

// The vertical axes' label, longest first: the first that fits the plot's height is shown, none when
// none does.
const char* const Y_LABELS[] = {"Pressure, Temperature, Humidity", "Pressure, Temp., RH", "P, T, RH"};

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
// Equal with the gaps (NaN) in the same places: NaN equals nothing, not even itself.
bool same_values(const QVector<double>& a, const QVector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}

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
    layout->addWidget(gl, 1);

    // QCustomPlot starts with one plot area at row 0, column 0 of its layout.
    plot = gl->axisRect();
    show_grid(gl->xAxis);
    show_grid(gl->yAxis);
    gl->xAxis->setLabel(QStringLiteral("Time (h)"));

    right_axis_ = gl->yAxis2;
    right_axis_->setVisible(true);
    connect(gl->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), right_axis_,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    const QSharedPointer<QCPAxisTickerText> ticks = fixed_y_ticks();
    for (QCPAxis* axis : {gl->yAxis, right_axis_}) {
        axis->setTicker(ticks);
        axis->setTickLabels(true);
        axis->setTickLabelPadding(AXIS_TEXT_PADDING);
        axis->setLabelPadding(AXIS_TEXT_PADDING);
        axis->setLabel(QString::fromUtf8(Y_LABELS[0]));
    }
    // Every side as wide as its tick labels and label need at the font's real size (high DPI too).
    plot->setAutoMargins(QCP::msAll);

    // The legend in a row of its own above the plot, where it hides no curve.
    gl->legend->setVisible(true);
    plot->insetLayout()->take(gl->legend);
    plot->insetLayout()->simplify();
    gl->plotLayout()->insertRow(0);
    gl->plotLayout()->addElement(0, 0, gl->legend);
    gl->plotLayout()->setRowStretchFactor(0, 0.001);
    gl->legend->setFillOrder(QCPLegend::foColumnsFirst);
    gl->legend->setColumnSpacing(LEGEND_SPACING);
    gl->legend->setBorderPen(Qt::NoPen);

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
    connect(gl->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (!setting_x_range_) {
            following_ = false;
        }
    });
    connect(gl, &QCustomPlot::mouseDoubleClick, this, &LivePlotWidget::follow_data);
    connect(gl, &QCustomPlot::afterLayout, this, &LivePlotWidget::fit_axis_labels);
    apply_y_range();
    // Before the first batch: an empty first hour.
    setting_x_range_ = true;
    gl->xAxis->setRange(0.0, 1.0);
    setting_x_range_ = false;
}

void LivePlotWidget::set_curves(const QVector<double>& times, const QVector<double>& pressures,
                                const QVector<double>& temps, const QVector<double>& hums) {
    // The pump re-sends its buffer while no sample arrives: at the board's pace almost every batch
    // is the one already drawn.
    if (times == shown_times_ && same_values(pressures, shown_pressures_) &&
        same_values(temps, shown_temps_) && same_values(hums, shown_hums_)) {
        return;
    }
    shown_times_ = times;
    shown_pressures_ = pressures;
    shown_temps_ = temps;
    shown_hums_ = hums;
    QVector<double> hours(times.size());
    std::transform(times.begin(), times.end(), hours.begin(),
                   [](double seconds) { return seconds / SECONDS_PER_HOUR; });
    const bool sorted = std::is_sorted(hours.begin(), hours.end());
    // Times that go back belong to the next cycle, which is shown whole whatever the last zoom.
    if (!hours.isEmpty() && !c_p_->data()->isEmpty() && hours.last() < (c_p_->data()->constEnd() - 1)->key) {
        following_ = true;
    }
    c_p_->setData(hours, pressures, sorted);
    c_t_->setData(hours, temps, sorted);
    c_h_->setData(hours, hums, sorted);
    if (following_) {
        apply_x_range_from_hours(hours);
    }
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
    const double margin = hi <= lo ? SINGLE_TIME_MARGIN_H : std::max(MARGIN_SHARE * (hi - lo), MIN_MARGIN_H);
    setting_x_range_ = true;
    gl->xAxis->setRange(lo - margin, hi + margin);
    setting_x_range_ = false;
}

void LivePlotWidget::follow_data() {
    following_ = true;
    QVector<double> hours;
    hours.reserve(c_p_->data()->size());
    for (auto it = c_p_->data()->constBegin(); it != c_p_->data()->constEnd(); ++it) {
        hours.append(it->key);
    }
    apply_x_range_from_hours(hours);
    gl->replot(QCustomPlot::rpQueuedReplot);
}

void LivePlotWidget::fit_axis_labels() {
    const int height = plot->rect().height();
    for (QCPAxis* axis : {gl->yAxis, right_axis_}) {
        const QFontMetrics metrics(axis->labelFont());
        // None at all rather than one cut off: the legend names the curves.
        QString fitting;
        for (const char* label : Y_LABELS) {
            if (metrics.horizontalAdvance(QString::fromUtf8(label)) <= height) {
                fitting = QString::fromUtf8(label);
                break;
            }
        }
        if (axis->label() != fitting) {
            axis->setLabel(fitting);
            // Only the axes' widths change with it: the next layout keeps the height.
            gl->replot(QCustomPlot::rpQueuedReplot);
        }
    }
}

}  // namespace orvidane
