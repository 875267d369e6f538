/*
 * Pins how format_summary_lines turns a cycle summary into nine report lines: their labels, their
 * order, and whether each value comes from the summary or from the fallback function that the
 * caller passes.
 */
#include "records/cycle_summary.h"

#include <gtest/gtest.h>

namespace orvidane {
namespace {

QString dash(const char*) { return QStringLiteral("-"); }

TEST(CycleSummaryLines, ValuesAndPhasesInTheirOrder) {
    CycleSummary summary;
    for (const SummaryLine& line : SUMMARY_LINES) {
        // Each value is its own key in upper case, so a value printed on the wrong line or in the
        // wrong half of a line shows up by name.
        summary.insert(QLatin1String(line.key), QString::fromLatin1(line.key).toUpper());
        // end_key is null for a line with a single value; only the start/end lines need a second
        // entry.
        if (line.end_key) {
            summary.insert(QLatin1String(line.end_key), QString::fromLatin1(line.end_key).toUpper());
        }
    }
    EXPECT_EQ(
        format_summary_lines(summary, dash),
        QStringList({"Sterilization cycle - CYCLE_NAME", "Cycle No. - CYCLE_NO",
                     "Heating phase - HEATING_PHASE", "Vaccum phase - Start: VACUUM_START    End: VACUUM_END",
                     "Leakage test - LEAKAGE_TEST", "RH injection phase - Start: RH_START    End: RH_END",
                     "Actual expose time - Start: EXPOSE_START    End: EXPOSE_END",
                     "Actual Aeration time - Start: AER_START    End: AER_END",
                     "Total time - Start: TOTAL_START    End: TOTAL_END"}));
}

// A value the summary lacks is asked for by its key; an empty value is a value.
TEST(CycleSummaryLines, MissingValuesComeFromTheCaller) {
    const CycleSummary summary = {{"cycle_no", "7"}, {"vacuum_end", ""}, {"total_start", "21:09"}};
    const auto missing = [](const char* key) { return QStringLiteral("<%1>").arg(QLatin1String(key)); };
    const QStringList lines = format_summary_lines(summary, missing);
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "Sterilization cycle - <cycle_name>");
    EXPECT_EQ(lines[1], "Cycle No. - 7");
    // vacuum_end is present but empty, so the line stops after "End: " and the fallback is not
    // used for it, while the absent vacuum_start is.
    EXPECT_EQ(lines[3], "Vaccum phase - Start: <vacuum_start>    End: ");
    EXPECT_EQ(lines[8], "Total time - Start: 21:09    End: <total_end>");
    // No summary at all gives the same result as a summary without the key.
    EXPECT_EQ(format_summary_lines(std::nullopt, missing)[1], "Cycle No. - <cycle_no>");
}

}  // namespace
}  // namespace orvidane
