// The monitor's outage rows: their exact texts, read back, and why no board line can be one.

#include "device/eto_serial_format.h"
#include "device/eto_serial_format_p.h"
#include "records/link_outage.h"

#include <gtest/gtest.h>

// Sits in the global namespace, where QString is declared, so that GoogleTest finds it by
// argument-dependent lookup and prints readable text when a comparison fails.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

// Both instants are in UTC and on whole seconds, because the row text carries neither a zone nor
// fractions and must still read back as an equal value.
const QDateTime LOST{QDate(2026, 12, 19), QTime(10, 32, 5), Qt::UTC};
const QDateTime BACK{QDate(2026, 12, 19), QTime(10, 34, 40), Qt::UTC};

TEST(LinkOutage, RowsSayWhatHappenedAndReadBack) {
    const QString lost = link_lost_event_text(LOST, QStringLiteral("Serial lost: Input/output error"));
    EXPECT_EQ(lost,
              "[monitor] Link lost: no data since 19/12/2026 10:32:05 (Serial lost: Input/output error)");
    EXPECT_EQ(parse_link_lost_event(lost), LOST);
    // Each parser refuses the other's row, so a loss cannot be taken for a return.
    EXPECT_EQ(parse_link_back_event(lost), std::nullopt);

    const QString back = link_back_event_text(BACK);
    EXPECT_EQ(back, "[monitor] Link back: data again at 19/12/2026 10:34:40");
    EXPECT_EQ(parse_link_back_event(back), BACK);
    EXPECT_EQ(parse_link_lost_event(back), std::nullopt);
}

// One defect each: no "[monitor]" tag, no time of day, a day that February lacks, a "T" between
// date and time, and a row that does not begin with the tag.
TEST(LinkOutage, OtherTextsAreNoOutage) {
    for (const char* text :
         {"Link lost: no data since 19/12/2026 10:32:05", "[monitor] Link lost: no data since 19/12/2026",
          "[monitor] Link lost: no data since 31/02/2026 10:32:05 (x)",
          "[monitor] Link lost: no data since 19/12/2026T10:32:05 (x)",
          "CUSTOMER NAME: [monitor] Link lost: no data since 19/12/2026 10:32:05"}) {
        EXPECT_EQ(parse_link_lost_event(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

// What reaches a cycle file from the board passed the frame gate: the rows' texts fail it, bare
// and framed, so the board cannot write them.
TEST(LinkOutage, NoBoardFrameCanCarryTheRows) {
    for (const QString& row :
         {link_lost_event_text(LOST, QStringLiteral("Communication timeout")), link_back_event_text(BACK)}) {
        EXPECT_FALSE(is_acceptable_serial_frame(row)) << row.toStdString();
        EXPECT_FALSE(is_acceptable_serial_frame(QLatin1Char('#') + row + QLatin1Char('#')))
            << row.toStdString();
        // The opening "[" alone fails the text check, so the rejection does not hinge on the
        // reason or the date that follows.
        EXPECT_FALSE(detail::is_clean_protocol_text(row.left(1)));
    }
}

TEST(LinkOutage, TheReportLineNamesTheDayOnlyWhenTheOutageCrossesMidnight) {
    EXPECT_EQ(link_outage_text({LOST, BACK}), QStringLiteral("Link lost 10:32:05 \u2013 10:34:40"));
    // Exactly one day later the clock time is the same, so without the date the two ends would
    // look identical.
    EXPECT_EQ(link_outage_text({LOST, LOST.addDays(1)}),
              QStringLiteral("Link lost 10:32:05 \u2013 20/12/2026 10:32:05"));
    // An outage without an end still gets a line, with words in place of the second time.
    EXPECT_EQ(link_outage_text({LOST, std::nullopt}),
              QStringLiteral("Link lost 10:32:05 \u2013 not restored"));
}

}  // namespace
}  // namespace orvidane
