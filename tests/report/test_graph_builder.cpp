/*
 * Tests the PDF report that build_cycle_pdf makes from a cycle's CSV, and the chart points it is
 * drawn from. A test writes a CSV through the fixture, builds the report into graphs/ and reads it
 * back with command-line PDF tools, whose word boxes give both the text and its place on the page.
 * The chart tests skip the PDF and call read_cycle_series, downsample and chart_traces, comparing
 * coordinates directly. Parameterised suites cover names that are hard to fit, CSVs that must be
 * refused, and the thinning of long cycles.
 */
#include "base/durable_file.h"
#include "report/graph_builder.h"
#include "report/graph_builder_p.h"
#include "support/temp_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvidane {
namespace {

// Counts as row 1 in the reader's error messages, so the first line a test adds after it is row 2.
const QByteArray HEADER = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";

// n DATA rows two seconds apart from 08/01/2017 21:09:11 (or all at that time).
QByteArray data_rows(int n, int step_seconds = 2) {
    // Temperature runs 37 to 56, humidity 40 to 69 and pressure -0.5 to 0.1, each repeating with
    // its own period. The values stay inside the chart's scale, and sample k can be recognised by
    // its temperature 37 + k % 20.
    QByteArray rows;
    // Tests rely on this start for the time of the last row: 100 rows end 99 * 2 = 198 seconds
    // later, at 21:12:29.
    const QDateTime start(QDate(2017, 1, 8), QTime(21, 9, 11), Qt::UTC);
    for (int i = 0; i < n; ++i) {
        // The cast makes the product 64-bit before it is passed to addSecs. With a step of 0 every
        // row gets the start time.
        const QDateTime at = start.addSecs(static_cast<qint64>(i) * step_seconds);
        rows += QStringLiteral("DATA,%1,%2,%3,%4,%5,\r\n")
                    .arg(37 + i % 20)
                    .arg(40 + i % 30)
                    .arg(-0.5 + (i % 7) / 10.0)
                    .arg(at.toString(QStringLiteral("dd/MM/yyyy")), at.toString(QStringLiteral("HH:mm:ss")))
                    .toUtf8();
    }
    return rows;
}

struct ToolResult {
    // The tool's own exit code, or -1 when it crashed, could not be started or ran out of time. A
    // test that expects 0 therefore fails in all of these cases.
    int exit_code;
    QString output;
};

ToolResult run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Error output is mixed into the normal output, so a failing assertion that prints
    // ToolResult::output also shows what the tool complained about.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to 60 seconds. It also returns false when the program could not be started, so a
    // tool that is not installed ends here too.
    if (!process.waitForFinished(60000)) {
        return {-1, QStringLiteral("%1 did not finish").arg(program)};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The words pdftotext finds on the page, each with its box (y from the top of the page).
struct Word {
    QString text;
    double x_min, y_min, x_max, y_max;
};

// Runs pdftotext with "-" as its output file, so the markup arrives on standard output, and takes
// the words out with a regular expression. The words keep the order in which pdftotext lists them,
// which callers using the first match depend on.
QList<Word> page_words(const QString& pdf) {
    const ToolResult result =
        run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // An EXPECT and not an ASSERT, because ASSERT macros can only be used in functions that return
    // void.
    EXPECT_EQ(result.exit_code, 0) << result.output.toStdString();
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<Word> words;
    auto it = word.globalMatch(result.output);
    while (it.hasNext()) {
        const auto m = it.next();
        // The ampersand must be decoded last. Text drawn as "&lt;" arrives as "&amp;lt;"; decoding
        // the ampersand first would give "&lt;" and the next replacement would turn that into "<".
        QString text = m.captured(5);
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words << Word{text, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                      m.captured(4).toDouble()};
    }
    return words;
}

// The page text line by line, top to bottom, words left to right and joined by one blank
// (pdftotext does not keep runs of blanks). Words whose boxes end within a point share a line.
QString page_text(const QString& pdf) {
    QList<Word> words = page_words(pdf);
    // Sorting by the lower edge brings the words of one line next to each other, which the
    // grouping loop below needs because it only looks forward.
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.y_max < b.y_max; });
    QStringList lines;
    for (int i = 0; i < words.size();) {
        QList<Word> line;
        // Each word is measured against the first word of the line, not against its neighbour, so
        // a slow drift cannot chain two lines together. Lower edges of 100.0 and 100.9 share a
        // line; 101.0 starts the next one.
        const double y = words[i].y_max;
        while (i < words.size() && words[i].y_max - y < 1.0) {
            line << words[i++];
        }
        // Within a line the lower edges may still differ by a fraction of a point, so the reading
        // order has to be set again by the left edge.
        std::sort(line.begin(), line.end(), [](const Word& a, const Word& b) { return a.x_min < b.x_min; });
        QStringList texts;
        for (const Word& w : line) {
            texts << w.text;
        }
        lines << texts.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

// Matches whole words only, in the order given: looking for "0" does not find "100". An empty list
// means the page does not show the word.
QList<Word> words_equal(const QList<Word>& words, const QString& text) {
    QList<Word> found;
    for (const Word& w : words) {
        if (w.text == text) {
            found << w;
        }
    }
    return found;
}

// Customer name and department: the words right of x 470 whose lines begin this far below the top
// of the page (pdftotext's y), in reading order.
constexpr double CUSTOMER_TOP = 115;
// Together with the 35-point window in value_words the two bands meet without overlapping: the
// customer takes lower edges above 115 up to 150, the department those above 150 up to 185.
constexpr double DEPARTMENT_TOP = 150;

// The left limit of 469 leaves one point of tolerance for values that begin at x 470, while the
// labels, which begin at x 320, stay out.
QList<Word> value_words(const QList<Word>& words, double top) {
    QList<Word> found;
    for (const Word& w : words) {
        if (w.x_min >= 469 && w.y_max > top && w.y_max <= top + 35) {
            found << w;
        }
    }
    // Lower edges within one point count as the same line and are ordered by x; otherwise the
    // higher line comes first. Wrapped values thus come out in the order they are read.
    std::stable_sort(found.begin(), found.end(), [](const Word& a, const Word& b) {
        return a.y_max < b.y_max - 1 || (std::abs(a.y_max - b.y_max) <= 1 && a.x_min < b.x_min);
    });
    return found;
}

// A summary with all the keys the page tests look for. The ampersand in the department also
// exercises the entity decoding in page_words, and total_end is the time of the last row of
// data_rows(100).
CycleSummary full_summary() {
    return {
        {"cycle_name", "Warm Cycle 55"},
        {"cycle_no", "55"},
        {"department", "CSSD & Ward 3"},
        {"customer_name", QString::fromUtf8("M\xC3\xBC \xCE\xA9 Kl")},  // Ω has no WinAnsi code
        {"heating_phase", "Pass"},
        {"vacuum_start", "08/01/2017 21:20:00"},
        {"vacuum_end", "08/01/2017 21:25:00"},
        {"leakage_test", "Failed"},
        {"rh_start", "08/01/2017 21:30:00"},
        {"rh_end", "08/01/2017 21:40:00"},
        {"expose_start", "08/01/2017 21:40:00"},
        {"expose_end", "08/01/2017 22:40:00"},
        {"aer_start", "08/01/2017 22:45:00"},
        {"aer_end", "08/01/2017 23:40:00"},
        {"total_start", "08/01/2017 21:09:11"},
        {"total_end", "08/01/2017 21:12:29"},
    };
}

// Every report test writes its CSV into a fresh cycles directory and its PDF into graphs/.
class ReportTest : public ::testing::Test {
protected:
    // The report takes its base name from the CSV, so the default name here and the one in
    // expected_pdf must be changed together.
    QString csv(const QByteArray& bytes, const QString& name = QStringLiteral("cycle_20170108_210905.csv")) {
        const QString path = env.path(QStringLiteral("cycles/") + name);
        test::write_file(path, bytes);
        return path;
    }
    // Only the path is put together here. Most tests leave it to build_cycle_pdf to create the
    // directory.
    QString graphs_dir() const { return env.path(QStringLiteral("graphs")); }
    QString expected_pdf() const {
        return QDir(graphs_dir()).filePath(QStringLiteral("cycle_20170108_210905.pdf"));
    }

    // googletest constructs a new fixture for every test, so files written by one test are not
    // seen by the next.
    test::TempEnv env;
};

TEST_F(ReportTest, RealReadersAcceptTheReport) {
    // The EVENT row stands before the first DATA row and has empty measurement columns; the report
    // must still be built from the 100 DATA rows.
    const QString path = csv(HEADER + "EVENT,,,,08/01/2017,21:09:05,ETO begins\r\n" + data_rows(100));
    ASSERT_EQ(build_cycle_pdf(path, graphs_dir(), full_summary()), expected_pdf());

    const ToolResult check = run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), expected_pdf()});
    EXPECT_EQ(check.exit_code, 0) << check.output.toStdString();

    const ToolResult fonts = run_tool(QStringLiteral("pdffonts"), {expected_pdf()});
    ASSERT_EQ(fonts.exit_code, 0) << fonts.output.toStdString();
    // pdffonts prints two heading lines before the fonts, and the split leaves an empty string
    // after the last line break. mid(2) and the non-blank filter remove both, so what remains is
    // one line per font.
    const QStringList font_lines =
        fonts.output.split(QLatin1Char('\n')).mid(2).filter(QRegularExpression(QStringLiteral("\\S")));
    ASSERT_EQ(font_lines.size(), 2) << fonts.output.toStdString();
    // The blank after each name matters: without it "Helvetica" would also match the line of
    // "Helvetica-Bold", and the check for exactly one line would fail.
    for (const char* font : {"Helvetica ", "Helvetica-Bold "}) {
        const QStringList line =
            font_lines.filter(QRegularExpression(QStringLiteral("^") + QString::fromLatin1(font)));
        ASSERT_EQ(line.size(), 1) << font;
        // name, type "Type 1", encoding, emb, sub, uni
        const QStringList columns = line[0].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Splitting at blanks turns the type "Type 1" into two columns, so positions 1 to 4 hold
        // the type, the encoding and the embedded flag. "no" means the font is not embedded.
        EXPECT_EQ(columns.mid(1, 4), QStringList({"Type", "1", "WinAnsi", "no"})) << line[0].toStdString();
    }

    const QString text = page_text(expected_pdf());
    // The time in the page head is that of the last row, 21:12:29. The letter outside WinAnsi is
    // expected as "?". The degree sign and "C" are separate literals because a hex escape takes in
    // every hex digit that follows, and C is one.
    for (const QString& expected : {
             QStringLiteral("Tavrenix EO"),
             QStringLiteral("Time: 21:12:29 Date: 08/01/2017"),
             QString::fromUtf8("Customer Name : M\xC3\xBC ? Kl"),
             QStringLiteral("Department : CSSD & Ward 3"),
             QString::fromUtf8("Pressure Temperature \xC2\xB0"
                               "C RH"),
             QStringLiteral("Sterilization cycle - Warm Cycle 55"),
             QStringLiteral("Cycle No. - 55"),
             QStringLiteral("Heating phase - Pass"),
             QStringLiteral("Vaccum phase - Start : 08/01/2017 21:20:00 End : 08/01/2017 21:25:00"),
             QStringLiteral("Leakage test - Failed"),
             QStringLiteral("RH injection phase - Start : 08/01/2017 21:30:00 End : 08/01/2017 21:40:00"),
             QStringLiteral("Actual expose time - Start : 08/01/2017 21:40:00 End : 08/01/2017 22:40:00"),
             QStringLiteral("Actual Aeration time - Start : 08/01/2017 22:45:00 End : 08/01/2017 23:40:00"),
             QStringLiteral("Total time - Start : 08/01/2017 21:09:11 End : 08/01/2017 21:12:29"),
             QString::fromLatin1(FOOTER_URL),
         }) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\nin: " << text.toStdString();
    }
}

