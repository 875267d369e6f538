/*
 * Checks the autostart entry from the command text to the file on disk. Tests register a program
 * path inside a temporary environment, then read the desktop file back, either byte for byte or
 * through exec_argument, which undoes the escaping so that the result can be compared with the
 * path that went in. The command is covered on its own as well, since startup_command applies the
 * argument quoting but not the further escapes of the Exec line. The last tests cover removal, a
 * missing entry and a directory that cannot be made.
 */
#include "settings/app_paths.h"
#include "settings/windows_startup.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// Holds while XDG_CONFIG_HOME points into the temporary environment; the test that unsets it
// builds its own path under home.
QString entry_path(const test::TempEnv& env) {
    return env.path(QStringLiteral("xdg-config/autostart/orvidane.desktop"));
}

// Reads Exec back as a desktop session does: string escapes first, then "%%", then the quoting of
// one argument.
QString exec_argument(const QByteArray& entry) {
    QString exec;
    // Without an Exec line the text stays empty and fails the check for surrounding quotes below.
    for (const QString& line : QString::fromUtf8(entry).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec="))) {
            exec = line.mid(5);
        }
    }
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        // A backslash and its follower are consumed together, so two backslashes give one and the
        // second cannot start another escape. A backslash at the very end is kept as it is.
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            unescaped += next == QLatin1Char('n')   ? QChar('\n')
                         : next == QLatin1Char('t') ? QChar('\t')
                         : next == QLatin1Char('r') ? QChar('\r')
                         : next == QLatin1Char('s') ? QChar(' ')
                                                    : next;
        } else {
            unescaped += exec[i];
        }
    }
    // Comes after the string escapes and before the quoting, so 50%% in the file reads as 50%.
    unescaped.replace(QLatin1String("%%"), QLatin1String("%"));
    EXPECT_TRUE(unescaped.startsWith(QLatin1Char('"')) && unescaped.endsWith(QLatin1Char('"')))
        << exec.toStdString();
    QString argument;
    // Runs from the second character to the last but one, leaving out the surrounding quotes. A
    // backslash is dropped and the character after it taken literally: \"hi\" reads as "hi", while
    // a bare quote inside the argument fails the test.
    for (int i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == QLatin1Char('\\')) {
            ++i;
        } else {
            EXPECT_NE(unescaped[i], QLatin1Char('"')) << "unescaped quote in " << exec.toStdString();
        }
        argument += unescaped[i];
    }
    return argument;
}

