#include "report/graph_builder.h"

#include "base/durable_file.h"
#include "report/curve_colours.h"
#include "report/graph_builder_p.h"
#include "report/pdf_document.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <hpdf.h>
#include <string>

namespace orvidane {

const char PDF_BRAND[] = "Tavrenix EO";
const char FOOTER_URL[] = ORVIDANE_FOOTER_URL;

namespace {

Q_LOGGING_CATEGORY(lc, "graph_builder")

// A4 portrait in points, origin at the lower left.

// The chart box.
constexpr double CHART_X = 80;
constexpr double CHART_Y = 360;
constexpr double CHART_W = 430;
constexpr double CHART_H = 220;

constexpr int CUSTOMER_CHARS = 42;
// Customer and department: their size, the smallest they shrink to, where they must end, and the
// distance of a second line in sizes.
constexpr double VALUE_SIZE = 16;
constexpr double MIN_VALUE_SIZE = 9;
constexpr double VALUE_RIGHT = 575;
constexpr double LINE_SPACING = 1.15;
constexpr int SUMMARY_CHARS = 75;
// The outage list: its first baseline, line distance and size, and how many lines fit above the
// chart box.
constexpr double OUTAGES_TOP = 640;
constexpr double OUTAGE_LINE = 12;
constexpr double OUTAGE_SIZE = 10;
constexpr int MAX_OUTAGE_LINES = 4;
// The sterilizer and the check, left of the details and below the bands.
constexpr double CONTEXT_X = 38;
constexpr double CONTEXT_TOP = 705;
constexpr double CONTEXT_LINE = 16;
constexpr double CONTEXT_SIZE = 11;
constexpr int CONTEXT_CHARS = 44;
constexpr double REASON_LINE = 12;
constexpr double REASON_SIZE = 9;
constexpr int REASON_CHARS = 56;
constexpr int MAX_REASON_LINES = 3;

struct Rgb {
    float r, g, b;
};

constexpr Rgb rgb(unsigned hex) {
    return {float((hex >> 16) & 0xFF) / 255.0f, float((hex >> 8) & 0xFF) / 255.0f,
            float(hex & 0xFF) / 255.0f};
}

constexpr Rgb BLACK = rgb(0x000000);
constexpr Rgb WHITE = rgb(0xFFFFFF);

struct Band {
    Rgb colour;
    double width;
    double left_y;      // relative to the band base line
    double control_1x;  // the curve starts at x 210 on the left line
    double control_2x;
    double end_x;
    double rise;  // height of the right line above the base line
};

const Band BANDS[] = {
    {rgb(0xD9D9D9), 18, 0, 250, 240, 300, 55},
    {WHITE, 10, 0, 245, 235, 295, 48},
    {rgb(0xBFE6F5), 8, -2, 240, 235, 290, 42},
};

// What the report shows for a value the summary lacks.
const char* report_fallback(const SummaryLine& line) {
    const QLatin1String key(line.key);
    if (key == QLatin1String("cycle_name")) {
        return "Warm Cycle";
    }
    if (key == QLatin1String("heating_phase") || key == QLatin1String("leakage_test")) {
        return "Pass    or    Failed";
    }
    return "-";
}

// ---- the page --------------------------------------------------------------------------------

enum class Align { LEFT, RIGHT, CENTRE };

class Page {
public:
    Page(HPDF_Doc pdf, HPDF_Page page)
        : page(page),
          regular(HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding")),
          bold(HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding")) {}

    void fill_colour(Rgb c) { HPDF_Page_SetRGBFill(page, c.r, c.g, c.b); }
    void stroke_colour(Rgb c) { HPDF_Page_SetRGBStroke(page, c.r, c.g, c.b); }
    void line_width(double width) { HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(width)); }

    void text(HPDF_Font font, double size, double x, double y, const QByteArray& text,
              Align align = Align::LEFT) {
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(size));
        const double width = align == Align::LEFT ? 0.0 : HPDF_Page_TextWidth(page, text.constData());
        const double left = x - (align == Align::RIGHT ? width : align == Align::CENTRE ? width / 2 : 0.0);
        HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(left), static_cast<HPDF_REAL>(y), text.constData());
        HPDF_Page_EndText(page);
    }