TEST_F(ReportTest, TextSitsWhereThePageLayoutPutsIt) {
    const QString path = csv(HEADER + data_rows(10));
    build_cycle_pdf(path, graphs_dir(), full_summary());
    const QList<Word> words = page_words(expected_pdf());
    // Looks at the first match only. A missing word ends this lambda and not the test, so the
    // remaining positions are still checked.
    const auto expect_at = [&words](const char* text, double x, bool right_end, double baseline_from_top) {
        const QList<Word> found = words_equal(words, QString::fromUtf8(text));
        ASSERT_FALSE(found.isEmpty()) << text;
        const Word& w = found.first();
        EXPECT_NEAR(right_end ? w.x_max : w.x_min, x, 0.5) << text;
        // pdftotext's box runs from above the baseline to below it.
        EXPECT_LT(w.y_min, baseline_from_top) << text;
        EXPECT_GT(w.y_max, baseline_from_top) << text;
    };
    // Height of an A4 page in points. PDF measures y from the bottom and pdftotext from the top,
    // so each baseline is written in page coordinates and subtracted from H: a baseline at 300
    // lies 841.89 - 300 = 541.89 below the top.
    const double H = 841.89;
    expect_at("Tavrenix", 38, false, H - (H - 90 + 10));
    expect_at("Time:", 320, false, H - (H - 95));
    expect_at("Date:", 430, false, H - (H - 95));
    expect_at("Customer", 320, false, H - (H - 130));
    expect_at("Department", 320, false, H - (H - 165));
    expect_at("Sterilization", 90, false, H - 300);
    expect_at("Total", 90, false, H - 76);

    // Tick labels 0..100 on both sides of the box, 2 points below their grid height.
    for (int v = 0; v <= 100; v += 20) {
        // Exactly two are expected, one on each side, so the test data must not put any of these
        // numbers on the page as a word of its own.
        const QList<Word> labels = words_equal(words, QString::number(v));
        ASSERT_EQ(labels.size(), 2) << v;
        // Sides are decided by position, not by the order in which pdftotext lists the two labels.
        // Left labels end and right labels begin 6 points outside the box, which spans x 80 to
        // 510.
        const Word& left = labels[0].x_min < labels[1].x_min ? labels[0] : labels[1];
        const Word& right = labels[0].x_min < labels[1].x_min ? labels[1] : labels[0];
        EXPECT_NEAR(left.x_max, 74, 0.5);
        EXPECT_NEAR(right.x_min, 516, 0.5);
        // For v = 20 the baseline is 360 + 44 - 2 = 402 from the bottom, or 439.89 from the top,
        // and the word's box must begin above that.
        EXPECT_LT(left.y_min, H - (360 + v / 100.0 * 220 - 2));
    }
    // Centred texts.
    const QList<Word> footer = words_equal(words, QString::fromLatin1(FOOTER_URL));
    ASSERT_EQ(footer.size(), 1);
    // 595.28 points is the width of an A4 page, so the middle of the text has to lie at 297.64.
    EXPECT_NEAR((footer[0].x_min + footer[0].x_max) / 2, 595.28 / 2, 0.5);
    const QList<Word> pressure = words_equal(words, QStringLiteral("Pressure"));
    const QList<Word> rh = words_equal(words, QStringLiteral("RH"));  // the caption's, not "RH injection"
    ASSERT_EQ(pressure.size(), 1);
    ASSERT_EQ(rh.size(), 2);
    // The caption is several words, so its centre is taken between the left edge of its first word
    // and the right edge of its last. rh[0] is the caption's word because pdftotext lists it
    // before the phase line further down.
    EXPECT_NEAR((pressure[0].x_min + rh[0].x_max) / 2, 595.28 / 2, 0.5);
}

