#pragma once

#include "records/cycle_file_reader.h"

#include <QPointF>
#include <QVector>

namespace orvidane::detail {

// Page coordinates of the three chart traces, in points; empty when fewer than two points remain.
struct ChartTraces {
    QVector<QPointF> pressure;
    QVector<QPointF> temperature;
    QVector<QPointF> humidity;
};

// Keeps every k-th sample (k = n / max_points, rounded down) and the last one.
CycleSeries downsample(const CycleSeries& series, int max_points = 900);

ChartTraces chart_traces(const CycleSeries& thinned);

}  // namespace orvidane::detail