TEST(WindowsStartup, RegisterWritesTheXdgAutostartEntry) {
    test::TempEnv env;
    register_startup(QStringLiteral("/opt/orvidane/bin/orvidane"));
    EXPECT_EQ(test::read_file(entry_path(env)), QByteArray("[Desktop Entry]\n"
                                                           "Type=Application\n"
                                                           "Name=Orvidane\n"
                                                           "Exec=\"/opt/orvidane/bin/orvidane\"\n"
                                                           "Terminal=false\n"
                                                           "X-GNOME-Autostart-enabled=true\n"));
    // Registering again replaces the entry.
    register_startup(QStringLiteral("/usr/local/bin/orvidane"));
    EXPECT_EQ(exec_argument(test::read_file(entry_path(env))), QStringLiteral("/usr/local/bin/orvidane"));
    // Hidden files are listed too, so a leftover temporary file from either registration would
    // show up here.
    EXPECT_EQ(QDir(env.path(QStringLiteral("xdg-config/autostart"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"orvidane.desktop"});
}

struct CommandCase {
    const char* name;
    const char* program;
    const char* command;  // startup_command
};

class StartupCommand : public ::testing::TestWithParam<CommandCase> {};

// Each program is checked twice: the quoted command against the literal in the table, then the
// Exec line read back from disk against the cleaned path. The second check shows that the further
// escaping of the file loses nothing, whatever characters the path holds.
TEST_P(StartupCommand, IsQuotedAndReadsBackAsTheNormalisedPath) {
    test::TempEnv env;
    const QString program = QString::fromUtf8(GetParam().program);
    EXPECT_EQ(startup_command(program), QString::fromUtf8(GetParam().command));

    register_startup(program);
    EXPECT_EQ(exec_argument(test::read_file(entry_path(env))), QDir::cleanPath(program));
}

// In these commands a backslash precedes a quote, dollar, backtick or backslash. A percent sign
// stays single, because it is doubled just in the Exec line. The normalised case drops the double
// slash and the dot, and lib/.. cancels out, leaving /opt/orvidane/bin/orvidane.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupCommand,
    ::testing::Values(
        CommandCase{"plain", "/opt/orvidane/bin/orvidane", R"("/opt/orvidane/bin/orvidane")"},
        CommandCase{"normalised", "/opt//orvidane/./lib/../bin/orvidane", R"("/opt/orvidane/bin/orvidane")"},
        CommandCase{"blanks", "/home/op/My Programs/orvidane", R"("/home/op/My Programs/orvidane")"},
        CommandCase{"quote", "/home/op/say \"hi\"/orvidane", R"("/home/op/say \"hi\"/orvidane")"},
        CommandCase{"dollar_backtick", "/home/op/$HOME/`id`/orvidane",
                    R"("/home/op/\$HOME/\`id\`/orvidane")"},
        CommandCase{"backslash", "/home/op/a\\b/orvidane", R"("/home/op/a\\b/orvidane")"},
        CommandCase{"percent", "/home/op/100%/orvidane", R"("/home/op/100%/orvidane")"},
        CommandCase{"non_ascii", "/home/op/\xc3\xa9t\xc3\xa9/orvidane",
                    "\"/home/op/\xc3\xa9t\xc3\xa9/orvidane\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Quoting comes first and the string escape then doubles its backslashes. The single backslash in
// c\d becomes two by quoting and four in the file, which is eight in this literal. The quote and
// the dollar each end up behind two backslashes, and 50% becomes 50%%.
TEST(WindowsStartup, ExecLineEscapesAtBothLevels) {
    test::TempEnv env;
    register_startup(QStringLiteral("/a b/\"q\"/$x/c\\d/50%/e"));
    EXPECT_TRUE(test::read_file(entry_path(env))
                    .contains("\nExec=\"/a b/\\\\\"q\\\\\"/\\\\$x/c\\\\\\\\d/50%%/e\"\n"));
}

TEST(WindowsStartup, InstalledBuildNamesItsOwnExecutable) {
    // The flag says whether the build is installed: true picks the second argument as the program,
    // false the third.
    EXPECT_EQ(
        startup_command(true, QStringLiteral("/opt/orvidane/bin/orvidane"), QStringLiteral("/tmp/other")),
        QStringLiteral("\"/opt/orvidane/bin/orvidane\""));
    EXPECT_EQ(
        startup_command(false, QStringLiteral("/opt/orvidane/bin/orvidane"), QStringLiteral("/tmp/other")),
        QStringLiteral("\"/tmp/other\""));
}

TEST(WindowsStartup, DefaultConfigDirectoryIsUnderHome) {
    test::TempEnv env;
    // With the variable unset, the entry goes to .config in the home directory, and
    // unregister_startup has to find it at that same place.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    register_startup(application_executable());
    const QString entry = env.path(QStringLiteral("home/.config/autostart/orvidane.desktop"));
    EXPECT_EQ(exec_argument(test::read_file(entry)), application_executable());
    unregister_startup();
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(WindowsStartup, ApplyAutostartRegistersAndUnregisters) {
    test::TempEnv env;
    apply_autostart(true, QStringLiteral("/opt/orvidane/bin/orvidane"));
    EXPECT_TRUE(QFileInfo(entry_path(env)).isFile());
    apply_autostart(false, QStringLiteral("/opt/orvidane/bin/orvidane"));
    EXPECT_FALSE(QFileInfo::exists(entry_path(env)));
    // Switching autostart off removes the entry but leaves its directory in place.
    EXPECT_TRUE(QFileInfo(QFileInfo(entry_path(env)).absolutePath()).isDir());
}

TEST(WindowsStartup, UnregisterWithoutAnEntryDoesNothing) {
    test::TempEnv env;
    EXPECT_NO_THROW(unregister_startup());
    EXPECT_NO_THROW(apply_autostart(false, QStringLiteral("/opt/orvidane/bin/orvidane")));
    // Removal must not create the configuration directory as a side effect.
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("xdg-config"))));
}

TEST(WindowsStartup, RegisterFailureGoesToTheCallerWithTheReason) {
    test::TempEnv env;
    // A file where the autostart directory belongs.
    test::write_file(env.path(QStringLiteral("xdg-config/autostart")), "not a directory");
    try {
        register_startup(QStringLiteral("/opt/orvidane/bin/orvidane"));
        FAIL() << "register_startup did not fail";
    } catch (const AutostartError& error) {
        // The text is matched loosely: it has to mention autostart, not follow an exact wording.
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("autostart"))) << error.what();
    }
    // With a plain file in place of the directory there is no entry to remove, so this must
    // neither throw nor touch the file.
    EXPECT_NO_THROW(unregister_startup());
    EXPECT_EQ(test::read_file(env.path(QStringLiteral("xdg-config/autostart"))),
              QByteArray("not a directory"));
}

}  // namespace
}  // namespace orvidane