// The graphics state the bullets are outlined with is the one set last before their first fill
// colour, in the content stream as qpdf inflates it.
struct BulletStroke {
    // The operands of the RG operator as they stand in the stream, three numbers between 0 and 1.
    QByteArray colour;
    // The operand of the w operator, compared as text: "1" and "1.0" would not be equal.
    QByteArray width;
};

// The page content is compressed, so qpdf first writes a copy with plain streams, in which drawing
// operators can be searched for as text.
BulletStroke bullet_stroke(const QString& pdf) {
    const QString plain = pdf + QStringLiteral(".plain");
    const ToolResult inflated =
        run_tool(QStringLiteral("qpdf"), {QStringLiteral("--stream-data=uncompress"), pdf, plain});
    EXPECT_EQ(inflated.exit_code, 0) << inflated.output.toStdString();
    const QByteArray bytes = test::read_file(plain);
    QFile::remove(plain);
    // Operators are case-sensitive: lower-case rg sets the fill colour, upper-case RG the stroke
    // colour. This fill marks where the first bullet is drawn.
    const int first_bullet = bytes.indexOf("0.11765 0.6549 0.88235 rg");
    EXPECT_GT(first_bullet, 0);
    // A graphics state setting stays in force until it is replaced, so the last RG and the last w
    // before this point are the ones the bullet is stroked with.
    const QByteArray before = bytes.left(first_bullet);
    const int colour_end = before.lastIndexOf(" RG");
    const int width_end = before.lastIndexOf(" w\n");
    // Returns the operands in front of an operator, from the last line break up to end. In "\n0 0
    // 0 RG" the break is at 0 and end at 6, which gives mid(1, 5), the text "0 0 0".
    const auto line_of = [&before](int end) {
        return before.mid(before.lastIndexOf('\n', end) + 1, end - before.lastIndexOf('\n', end) - 1);
    };
    return {line_of(colour_end), line_of(width_end)};
}

