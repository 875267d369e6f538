#pragma once

#include <QVector>
#include <QWidget>

// qcustomplot.h has two loops written with Qt's foreach keyword, which this project switches off;
// both are plain range loops.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declaration cannot stand in parentheses.
#define foreach(declaration, container) for (declaration : container)
#include <qcustomplot.h>
#undef foreach

namespace orvidane {

// The running cycle's pressure, temperature and humidity against hours, on one fixed 0..125 scale.
// Takes whole curves from the live-plot pump, never single samples.
class LivePlotWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr double Y_MIN = 0.0;
    static constexpr double Y_MAX = 125.0;
    static constexpr double Y_TICK_STEP = 25.0;

    explicit LivePlotWidget(QWidget* parent = nullptr);

    // The plotting widget and its single plot area (owned by this widget).
    QCustomPlot* gl;
    QCPAxisRect* plot;

public slots:
    // Replaces the three curves; times in seconds, all four lists of equal length. A batch equal to
    // the one shown is not drawn again. The time axis follows the data unless the user has zoomed or
    // moved it; a double click, or the next cycle, makes it follow again.
    void set_curves(const QVector<double>& times, const QVector<double>& pressures,
                    const QVector<double>& temps, const QVector<double>& hums);

private:
    void apply_y_range();
    void apply_x_range_from_hours(const QVector<double>& hours);
    void follow_data();
    // The longest vertical-axis label that fits the plot's height.
    void fit_axis_labels();

    QCPAxis* right_axis_;
    QCPGraph* c_p_;
    QCPGraph* c_t_;
    QCPGraph* c_h_;
    // False once the user has zoomed or moved the time axis.
    bool following_ = true;
    bool setting_x_range_ = false;
    // The batch on the plot, to know a re-sent one.
    QVector<double> shown_times_;
    QVector<double> shown_pressures_;
    QVector<double> shown_temps_;
    QVector<double> shown_hums_;
};

}  // namespace orvidane
