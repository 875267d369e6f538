/*
 * Checks how the program finds its version and its resource directory. The parameterised part
 * writes files named c0/VERSION, c1/VERSION and so on into a temporary environment, passes their
 * paths to read_version in that order and compares the text it returns. The remaining tests tie
 * APP_VERSION to the VERSION file that resource_path finds in a development run, and show that an
 * executable counts as installed once its resource directory holds a VERSION file.
 */
#include "settings/app_paths.h"
#include "settings/version.h"
#include "support/temp_env.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

struct VersionCase {
    const char* name;
    QList<std::optional<QByteArray>> files;  // nullopt: the candidate does not exist
    const char* expected;
};

class ReadVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ReadVersion, TakesFirstUsableCandidate) {
    test::TempEnv env;
    QStringList candidates;
    for (int i = 0; i < GetParam().files.size(); ++i) {
        const QString path = env.path(QStringLiteral("c%1/VERSION").arg(i));
        // A nullopt entry leaves the file unwritten, but its path still joins the list, so
        // read_version meets a missing file at that position.
        if (GetParam().files[i]) {
            test::write_file(path, *GetParam().files[i]);
        }
        candidates << path;
    }
    EXPECT_EQ(read_version(candidates), QString::fromUtf8(GetParam().expected));
}

// 0.0.0 is the result when no candidate is usable. The record separator literal is split in two
// because a hex escape takes in all hex digits after it, and the b of "build" is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadVersion,
    ::testing::Values(
        VersionCase{"first_line_of_several", {QByteArray("1.4.2\nbuilt on the kiosk\n")}, "1.4.2"},
        VersionCase{"leading_blank_lines", {QByteArray("\r\n  \n  2.0.1  \r\nx")}, "2.0.1"},
        VersionCase{"crlf", {QByteArray("3.1.0\r\n")}, "3.1.0"},
        VersionCase{"unit_separators_trimmed", {QByteArray("\x1f 1.2.3 \x1f\n")}, "1.2.3"},
        VersionCase{"record_separator_ends_line",
                    {QByteArray("1.2.4\x1e"
                                "build 7")},
                    "1.2.4"},
        VersionCase{"blank_file_passed_over", {QByteArray(" \n\t\n"), QByteArray("0.9.0")}, "0.9.0"},
        VersionCase{"missing_file_passed_over", {std::nullopt, QByteArray("0.8.0\n")}, "0.8.0"},
        VersionCase{"not_utf8_passed_over", {QByteArray("1.\xff\n"), QByteArray("0.7.0")}, "0.7.0"},
        VersionCase{"first_candidate_wins", {QByteArray("5.0.0"), QByteArray("0.7.0")}, "5.0.0"},
        VersionCase{"nothing_usable", {std::nullopt, QByteArray("   ")}, "0.0.0"},
        VersionCase{"no_candidates", {}, "0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppVersion, DevelopmentRunReadsTheSourceTreeVersion) {
    // The test programs run from the build tree, which is a development run.
    EXPECT_FALSE(is_installed_build());
    EXPECT_EQ(APP_VERSION, read_version({resource_path({QStringLiteral("VERSION")})}));
    // Equality alone would also hold if both sides had fallen back to 0.0.0.
    EXPECT_NE(APP_VERSION, QStringLiteral("0.0.0"));
}

TEST(InstalledLayout, RecognisedByTheResourcesBesideTheExecutable) {
    test::TempEnv env;
    const QString exe = env.path(QStringLiteral("prefix/bin/orvidane"));
    test::write_file(exe, "binary");
    EXPECT_EQ(detail::installed_resource_dir(exe), std::nullopt);

    const QString resources = installed_layout_dir(exe);
    test::write_file(QDir(resources).filePath(QStringLiteral("VERSION")), "1.0.0\n");
    EXPECT_EQ(detail::installed_resource_dir(exe), std::optional<QString>(resources));
}

}  // namespace
}  // namespace orvidane