TEST_F(ReportTest, PageContentIsDeflated) {
    build_cycle_pdf(csv(HEADER + data_rows(2)), graphs_dir(), std::nullopt);
    const QByteArray bytes = test::read_file(expected_pdf());
    EXPECT_TRUE(bytes.contains("/FlateDecode"));
    // The absence alone could also mean that no bullets were drawn. The tests that call
    // bullet_stroke look for the same fill after inflating and do find it.
    EXPECT_FALSE(bytes.contains("0.11765 0.6549 0.88235 rg")) << "the bullets' fill colour in plain text";
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), expected_pdf()}).exit_code, 0);
}

TEST_F(ReportTest, BulletsTakeTheHumidityStroke) {
    build_cycle_pdf(csv(HEADER + data_rows(2)), graphs_dir(), std::nullopt);
    const BulletStroke stroke = bullet_stroke(expected_pdf());
    // 44 / 255 = 0.17255 and 160 / 255 = 0.62745. With two rows there are traces, and the bullets
    // keep the stroke of the humidity trace.
    EXPECT_EQ(stroke.colour, QByteArray("0.17255 0.62745 0.17255"));  // #2ca02c
    EXPECT_EQ(stroke.width, QByteArray("1.2"));
}

// One sample spans no time, so nothing can be drawn across the box. The page must still be a valid
// PDF with its text lines.
TEST_F(ReportTest, OneRowGivesNoTracesNoTicksAndBlackBullets) {
    build_cycle_pdf(csv(HEADER + data_rows(1)), graphs_dir(), std::nullopt);
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), expected_pdf()}).exit_code, 0);
    const QList<Word> words = page_words(expected_pdf());
    for (int v = 0; v <= 100; v += 20) {
        EXPECT_TRUE(words_equal(words, QString::number(v)).isEmpty()) << v;
    }
    // Without a humidity trace before them the bullets get black and a width of 1, where a two-row
    // chart leaves green and 1.2.
    const BulletStroke stroke = bullet_stroke(expected_pdf());
    EXPECT_EQ(stroke.colour, QByteArray("0 0 0"));
    EXPECT_EQ(stroke.width, QByteArray("1"));

    // No summary: the defaults after their prefix; customer and department "-".
    const QString text = page_text(expected_pdf());
    // The line breaks inside the strings also check that these lines follow each other directly on
    // the page. The strings are read as Latin-1, so the degree sign is the single byte B0.
    for (const char* expected :
         {"Time: 21:09:11 Date: 08/01/2017\nCustomer Name : -\nDepartment : -\n",
          "Pressure Temperature \xB0"
          "C RH\nSterilization cycle - Warm Cycle\nCycle No. - -\n"
          "Heating phase - Pass or Failed\nVaccum phase - Start : - End : -\nLeakage test - Pass or Failed\n",
          "Total time - Start : - End : -\n"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(expected)))
            << expected << "\nin: " << text.toStdString();
    }
}

TEST_F(ReportTest, LongValuesAreCut) {
    CycleSummary summary = full_summary();
    // 50 characters, of which 42 are kept: the 40 C and "xy". The differing letters at the end
    // show exactly where the cut falls.
    summary[QStringLiteral("customer_name")] =
        QStringLiteral("C").repeated(40) + QStringLiteral("xyZZZZZZZZ");
    summary[QStringLiteral("department")] = QString();  // empty shows "-"
    // 78 characters, of which the first 72 are kept, so the last ones shown are "ab".
    summary[QStringLiteral("cycle_name")] = QStringLiteral("i").repeated(70) + QStringLiteral("abcdefgh");
    // A key that is absent must show "-", just like the empty department above.
    summary.remove(QStringLiteral("aer_end"));
    build_cycle_pdf(csv(HEADER + data_rows(3)), graphs_dir(), summary);
    // 42 characters of the name, kept on the page over two lines.
    QString customer;
    // The name is wrapped over two lines, so the pieces are joined without a blank before
    // comparing.
    for (const Word& w : value_words(page_words(expected_pdf()), CUSTOMER_TOP)) {
        customer += w.text;
    }
    EXPECT_EQ(customer, QStringLiteral("C").repeated(40) + QStringLiteral("xy"));
    const QString text = page_text(expected_pdf());
    EXPECT_TRUE(text.contains(QStringLiteral("\nDepartment : -\n"))) << text.toStdString();
    // "-  " and 72 characters make 75.
    EXPECT_TRUE(
        text.contains(QStringLiteral("- ") + QStringLiteral("i").repeated(70) + QStringLiteral("ab\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Actual Aeration time - Start : 08/01/2017 22:45:00 End : -\n")))
        << text.toStdString();
}

