#pragma once

#include <cstddef>
#include <vector>

namespace orvidane {
namespace detail {

struct PlotSample {
    double t_s;
    double pressure;
    double temp_c;
    double humidity;
};

// A point that breaks the curves: QCustomPlot draws no line across a NaN value.
PlotSample gap_after(const PlotSample& sample);
bool is_gap(const PlotSample& sample);

// Makes room in a buffer that has outgrown `max_points` without losing the start of the cycle: the
// first and last samples stay as they are, the ones between are cut into buckets and each bucket
// becomes two points, the lowest values of each curve at its first time and the highest at its last,
// so that peaks and dips stay visible; a bucket that held a gap keeps it between its two points.
// Leaves at most half of `max_points` (at least 4) besides the gaps.
void thin_samples(std::vector<PlotSample>& samples, std::size_t max_points);

}  // namespace detail
}  // namespace orvidane
