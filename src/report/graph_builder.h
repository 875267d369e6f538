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

// The samples of a cycle CSV, one entry per accepted row in file order.
struct _CsvSeries {
    QVector<QDateTime> times;     // wall-clock date and time of the row
    QVector<double> hours;        // since the first row; negative when the clock went back
    QVector<double> pressure;     // software pressure
    QVector<double> temperature;  // °C
    QVector<double> humidity;     // %
};

// Page coordinates of the three chart traces, in points; empty when fewer than two points remain.
struct _ChartTraces {
    QVector<QPointF> pressure;
    QVector<QPointF> temperature;
    QVector<QPointF> humidity;
};

_CsvSeries _load_csv_series(const QString& csv_path);
// Keeps every k-th sample (k = n / max_points, rounded down) and the last one.
_CsvSeries _downsample(const _CsvSeries& series, int max_points = 900);
_ChartTraces _chart_traces(const _CsvSeries& thinned);

}  // namespace orvidane