// The report shows a name as the board sent it: commas, quotes, apostrophes, letters beyond ASCII,
// and text a spreadsheet would take for a formula (the guard of the CSV is not the report's).
TEST_F(ReportTest, HostileNamesAreShownAsSent) {
    // The names go in through the summary and not through the CSV, which holds only plain data
    // rows here.
    const QString names[] = {
        QStringLiteral("Smith, John"),
        QStringLiteral("Ward \"B\""),
        QStringLiteral("St. Mary's Hospital"),
        QString::fromUtf8("Krankenhaus M\xc3\xbcller"),
        QStringLiteral("=HYPERLINK(\"x\")"),
        QStringLiteral("-1+2"),
        QStringLiteral("@SUM(1)"),
    };
    const QString path = csv(HEADER + data_rows(3));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        CycleSummary summary = full_summary();
        summary[QStringLiteral("customer_name")] = name;
        summary[QStringLiteral("department")] = name;
        // Each pass writes to the same PDF path and replaces the report of the pass before.
        build_cycle_pdf(path, graphs_dir(), summary);
        const QString text = page_text(expected_pdf());
        // The line break after the name shows that nothing was added behind it, and the blank
        // before it that no guard character was put in front.
        EXPECT_TRUE(text.contains(QStringLiteral("Customer Name : ") + name + QLatin1Char('\n')))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Department : ") + name + QLatin1Char('\n')))
            << text.toStdString();
    }
}

struct FitCase {
    const char* name;
    QString value;
    bool full_size;  // drawn as designed: 16 pt at x 470
    // Lines the value is expected to take, counted on the page as different lower edges.
    int lines;
};

// googletest finds this overload through the parameter's namespace and prints the case name in
// messages instead of the bytes of the struct.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class LongValues : public ReportTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(LongValues, StayOnThePage) {
    const FitCase& c = GetParam();
    CycleSummary summary = full_summary();
    // Both fields get the same value, so the loop further down can check them with one set of
    // expectations.
    summary[QStringLiteral("customer_name")] = c.value;
    summary[QStringLiteral("department")] = c.value;
    build_cycle_pdf(csv(HEADER + data_rows(3)), graphs_dir(), summary);
    const QList<Word> words = page_words(expected_pdf());
    for (const Word& w : words) {
        EXPECT_GE(w.x_min, 0.0) << w.text.toStdString();
        // Applies to the words of the whole page, which is 595.28 points wide; about 20 points
        // must stay free on the right.
        EXPECT_LE(w.x_max, 575.5) << w.text.toStdString();
    }
    for (const double top : {CUSTOMER_TOP, DEPARTMENT_TOP}) {
        const QList<Word> shown = value_words(words, top);
        QStringList texts;
        QList<double> baselines;
        for (const Word& w : shown) {
            texts << w.text;
            // Exact comparison works here because the words of one line, drawn in one size, carry
            // the same printed number in pdftotext's output.
            if (!baselines.contains(w.y_max)) {
                baselines << w.y_max;
            }
        }
        // Blanks are removed on both sides because a line may also break inside a word, as with
        // the 42 W that contain no blank. What is left must be the full value with nothing lost.
        EXPECT_EQ(texts.join(QLatin1Char(' ')).remove(QLatin1Char(' ')),
                  QString(c.value).remove(QLatin1Char(' ')));
        EXPECT_EQ(baselines.size(), c.lines);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_NEAR(shown[0].x_min, 470, 1.0);
        const double height = shown[0].y_max - shown[0].y_min;
        if (c.full_size) {
            // A word's box grows with the font size, so a value as high as its label "Department"
            // is drawn in the same size as the label.
            EXPECT_NEAR(height,
                        words_equal(words, QStringLiteral("Department"))[0].y_max -
                            words_equal(words, QStringLiteral("Department"))[0].y_min,
                        0.01);
        }
    }
}

// No value is longer than 42 characters, the length at which names are cut, so what is tested is
// fitting and not cutting. The long hospital name has 41 characters and can break at a blank; the
// row of W has none and is as wide as a name can get.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongValues,
    ::testing::Values(FitCase{"short", QStringLiteral("CSSD"), true, 1},
                      FitCase{"shrunk", QStringLiteral("City General Hospital"), false, 1},
                      FitCase{"wrapped", QStringLiteral("Saint Bartholomew Regional Medical Centre"), false,
                              2},
                      FitCase{"wrapped_and_shrunk", QStringLiteral("W").repeated(42), false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportTest, BuildingAgainReplacesTheReport) {
    const QString path = csv(HEADER + data_rows(5));
    build_cycle_pdf(path, graphs_dir(), std::nullopt);
    test::write_file(path, HEADER + data_rows(6));
    build_cycle_pdf(path, graphs_dir(), std::nullopt);
    // The sixth row lies 5 * 2 = 10 seconds after 21:09:11. The first build, with five rows, would
    // show 21:09:19.
    EXPECT_TRUE(page_text(expected_pdf()).contains(QStringLiteral("Time: 21:09:21")));
    // One entry means that neither a second report nor a temporary file is left behind.
    EXPECT_EQ(QDir(graphs_dir()).entryList(QDir::Files), QStringList({"cycle_20170108_210905.pdf"}));
}

TEST_F(ReportTest, DocumentInformationNamesTheCsvByItsHash) {
    const QString path = csv(HEADER + data_rows(5));
    build_cycle_pdf(path, graphs_dir(), std::nullopt);
    const ToolResult info = run_tool(QStringLiteral("pdfinfo"), {expected_pdf()});
    ASSERT_EQ(info.exit_code, 0) << info.output.toStdString();
    // Hashes the bytes as they are on disk, so the Subject ties the report to the exact CSV it was
    // built from.
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(test::read_file(path), QCryptographicHash::Sha256).toHex());
    // The multiline option lets ^ and $ match at the ends of a line inside the output, so the hash
    // must be the last thing on the Subject line.
    EXPECT_TRUE(info.output.contains(
        QRegularExpression(QStringLiteral("^Subject: +SHA-256 of cycle_20170108_210905.csv: ") + sha256 + "$",
                           QRegularExpression::MultilineOption)))
        << info.output.toStdString();
}

