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
    // The points that start a new line after an outage of the link (indices into the three).
    QVector<int> breaks;
};

// Keeps every k-th sample (k = n / max_points, rounded down) and the last one; a kept sample that
// follows an outage of the link among the samples left out starts after a gap.
CycleSeries downsample(const CycleSeries& series, int max_points = 900);

ChartTraces chart_traces(const CycleSeries& thinned);

}  // namespace orvidane::detail
