/*
 * Pins down how release texts are turned into numbers, compared and cleaned for display, as tables
 * of inputs and expected results. A table feeds one parameterised test, which decodes its literals
 * as UTF-8 and makes a single call. Parsing and comparing have separate tables because huge
 * numbers fare differently: parsing saturates them, comparing keeps them exact. Null strings get
 * plain tests of their own.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

namespace orvidane {
namespace {

struct NormalizeCase {
    const char* text;
    QList<int> expected;
};

class NormalizeVersion : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeVersion, GivesTheNumbers) {
    EXPECT_EQ(normalize_version(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

// A suffix ends the version: the 1 in "2.0rc1" adds no third number, and "1+build.5" gives just
// {1}. Empty parts are dropped, so "1..2" is {1, 2}, but a written trailing zero stays. Text
// without a number gives {0} rather than an empty list. An underscore separates parts like a dot,
// and 07 reads as 7.
INSTANTIATE_TEST_SUITE_P(Table, NormalizeVersion,
                         ::testing::Values(NormalizeCase{"v1.2.3", {1, 2, 3}},
                                           NormalizeCase{"1.2.3-beta", {1, 2, 3}},
                                           NormalizeCase{"V10.1", {10, 1}}, NormalizeCase{"vv2.0", {2, 0}},
                                           NormalizeCase{"2.0rc1", {2, 0}}, NormalizeCase{"1..2", {1, 2}},
                                           NormalizeCase{"1+build.5", {1}},
                                           NormalizeCase{"1.0.5.0", {1, 0, 5, 0}}, NormalizeCase{"beta", {0}},
                                           NormalizeCase{"", {0}}, NormalizeCase{" \t v1_07 \x1f", {1, 7}},
                                           // Too big for an int: saturated, never wrapped to a negative.
                                           NormalizeCase{"1.99999999999", {1, 2147483647}}));

// QString::fromUtf8("") is empty but not null, so the table cannot cover this input.
TEST(NormalizeVersion, AbsentTextIsZero) { EXPECT_EQ(normalize_version(QString()), QList<int>{0}); }

struct NewerCase {
    const char* remote;
    const char* local;
    bool newer;
};

class IsNewer : public ::testing::TestWithParam<NewerCase> {};

TEST_P(IsNewer, ComparesElementByElement) {
    EXPECT_EQ(is_newer(QString::fromUtf8(GetParam().remote), QString::fromUtf8(GetParam().local)),
              GetParam().newer)
        << GetParam().remote << " vs " << GetParam().local;
}

// With equal leading parts the longer version wins, even if the extra part is 0. In the last row
// 0100000000000 is 100000000000, which beats 99999999999; comparing the saturated ints of
// normalize_version would call both 2147483647 and miss the update.
INSTANTIATE_TEST_SUITE_P(
    Table, IsNewer,
    ::testing::Values(NewerCase{"1.0.10", "1.0.9", true}, NewerCase{"1.0.9", "1.0.10", false},
                      NewerCase{"v1.0.5", "1.0.5", false}, NewerCase{"1.2.3-beta", "1.2.3", false},
                      NewerCase{"1.0.5.0", "1.0.5", true}, NewerCase{"1.0.5", "1.0.5.0", false},
                      NewerCase{"v1.0.6", "1.0.5", true}, NewerCase{"2", "10", false},
                      NewerCase{"beta", "0", false},
                      // Numbers beyond any integer type still compare exactly.
                      NewerCase{"1.100000000000000000001", "1.100000000000000000000", true},
                      NewerCase{"1.0100000000000", "1.99999999999", true}));

// The version in this text must match the "1.0.6" that the tests pass in.
const char kDefaultNotes[] =
    "Orvidane v1.0.6 is ready.\n\nInstall this update to get the latest improvements and fixes.";

struct NotesCase {
    const char* name;
    const char* raw;
    const char* expected;
};

class FormatUpdateNotes : public ::testing::TestWithParam<NotesCase> {};

TEST_P(FormatUpdateNotes, CleansForDisplay) {
    EXPECT_EQ(format_update_notes(QString::fromUtf8(GetParam().raw), QStringLiteral("1.0.6")),
              QString::fromUtf8(GetParam().expected));
}

// Lines that mention the full changelog or hold a compare link go entirely, and if nothing is left
// the default text appears. Bold marks vanish in pairs of asterisks, so three leave one, and the
// blanks around a lone mark both stay. The line boundary literal is split because a hex escape
// would otherwise swallow a following letter such as c.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatUpdateNotes,
    ::testing::Values(
        NotesCase{"example",
                  "## What's changed\r\n\r\n* Faster **report** export\r\n"
                  "**Full Changelog**: https://github.com/quenvale/Orvidane/compare/v1.0.5...v1.0.6",
                  "## What's changed\n* Faster report export"},
        NotesCase{"empty", "", kDefaultNotes}, NotesCase{"only_blanks", " \n\t\x0b ", kDefaultNotes},
        NotesCase{"lone_full_changelog", "**Full Changelog**: v1.0.5...v1.0.6", kDefaultNotes},
        NotesCase{"full_changelog_any_case_and_whitespace",
                  "Keep\nsee FULL\t\x1f CHANGELOG below\nfullchangelog stays", "Keep\nfullchangelog stays"},
        NotesCase{"compare_link_without_full_changelog",
                  "Fixes\nDiff: HTTPS://GitHub.com/a/b/Compare/v1...v2\nhttps://github.com/a/b/releases",
                  "Fixes\nhttps://github.com/a/b/releases"},
        NotesCase{"nested_bold", "**outer **inner** text** and ****", "outer inner text and"},
        NotesCase{"lone_marks_removed", "a ** b ***c***", "a  b *c*"},
        NotesCase{"every_line_boundary",
                  "a\rb\x0b"
                  "c\x0c"
                  "d\x1c"
                  "e\x1d"
                  "f\x1eg\xc2\x85h\xe2\x80\xa8i\xe2\x80\xa9j",
                  "a\nb\nc\nd\ne\nf\ng\nh\ni\nj"},
        NotesCase{"lines_trimmed_and_blank_ones_dropped", "  one  \n\n\xc2\xa0\n  two", "one\ntwo"}));

TEST(FormatUpdateNotes, AbsentNotesGiveTheDefault) {
    EXPECT_EQ(format_update_notes(QString(), QStringLiteral("1.0.6")), QString::fromUtf8(kDefaultNotes));
}

}  // namespace
}  // namespace orvidane