struct FailureCase {
    const char* name;
    QByteArray csv;
    const char* error;  // the whole text, or its start when it ends with "…"
};

class ReportFailure : public ReportTest, public ::testing::WithParamInterface<FailureCase> {};

// Each case must end in a ReportError with exactly the given text, and must leave an earlier
// report and the CSV as they were.
TEST_P(ReportFailure, RaisesAndWritesNothing) {
    const QString path = csv(GetParam().csv);
    ASSERT_TRUE(QDir().mkpath(graphs_dir()));
    // Stands in for a report from an earlier build. A build that opened its target before it had
    // read the CSV would destroy it.
    test::write_file(expected_pdf(), "the earlier report");
    try {
        build_cycle_pdf(path, graphs_dir(), full_summary());
        ADD_FAILURE() << "no error";
    } catch (const ReportError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    EXPECT_EQ(QDir(graphs_dir()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"cycle_20170108_210905.pdf"}));
    EXPECT_EQ(test::read_file(expected_pdf()), QByteArray("the earlier report"));
    EXPECT_EQ(test::read_file(path), GetParam().csv);
}

// A row without a type of DATA, a measurement, or a valid date and time is passed over, and the
// build fails only when no row is left. A measurement that is filled in but not a number fails the
// whole report instead. Rows are counted from the header: after it and two good rows the bad one
// is row 4. In "37,5" the quotes keep the comma inside the field, and the decimal comma is then
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFailure,
    ::testing::Values(
        FailureCase{"empty_file", "", "CSV has no header"},
        FailureCase{"blank_lines_only", "\r\n\n\r\n", "CSV has no header"},
        FailureCase{"header_only", HEADER, "No data rows in CSV"},
        FailureCase{"nothing_accepted",
                    HEADER + "EVENT,,,,08/01/2017,21:09:05,ETO begins\r\n"
                             "DATA,37,47,-0.45,,21:09:11,\r\n"
                             "DATA,37,47,-0.45,08/01/2017,,\r\n"
                             "DATA,,47,-0.45,08/01/2017,21:09:11,\r\n"
                             "DATA,37,,-0.45,08/01/2017,21:09:11,\r\n"
                             "DATA,37,47, ,08/01/2017,21:09:11,\r\n"
                             "DATA,37,47,-0.45,2017-01-08,21:09:11,\r\n"
                             "DATA,37,47,-0.45,31/02/2017,21:09:11,\r\n"
                             "DATA,37,47,-0.45,08/01/17,21:09:11,\r\n"
                             "DATA,37,47,-0.45,08/01/2017,24:00:00,\r\n"
                             "DATA,37,47,-0.45,08/01/2017,21:09:60,\r\n"
                             "DATA,37,47,-0.45,08/01/0000,21:09:11,\r\n"
                             " event ,x,y,z,08/01/2017,21:09:11,not data\r\n",
                    "No data rows in CSV"},
        FailureCase{"columns_missing", "TYPE,TEMP,PRESS\r\nDATA,37,-0.45\r\n", "No data rows in CSV"},
        FailureCase{"pressure_not_a_number",
                    HEADER + data_rows(2) + "DATA,37,47,abc,08/01/2017,21:09:11,\r\n",
                    "PRESS value \"abc\" in row 4 is not a number"},
        FailureCase{"temperature_with_comma", HEADER + "DATA,\"37,5\",47,-0.45,08/01/2017,21:09:11,\r\n",
                    "TEMP value \"37,5\" in row 2 is not a number"},
        FailureCase{"humidity_hex", HEADER + "DATA,37,0x2F,-0.45,08/01/2017,21:09:11,\r\n",
                    "RH% value \"0x2F\" in row 2 is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportTest, CsvThatIsNotUtf8) {
    // E9 is an accented letter in Latin-1, but in UTF-8 it opens a longer sequence that the line
    // break cuts short. The row is otherwise good, so a bad byte in the message column is enough
    // to refuse the file.
    const QString path = csv(HEADER + "DATA,37,47,-0.45,08/01/2017,21:09:11,caf\xE9\r\n");
    try {
        build_cycle_pdf(path, graphs_dir(), std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const ReportError& error) {
        // The message names the full path of the CSV, not just its file name.
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("Cannot read %1: not UTF-8 text").arg(path));
    }
    EXPECT_EQ(QDir(graphs_dir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(QFileInfo(graphs_dir()).isDir());  // created before the CSV was read
}

TEST_F(ReportTest, MissingCsv) {
    EXPECT_THROW(build_cycle_pdf(env.path(QStringLiteral("cycles/none.csv")), graphs_dir(), std::nullopt),
                 ReportError);
    EXPECT_EQ(QDir(graphs_dir()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(ReportTest, GraphsDirectoryCannotBeCreated) {
    // A plain file at the path of the parent makes it impossible to create the "sub" directory
    // below it.
    test::write_file(graphs_dir(), "a file in the way");
    // The directory error comes first, even though the CSV does not exist either.
    try {
        build_cycle_pdf(env.path(QStringLiteral("cycles/none.csv")),
                        QDir(graphs_dir()).filePath(QStringLiteral("sub")), std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Cannot create directory")))
            << error.what();
    }
}

// ---- the chart points --------------------------------------------------------

struct ThinningCase {
    // Number of DATA rows in the CSV.
    int rows;
    // Number of points expected in each trace after thinning.
    int points;
    int second_sample;  // which sample the second point shows
};

class Thinning : public ReportTest, public ::testing::WithParamInterface<ThinningCase> {};

TEST_P(Thinning, ChartPoints) {
    // Takes the chart's own route from the CSV to the points without drawing a page: read, thin,
    // then convert to page coordinates.
    const CycleSeries series = read_cycle_series(csv(HEADER + data_rows(GetParam().rows)));
    const detail::ChartTraces traces = detail::chart_traces(detail::downsample(series));
    ASSERT_EQ(traces.pressure.size(), GetParam().points);
    EXPECT_EQ(traces.temperature.size(), GetParam().points);
    EXPECT_EQ(traces.humidity.size(), GetParam().points);
    // The first and last samples span the box; the second point is sample k.
    EXPECT_DOUBLE_EQ(traces.temperature.first().x(), 80.0);
    EXPECT_DOUBLE_EQ(traces.temperature.last().x(), 510.0);
    // The rows are evenly spaced in time, so sample k lies k / (rows - 1) of the way across the
    // 430-point box. For 1800 rows and k = 2 that is 80 + 860 / 1799.
    EXPECT_NEAR(traces.temperature[1].x(), 80 + 430.0 * GetParam().second_sample / (GetParam().rows - 1),
                1e-9);
    // The temperature tells which sample was kept: sample 2 has 39 degrees and lies at 360 + 0.39
    // * 220 = 445.8.
    EXPECT_DOUBLE_EQ(traces.temperature[1].y(), 360 + (37 + GetParam().second_sample % 20) / 100.0 * 220);
}

// The counts fit a step of rows / 900, rounded down and at least 1, with the last sample always
// kept. 1799 rows give step 1 and stay whole. 1800 give step 2: 900 samples up to 1798, plus
// sample 1799, make 901. With 2701 rows step 3 lands on the last sample 2700 by itself; with 2702
// sample 2701 is added, which makes 902.
INSTANTIATE_TEST_SUITE_P(Cases, Thinning,
                         ::testing::Values(ThinningCase{2, 2, 1}, ThinningCase{900, 900, 1},
                                           ThinningCase{901, 901, 1}, ThinningCase{1000, 1000, 1},
                                           ThinningCase{1799, 1799, 1}, ThinningCase{1800, 901, 2},
                                           ThinningCase{2700, 901, 3}, ThinningCase{2701, 901, 3},
                                           ThinningCase{2702, 902, 3}));

// Two outages of the link: no line across either, thinned or not, and both listed on the page.
TEST_F(ReportTest, OutagesAreGapsInTheChartAndListedOnThePage) {
    // Row i is stamped 2 * i seconds after 10:00:00, so calls with distant start numbers leave a
    // jump in time between the parts: row 2000 is at 11:06:40.
    const auto rows = [](int from, int count) {
        QByteArray out;
        for (int i = from; i < from + count; ++i) {
            out += "DATA,37,47,-0.45," +
                   QDateTime(QDate(2026, 12, 19), QTime(10, 0, 0))
                       .addSecs(2 * i)
                       .toString("dd/MM/yyyy,HH:mm:ss")
                       .toUtf8() +
                   ",\r\n";
        }
        return out;
    };
    const QByteArray lost_1 =
        "EVENT,,,,19/12/2026,10:32:06,[monitor] Link lost: no data since 19/12/2026 10:32:05 "
        "(Serial lost: Input/output error)\r\n";
    const QByteArray back_1 =
        "EVENT,,,,19/12/2026,10:34:40,[monitor] Link back: data again at 19/12/2026 10:34:40\r\n";
    // The event is logged at 11:50:00 but says that data stopped at 11:48:00. The two differ so
    // that the page text shows which one is used.
    const QByteArray lost_2 =
        "EVENT,,,,19/12/2026,11:50:00,[monitor] Link lost: no data since 19/12/2026 11:48:00 "
        "(Communication timeout (no serial data).)\r\n";
    const QByteArray back_2 =
        "EVENT,,,,19/12/2026,11:55:10,[monitor] Link back: data again at 19/12/2026 11:55:10\r\n";
    for (const int per_part : {10, 1000}) {  // drawn whole, and thinned
        // With 1000 rows per part there are 3000 in all, enough for thinning to step 3; with 10
        // per part all 30 are kept.
        const QString path = csv(HEADER + rows(0, per_part) + lost_1 + back_1 + rows(2000, per_part) +
                                 lost_2 + back_2 + rows(4000, per_part));
        const detail::ChartTraces traces = detail::chart_traces(detail::downsample(read_cycle_series(path)));
        ASSERT_EQ(traces.breaks.size(), 2) << per_part;
        // A break holds the index of the first point after the gap, so the point before it is at -
        // 1.
        for (const int at : traces.breaks) {
            // With 10 rows per part a gap is 1991 of 4009 steps, about 213 points wide; with 1000
            // it is 1001 of 4999, about 86. Neighbouring points within a part are less than one
            // point apart, so 50 separates the two kinds clearly.
            EXPECT_GT(traces.pressure[at].x() - traces.pressure[at - 1].x(), 50.0)
                << "a break stands where the time jumps: " << per_part;
        }
        build_cycle_pdf(path, graphs_dir(), std::nullopt);
        const QString text = page_text(expected_pdf());
        // Each outage begins at the "no data since" time in the message, not at the time of the
        // event row, and ends when data came back.
        EXPECT_TRUE(text.contains(
            QString::fromUtf8("Link lost 10:32:05 \u2013 10:34:40\nLink lost 11:48:00 \u2013 11:55:10")))
            << text.toStdString();
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), expected_pdf()}).exit_code, 0);
    }
    build_cycle_pdf(csv(HEADER + rows(0, 10)), graphs_dir(), std::nullopt);
    EXPECT_FALSE(page_text(expected_pdf()).contains("Link lost")) << "no outage, no list";
}

// The sterilizer and the check's outcome with its reasons, when given; nothing of either otherwise.
TEST_F(ReportTest, NamesTheSterilizerAndTheCheck) {
    const QString path = csv(HEADER + data_rows(5));
    ReportContext context;
    // The check is left unset until further down, where it is filled in and assigned; both parts
    // of the context are optional on the page.
    context.sterilizer = QStringLiteral("EO-2 Ward 3");
    CycleCheck check;
    check.outcome = CheckOutcome::FAIL;
    check.reasons = QStringList{QStringLiteral("Exposure 52 min, profile needs 60 min")};
    context.check = check;
    build_cycle_pdf(path, graphs_dir(), std::nullopt, context);
    const QString text = page_text(expected_pdf());
    EXPECT_TRUE(text.contains("Sterilizer : EO-2 Ward 3")) << text.toStdString();
    EXPECT_TRUE(text.contains("Check : FAIL")) << text.toStdString();
    EXPECT_TRUE(text.contains("Exposure 52 min, profile needs 60 min")) << text.toStdString();

    // The same path is built again without a context, so what is read next is the new report and
    // not the one with the sterilizer.
    build_cycle_pdf(path, graphs_dir(), std::nullopt);
    const QString plain = page_text(expected_pdf());
    EXPECT_FALSE(plain.contains("Sterilizer")) << plain.toStdString();
    EXPECT_FALSE(plain.contains("Check :")) << plain.toStdString();
}

TEST_F(ReportTest, OneRowGivesNoChartPoints) {
    // The counterpart at point level to the one-row page test: a single sample gives empty traces
    // rather than one lone point.
    const detail::ChartTraces traces =
        detail::chart_traces(detail::downsample(read_cycle_series(csv(HEADER + data_rows(1)))));
    EXPECT_TRUE(traces.pressure.isEmpty());
    EXPECT_TRUE(traces.temperature.isEmpty());
    EXPECT_TRUE(traces.humidity.isEmpty());
}

TEST_F(ReportTest, SameTimeGivesVerticalStrokesInTheMiddle) {
    // With a step of 0 the time span is zero and a position cannot be found by dividing by it. The
    // points go to the middle of the box instead, (80 + 510) / 2 = 295, and differ only in height.
    const detail::ChartTraces traces =
        detail::chart_traces(detail::downsample(read_cycle_series(csv(HEADER + data_rows(5, 0)))));
    ASSERT_EQ(traces.humidity.size(), 5);
    for (const auto* trace : {&traces.pressure, &traces.temperature, &traces.humidity}) {
        for (const QPointF& p : *trace) {
            EXPECT_NEAR(p.x(), 295.0, 1e-9);
        }
    }
}

TEST_F(ReportTest, ValuesOutsideTheScaleLieOnTheEdges) {
    // Pressure is shown on the 0 to 100 scale as value * 100 + 100, so 0.5 becomes 150 and -2
    // becomes -100. Both are then held at the nearest edge, y 580 and y 360. The reader accepts
    // "nan" as a number, unlike "abc", so it gets as far as the chart.
    const QString path = csv(HEADER +
                             "DATA,50,-5,0.5,08/01/2017,21:09:11,\r\n"     // pressure 150: top edge
                             "DATA,100,nan,-2,08/01/2017,21:09:13,\r\n");  // pressure -100: bottom edge
    const detail::ChartTraces traces = detail::chart_traces(read_cycle_series(path));
    ASSERT_EQ(traces.pressure.size(), 2);
    EXPECT_DOUBLE_EQ(traces.pressure[0].y(), 580.0);
    EXPECT_DOUBLE_EQ(traces.pressure[1].y(), 360.0);
    // 50 on the scale is the middle of the box: 360 + 0.5 * 220 = 470.
    EXPECT_DOUBLE_EQ(traces.temperature[0].y(), 470.0);
    EXPECT_DOUBLE_EQ(traces.temperature[1].y(), 580.0);
    EXPECT_DOUBLE_EQ(traces.humidity[0].y(), 360.0);
    EXPECT_DOUBLE_EQ(traces.humidity[1].y(), 580.0);  // not a number: top edge, never a broken coordinate
    build_cycle_pdf(path, graphs_dir(), std::nullopt);
    // Builds the page from the same values, because a coordinate written as "nan" would not be a
    // valid number in the PDF content.
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), expected_pdf()}).exit_code, 0);
}

}  // namespace
}  // namespace orvidane