    double text_width(HPDF_Font font, double size, const QByteArray& text) const {
        const HPDF_TextWidth width = HPDF_Font_TextWidth(
            font, reinterpret_cast<const HPDF_BYTE*>(text.constData()), HPDF_UINT(text.size()));
        return width.width * size / 1000.0;
    }

    void filled_rectangle(double x, double y, double w, double h) {
        HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                            static_cast<HPDF_REAL>(w), static_cast<HPDF_REAL>(h));
        HPDF_Page_Fill(page);
    }

    void move_to(double x, double y) {
        HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y));
    }
    void line_to(double x, double y) {
        HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y));
    }
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
        HPDF_Page_CurveTo(page, static_cast<HPDF_REAL>(x1), static_cast<HPDF_REAL>(y1),
                          static_cast<HPDF_REAL>(x2), static_cast<HPDF_REAL>(y2), static_cast<HPDF_REAL>(x3),
                          static_cast<HPDF_REAL>(y3));
    }
    void line(double x1, double y1, double x2, double y2) {
        move_to(x1, y1);
        line_to(x2, y2);
        HPDF_Page_Stroke(page);
    }

    HPDF_Page page;
    HPDF_Font regular;
    HPDF_Font bold;
};

void rounded_rectangle(Page& p, double x, double y, double w, double h, double r) {
    // Each corner a quarter circle as one cubic Bezier curve.
    const double k = r * 0.5522847498;
    p.move_to(x + r, y);
    p.line_to(x + w - r, y);
    p.curve_to(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    p.line_to(x + w, y + h - r);
    p.curve_to(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    p.line_to(x + r, y + h);
    p.curve_to(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    p.line_to(x, y + r);
    p.curve_to(x, y + r - k, x + r - k, y, x + r, y);
    HPDF_Page_ClosePath(p.page);
    HPDF_Page_Fill(p.page);
}

// Title box, title and the three bands; gives the header's base line.
double draw_header_curves(Page& p) {
    const double hy = PDF_PAGE_HEIGHT - 90;
    p.fill_colour(rgb(0xA9DCEB));
    rounded_rectangle(p, 25, hy, 190, 38, 8);
    p.fill_colour(WHITE);
    p.text(p.bold, 30, 38, hy + 10, PDF_BRAND);

    const double cy = hy - 5;
    for (const Band& band : BANDS) {
        const double y = cy + band.left_y;
        const double top = cy + band.rise;
        p.stroke_colour(band.colour);
        p.line_width(band.width);
        p.line(0, y, 210, y);
        p.move_to(210, y);
        p.curve_to(band.control_1x, y, band.control_2x, top, band.end_x, top);
        HPDF_Page_Stroke(p.page);
        p.line(band.end_x, top, PDF_PAGE_WIDTH, top);
    }
    return hy;
}

QString summary_value(const std::optional<CycleSummary>& summary, const char* key, const char* fallback) {
    const QString name = QString::fromLatin1(key);
    return summary && summary->contains(name) ? summary->value(name) : QString::fromLatin1(fallback);
}

// A customer or department value at (x, y) in Helvetica 16, kept before VALUE_RIGHT: shrunk down to
// 9 pt when it is too long, then split over two lines (at a blank where one is), smaller still only
// if even those do not fit.
void draw_fitted_value(Page& p, double x, double y, const QByteArray& text) {
    const double room = VALUE_RIGHT - x;
    const double at_full = p.text_width(p.regular, VALUE_SIZE, text);
    if (at_full <= room) {
        p.text(p.regular, VALUE_SIZE, x, y, text);
        return;
    }
    if (p.text_width(p.regular, MIN_VALUE_SIZE, text) <= room) {
        p.text(p.regular, VALUE_SIZE * room / at_full, x, y, text);
        return;
    }
    // The split whose longer line is shortest; at blanks only when the text has one.
    const bool has_blank = text.contains(' ');
    int best = 1;
    double best_width = at_full;
    for (int cut = 1; cut < text.size(); ++cut) {
        if (has_blank && text[cut] != ' ') {
            continue;
        }
        const double wider = std::max(p.text_width(p.regular, MIN_VALUE_SIZE, text.left(cut)),
                                      p.text_width(p.regular, MIN_VALUE_SIZE, text.mid(cut).trimmed()));
        if (wider < best_width) {
            best = cut;
            best_width = wider;
        }
    }
    const double size = best_width <= room ? MIN_VALUE_SIZE : MIN_VALUE_SIZE * room / best_width;
    p.text(p.regular, size, x, y, text.left(best));
    p.text(p.regular, size, x, y - size * LINE_SPACING, text.mid(best).trimmed());
}

void draw_details(Page& p, double hy, const QDateTime& last, const std::optional<CycleSummary>& summary) {
    const double dx = 320;
    const double dy = hy - 5;
    const auto shown = [&summary](const char* key) {
        const QString value = summary_value(summary, key, "");
        return winansi(value.isEmpty() ? QStringLiteral("-") : value, CUSTOMER_CHARS);
    };
    p.fill_colour(BLACK);
    p.text(p.regular, 16, dx, dy, "Time:");
    p.text(p.regular, 16, dx + 110, dy, "Date:");
    p.text(p.regular, 14, dx + 42, dy, last.toString(QStringLiteral("HH:mm:ss")).toLatin1());
    p.text(p.regular, 14, dx + 160, dy, last.toString(QStringLiteral("dd/MM/yyyy")).toLatin1());
    p.text(p.regular, 16, dx, dy - 35, "Customer Name :");
    draw_fitted_value(p, dx + 150, dy - 35, shown("customer_name"));
    p.text(p.regular, 16, dx, dy - 70, "Department :");
    draw_fitted_value(p, dx + 150, dy - 70, shown("department"));
}

void draw_chart_box(Page& p) {
    p.stroke_colour(BLACK);
    p.line_width(1);
    HPDF_Page_Rectangle(p.page, CHART_X, CHART_Y, CHART_W, CHART_H);
    HPDF_Page_Stroke(p.page);
    p.line(CHART_X, CHART_Y, CHART_X + CHART_W, CHART_Y);
    p.line(CHART_X, CHART_Y, CHART_X, CHART_Y + CHART_H);
    p.fill_colour(BLACK);
    p.text(p.bold, 12, PDF_PAGE_WIDTH / 2, 332,
           winansi(QStringLiteral("Pressure             Temperature °C             RH")), Align::CENTRE);
}

void draw_chart_data(Page& p, const CycleSeries& thinned) {
    const detail::ChartTraces traces = detail::chart_traces(thinned);
    if (traces.pressure.isEmpty()) {
        return;
    }
    p.line_width(1.2);
    const std::pair<const QVector<QPointF>*, Rgb> series[] = {
        {&traces.pressure, rgb(PRESSURE_CURVE_RGB)},
        {&traces.temperature, rgb(TEMPERATURE_CURVE_RGB)},
        {&traces.humidity, rgb(HUMIDITY_CURVE_RGB)},
    };
    for (const auto& [points, colour] : series) {
        p.stroke_colour(colour);
        p.move_to(points->first().x(), points->first().y());
        for (int i = 1; i < points->size(); ++i) {
            // No line across an outage: the data of its time is not known.
            if (traces.breaks.contains(i)) {
                p.move_to((*points)[i].x(), (*points)[i].y());
            } else {
                p.line_to((*points)[i].x(), (*points)[i].y());
            }
        }
        HPDF_Page_Stroke(p.page);
    }
    p.fill_colour(BLACK);
    for (int v = 0; v <= 100; v += 20) {
        const double y = CHART_Y + v / 100.0 * CHART_H - 2;
        const QByteArray label = QByteArray::number(v);
        p.text(p.regular, 8, CHART_X - 6, y, label, Align::RIGHT);
        p.text(p.regular, 8, CHART_X + CHART_W + 6, y, label, Align::LEFT);
    }
}

// Under the title: the sterilizer and the check, so that a printed report says whose load it was
// and whether it met its profile.
void draw_context(Page& p, const ReportContext& context) {
    p.fill_colour(BLACK);
    double y = CONTEXT_TOP;
    if (!context.sterilizer.isEmpty()) {
        p.text(p.regular, CONTEXT_SIZE, CONTEXT_X, y,
               winansi(QStringLiteral("Sterilizer : %1").arg(context.sterilizer), CONTEXT_CHARS));
        y -= CONTEXT_LINE;
    }
    if (!context.check) {
        return;
    }
    p.text(p.regular, CONTEXT_SIZE, CONTEXT_X, y,
           winansi(QStringLiteral("Check : %1").arg(check_outcome_text(context.check->outcome))));
    // The first reasons in small type; the data page and the slip have them all.
    const QStringList& reasons = context.check->reasons;
    for (int i = 0; i < std::min<int>(reasons.size(), MAX_REASON_LINES); ++i) {
        y -= REASON_LINE;
        const bool last = i == MAX_REASON_LINES - 1 && reasons.size() > MAX_REASON_LINES;
        p.text(p.regular, REASON_SIZE, CONTEXT_X + 8, y,
               winansi(last ? QStringLiteral("and %1 more reasons").arg(reasons.size() - i) : reasons[i],
                       REASON_CHARS));
    }
}

// Between the details and the chart: the outages of the link, which the chart shows as gaps.
void draw_outages(Page& p, const QVector<LinkOutage>& outages) {
    if (outages.isEmpty()) {
        return;
    }
    p.fill_colour(rgb(0xB91C1C));
    double y = OUTAGES_TOP;
    for (int i = 0; i < outages.size(); ++i, y -= OUTAGE_LINE) {
        if (i == MAX_OUTAGE_LINES - 1 && outages.size() > MAX_OUTAGE_LINES) {
            p.text(p.regular, OUTAGE_SIZE, CHART_X, y,
                   winansi(QStringLiteral("and %1 more outages of the link").arg(outages.size() - i)));
            break;
        }
        p.text(p.regular, OUTAGE_SIZE, CHART_X, y, winansi(link_outage_text(outages[i])));
    }
    p.fill_colour(BLACK);
}

void draw_summary(Page& p, const std::optional<CycleSummary>& summary) {
    // The bullets keep the stroke colour and width in force: those of the last trace, if any.
    int i = 0;
    for (const SummaryLine& line : SUMMARY_LINES) {
        const double y = 300 - 28 * i++;
        const char* const fallback = report_fallback(line);
        QString value = QStringLiteral("-  ");
        if (line.end_key) {
            value += QStringLiteral("Start : ") + summary_value(summary, line.key, fallback) +
                     QStringLiteral("    End : ") + summary_value(summary, line.end_key, fallback);
        } else {
            value += summary_value(summary, line.key, fallback);
        }
        p.fill_colour(rgb(0x1EA7E1));
        HPDF_Page_Circle(p.page, 75, static_cast<HPDF_REAL>(y + 3), 4);
        HPDF_Page_FillStroke(p.page);
        p.fill_colour(BLACK);
        p.text(p.regular, 12, 90, y, line.label);
        p.text(p.regular, 12, 260, y, winansi(value, SUMMARY_CHARS));
    }
}

void draw_footer(Page& p) {
    p.fill_colour(rgb(0xCFEAF5));
    p.filled_rectangle(0, 0, PDF_PAGE_WIDTH, 35);
    p.fill_colour(BLACK);
    p.text(p.regular, 16, PDF_PAGE_WIDTH / 2, 12, winansi(QString::fromUtf8(FOOTER_URL)), Align::CENTRE);
}

QByteArray render(const CycleSeries& series, const std::optional<CycleSummary>& summary,
                  const ReportContext& context, const QString& subject) {
    PdfErrors errors;
    HPDF_Page page = nullptr;
    const PdfDocument pdf = new_pdf_document(errors, page);
    Page p(pdf.get(), page);
    HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_SUBJECT, subject.toLatin1().constData());

    p.fill_colour(rgb(0xF3F3F3));
    p.filled_rectangle(0, 0, PDF_PAGE_WIDTH, PDF_PAGE_HEIGHT);
    const double hy = draw_header_curves(p);
    draw_details(p, hy, series.time_at(series.seconds.size() - 1), summary);
    draw_chart_box(p);
    draw_chart_data(p, detail::downsample(series));
    draw_outages(p, series.outages);
    draw_context(p, context);
    draw_summary(p, summary);
    draw_footer(p);

    return pdf_document_bytes(pdf.get(), errors, QStringLiteral("the PDF"));
}

}  // namespace

CycleSeries detail::downsample(const CycleSeries& series, int max_points) {
    const int n = series.seconds.size();
    if (n <= max_points) {
        return series;
    }
    const int k = std::max(1, n / max_points);
    CycleSeries thinned;
    thinned.outages = series.outages;
    int next_gap = 0;  // into series.gaps, which is in sample order
    const auto keep = [&](int i) {
        bool gap = false;
        while (next_gap < series.gaps.size() && series.gaps[next_gap] <= i) {
            gap = true;
            ++next_gap;
        }
        if (gap && !thinned.seconds.isEmpty()) {
            thinned.gaps << thinned.seconds.size();
        }
        thinned.seconds << series.seconds[i];
        thinned.hours << series.hours[i];
        thinned.pressure << series.pressure[i];
        thinned.temperature << series.temperature[i];
        thinned.humidity << series.humidity[i];
    };
    int last_kept = -1;
    for (int i = 0; i < n; i += k) {
        keep(i);
        last_kept = i;
    }
    if (last_kept != n - 1) {
        keep(n - 1);
    }
    return thinned;
}

detail::ChartTraces detail::chart_traces(const CycleSeries& thinned) {
    detail::ChartTraces traces;
    const int n = thinned.hours.size();
    if (n < 2) {
        return traces;
    }
    double x0 = thinned.hours.first();
    double x1 = thinned.hours.last();
    if (!(x1 > x0)) {
        x0 -= 0.000001;
        x1 += 0.000001;
    }
    const auto point = [&](int i, double value) {
        // A value that is not a number compares false everywhere and lands on the top edge, like
        // values above 100; the x position is not clamped.
        const double clamped = std::isnan(value) ? 100.0 : std::clamp(value, 0.0, 100.0);
        return QPointF(CHART_X + (thinned.hours[i] - x0) / (x1 - x0) * CHART_W,
                       CHART_Y + clamped / 100.0 * CHART_H);
    };
    for (int i = 0; i < n; ++i) {
        traces.pressure << point(i, thinned.pressure[i]);
        traces.temperature << point(i, thinned.temperature[i]);
        traces.humidity << point(i, thinned.humidity[i]);
    }
    traces.breaks = thinned.gaps;
    return traces;
}

QString cycle_report_path(const QString& graphs_dir, const QString& csv_path) {
    return QDir(graphs_dir).filePath(QFileInfo(csv_path).completeBaseName() + QStringLiteral(".pdf"));
}

QString build_cycle_pdf(const QString& csv_path, const QString& graphs_dir,
                        const std::optional<CycleSummary>& cycle_summary, const ReportContext& context) {
    make_directories(graphs_dir);
    QString pdf_path = cycle_report_path(graphs_dir, csv_path);
    CycleSeries series;
    try {
        series = read_cycle_series(csv_path);
    } catch (const CycleFileError& error) {
        throw ReportError(error.what());
    }
    // The document information names the data the report was built from, so that a report on its
    // own can be matched to its CSV (sha256sum of the CSV gives the same hash).
    const QFileInfo csv(csv_path);
    const QString subject =
        QStringLiteral("SHA-256 of %1: %2").arg(csv.fileName(), QString::fromLatin1(series.sha256));
    const QByteArray bytes = render(series, cycle_summary, context, subject);

    // Written under a temporary name and renamed only when complete, so a failure leaves no PDF.
    write_file_atomically(pdf_path, bytes);
    qCInfo(lc).noquote() << "Cycle report written:" << pdf_path;
    return pdf_path;
}

}  // namespace orvidane
