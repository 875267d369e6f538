// The Monitor tab's line about the department archive: its words and its colour for each state.

#include "ui/archive_link_label.h"

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// Runs one ArchiveLinkState at a time through ArchiveLinkLabel and compares text, colour and
// tooltip with a table of cases. The wording is matched exactly, singular and plural included, so
// a change to the label's words needs the same change in the table.
struct LinkCase {
    const char* name;
    ArchiveLinkState state;
    const char* text;
    const char* colour;
};

class ArchiveLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ArchiveLink, SaysHowTheLinkStands) {
    ArchiveLinkLabel label;
    label.show_state(GetParam().state);
    EXPECT_EQ(label.text(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(label.styleSheet(), QStringLiteral("color: %1;").arg(QLatin1String(GetParam().colour)));
    // Both sides are booleans: the tooltip must hold the whole error, line breaks included,
    // exactly when there is one. With an empty last_error the search is for the bare words "Last
    // error: ", which must then be absent.
    EXPECT_EQ(label.toolTip().contains(QLatin1String("Last error: ") + GetParam().state.last_error),
              !GetParam().state.last_error.isEmpty());
}

// In the cases below red stands for no connection or a reported error, and it wins over waiting
// records: two waiting with an error is red, three waiting without one is amber.
const char GREEN[] = "#15803d";
const char AMBER[] = "#b45309";
const char RED[] = "#b91c1c";

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveLink,
    ::testing::Values(
        LinkCase{"all_archived", {true, 0, 12, {}}, "Archive: connected · nothing waiting", GREEN},
        LinkCase{"one_waiting", {true, 1, 11, {}}, "Archive: connected · 1 record waiting", AMBER},
        LinkCase{"several_waiting", {true, 3, 9, {}}, "Archive: connected · 3 records waiting", AMBER},
        LinkCase{"down",
                 {false, 5, 7, QStringLiteral("server closed the connection unexpectedly")},
                 "Archive: not connected · 5 records waiting · last error: server closed the connection "
                 "unexpectedly",
                 RED},
        LinkCase{"hint_lines_left_to_the_tooltip",
                 {false, 0, 0, QStringLiteral("connection to server failed\n\tIs the server running?")},
                 "Archive: not connected · nothing waiting · last error: connection to server failed",
                 RED},
        LinkCase{"refused_while_connected",
                 {true, 2, 7, QStringLiteral("record 8 does not follow")},
                 "Archive: connected · 2 records waiting · last error: record 8 does not follow",
                 RED},
        LinkCase{
            "before_the_first_answer", {false, 0, 0, {}}, "Archive: not connected · nothing waiting", RED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvidane
