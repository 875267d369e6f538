#pragma once

#include "records/csv_cycle_logger.h"

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QVector>

#include <optional>
#include <stdexcept>

namespace orvidane {

// The report title.
extern const char PDF_BRAND[];
// The web address in the report's footer, fixed when the program is built.
extern const char FOOTER_URL[];

// Building a report failed; the text says why.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the one-page A4 report of a finalized cycle CSV into graphs_dir as "{csv name}.pdf",
// replacing an earlier one, and gives its path. Nothing is written when the build fails.
QString build_cycle_pdf(const QString& csv_path, const QString& graphs_dir,
                        const std::optional<CycleSummary>& cycle_summary);

// Internal to the module; here so that its tests can reach them.
namespace detail {

// The samples of a cycle CSV, one entry per accepted row in file order.
struct CsvSeries {
    QVector<QDateTime> times;     // wall-clock date and time of the row
    QVector<double> hours;        // since the first row; negative when the clock went back
    QVector<double> pressure;     // software pressure
    QVector<double> temperature;  // °C
    QVector<double> humidity;     // %
};

// Page coordinates of the three chart traces, in points; empty when fewer than two points remain.
struct ChartTraces {
    QVector<QPointF> pressure;
    QVector<QPointF> temperature;
    QVector<QPointF> humidity;
};

CsvSeries load_csv_series(const QString& csv_path);

// Keeps every k-th sample (k = n / max_points, rounded down) and the last one.
CsvSeries downsample(const CsvSeries& series, int max_points = 900);

ChartTraces chart_traces(const CsvSeries& thinned);

}  // namespace detail

}  // namespace orvidane
