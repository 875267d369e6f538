// orvidane-headless's command line: what the parser makes of it, and what the program prints and
// returns for help, version and bad usage (before it touches any file).

#include "app/headless_options.h"
#include "records/cycle_ledger.h"
#include "settings/config.h"
#include "settings/version.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvidane {
namespace {

using Action = HeadlessOptions::Action;

// The parser takes the whole argument list with the program's name first, so the tests can leave
// that name out.
HeadlessOptions parse(QStringList args) {
    args.prepend(QStringLiteral("orvidane-headless"));
    return parse_headless_options(args);
}

TEST(HeadlessOptions, RunWithOverridesForThisRun) {
    const HeadlessOptions options =
        parse({"--data-root", "records/../second", "--port", "/dev/ttyUSB1", "--console"});
    EXPECT_EQ(options.action, Action::RUN);
    EXPECT_TRUE(options.echo_console);
    // A relative root is made absolute against the current folder and cleaned: from /w,
    // "records/../second" becomes /w/second, though no folder "records" need exist.
    EXPECT_EQ(options.data_root, QDir::current().absoluteFilePath(QStringLiteral("second")));
    EXPECT_EQ(options.port, QStringLiteral("/dev/ttyUSB1"));

    // Without arguments the program runs the monitor. Options not given stay nullopt, which keeps
    // "not given" apart from a value.
    const HeadlessOptions plain = parse({});
    EXPECT_EQ(plain.action, Action::RUN);
    EXPECT_FALSE(plain.echo_console);
    EXPECT_EQ(plain.data_root, std::nullopt);
    EXPECT_EQ(plain.port, std::nullopt);
    // The form joined with an equals sign gives the same as two separate words.
    EXPECT_EQ(parse({"--port=COM7"}).port, QStringLiteral("COM7"));
}

// For these commands the root may come as a bare argument or through --data-root. Both end in the
// same field, made absolute in the same way.
TEST(HeadlessOptions, VerifyAndSealTakeTheDataRootAsArgumentOrOption) {
    const HeadlessOptions verify = parse({"--verify", "records/../second"});
    EXPECT_EQ(verify.action, Action::VERIFY);
    EXPECT_EQ(verify.data_root, QDir::current().absoluteFilePath(QStringLiteral("second")));
    // Left unset, not filled with the current folder, so the caller can tell that no root was
    // named.
    EXPECT_EQ(parse({"--verify"}).data_root, std::nullopt);
    const HeadlessOptions seal = parse({"--seal", "--data-root", "/srv/orvidane"});
    EXPECT_EQ(seal.action, Action::SEAL);
    EXPECT_EQ(seal.data_root, QStringLiteral("/srv/orvidane"));
}

// The three archive commands read their words differently: --archive-init takes an address,
// --archive-verify a data root, and --archive-add-sterilizer a name, a login and an address in
// that order.
TEST(HeadlessOptions, ArchiveInitTakesTheAddressAndArchiveVerifyTheDataRoot) {
    const HeadlessOptions init = parse({"--archive-init", "postgresql://admin@db.ward/archive"});
    EXPECT_EQ(init.action, Action::ARCHIVE_INIT);
    EXPECT_EQ(init.archive_url, QStringLiteral("postgresql://admin@db.ward/archive"));
    const HeadlessOptions verify = parse({"--archive-verify", "records/../second"});
    EXPECT_EQ(verify.action, Action::ARCHIVE_VERIFY);
    EXPECT_EQ(verify.data_root, QDir::current().absoluteFilePath(QStringLiteral("second")));
    EXPECT_EQ(parse({"--archive-verify"}).data_root, std::nullopt);
    const HeadlessOptions add =
        parse({"--archive-add-sterilizer", "Ward 3 EO-2", "eo_ward3", "service=archive"});
    EXPECT_EQ(add.action, Action::ARCHIVE_ADD_STERILIZER);
    // A name with blanks arrives as one argument and is kept whole.
    EXPECT_EQ(add.archive_sterilizer_id, QStringLiteral("Ward 3 EO-2"));
    EXPECT_EQ(add.archive_login, QStringLiteral("eo_ward3"));
    EXPECT_EQ(add.archive_url, QStringLiteral("service=archive"));
    // The bare words after the option are the login and the address; neither may be taken for a
    // data root, as a bare word after --verify would be.
    EXPECT_EQ(add.data_root, std::nullopt);
}

TEST(HeadlessOptions, HelpNamesEveryOptionAndWhereTheFilesLive) {
    const HeadlessOptions options = parse({"--help"});
    // Fatal, since the texts looked for below mean nothing if another action was chosen.
    ASSERT_EQ(options.action, Action::HELP);
    for (const char* text : {"--data-root <dir>",
                             "--port <port>",
                             "--console",
                             "--verify",
                             "--seal",
                             "--archive-init <url>",
                             "--archive-add-sterilizer <name>",
                             "--archive-verify",
                             "archive_url",
                             "sterilizer_id",
                             "~/.pgpass",
                             "[DATA_ROOT]",
                             "cycles/ledger.csv",
                             "--version",
                             "--help",
                             "config.json",
                             "$LOCALAPPDATA",
                             "~/.local/share",
                             "cycles/",
                             "graphs/",
                             "monitor.log",
                             "SIGTERM",
                             "2  on bad usage"}) {
        // Not fatal, so one run names each text that the help lacks.
        EXPECT_TRUE(options.text.contains(QLatin1String(text))) << text;
    }
    EXPECT_EQ(parse({"-h"}).action, Action::HELP);
    // The version text carries its own line feed.
    EXPECT_EQ(parse({"--version"}).text, QStringLiteral("orvidane-headless ") + APP_VERSION + '\n');
}

struct UsageCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in its table.
    const char* name;
    // Without the program's name, which parse() adds.
    QStringList args;
    // Only the sentence that names the fault; the test adds the program's name before it and the
    // pointer to --help after it.
    const char* error;
};

// Adds nothing to the gtest base class but the parameter type; each row of the table below becomes
// a test of its own.
class HeadlessUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HeadlessUsage, IsOneLineNamingTheFault) {
    const HeadlessOptions options = parse(GetParam().args);
    EXPECT_EQ(options.action, Action::USAGE_ERROR);
    // Compared whole: {"--port"} must give "orvidane-headless: Missing value after '--port'. Try
    // 'orvidane-headless --help'."
    EXPECT_EQ(options.text, QStringLiteral("orvidane-headless: %1 Try 'orvidane-headless --help'.")
                                .arg(QLatin1String(GetParam().error)));
}

// Some rows pin down which fault is named. A blank value counts as missing, as for --archive-init
// and --by. "--verify a b" accepts "a" as the root and faults "b". An unknown decision such as
// "approved" gets the same sentence as none at all. Two commands together share one message in
// whichever order they come, but --archive-add-sterilizer has its own. A new command that excludes
// the others changes the shared message in several rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessUsage,
    ::testing::Values(
        UsageCase{"unknown_option", {"--speed", "3"}, "Unknown option 'speed'."},
        UsageCase{"missing_value", {"--port"}, "Missing value after '--port'."},
        UsageCase{"empty_value", {"--data-root", ""}, "--data-root needs a value."},
        UsageCase{"argument", {"extra"}, "Unexpected argument 'extra'."},
        UsageCase{"two_roots", {"--verify", "a", "b"}, "Unexpected argument 'b'."},
        UsageCase{"root_twice", {"--seal", "a", "--data-root", "b"}, "The data root is given twice."},
        UsageCase{
            "verify_and_seal",
            {"--verify", "--seal"},
            "--verify, --seal, --archive-init, --archive-verify, --check and --release go one at a time."},
        UsageCase{"archive_init_empty", {"--archive-init", " "}, "--archive-init needs a value."},
        UsageCase{"add_sterilizer_without_url",
                  {"--archive-add-sterilizer", "ward", "eo_ward"},
                  "--archive-add-sterilizer needs a sterilizer name, a login and the archive's address."},
        UsageCase{"add_sterilizer_empty_name",
                  {"--archive-add-sterilizer", " ", "eo_ward", "service=a"},
                  "--archive-add-sterilizer needs a sterilizer name, a login and the archive's address."},
        UsageCase{"add_sterilizer_too_many",
                  {"--archive-add-sterilizer", "ward", "eo_ward", "service=a", "x"},
                  "Unexpected argument 'x'."},
        UsageCase{"add_sterilizer_and_verify",
                  {"--archive-add-sterilizer", "ward", "eo_ward", "service=a", "--verify"},
                  "--archive-add-sterilizer goes alone."},
        UsageCase{
            "archive_init_with_root", {"--archive-init", "service=ward", "a"}, "Unexpected argument 'a'."},
        UsageCase{
            "archive_verify_and_verify",
            {"--archive-verify", "--verify"},
            "--verify, --seal, --archive-init, --archive-verify, --check and --release go one at a time."},
        UsageCase{
            "archive_init_and_seal",
            {"--seal", "--archive-init", "service=ward"},
            "--verify, --seal, --archive-init, --archive-verify, --check and --release go one at a time."},
        UsageCase{
            "check_and_release",
            {"--check", "a.csv", "--release", "a.csv"},
            "--verify, --seal, --archive-init, --archive-verify, --check and --release go one at a time."},
        UsageCase{"decision_without_release",
                  {"--check", "a.csv", "--decision", "released"},
                  "--decision goes with --release."},
        UsageCase{"no_decision",
                  {"--release", "a.csv", "--by", "Jane"},
                  "--release needs --decision released or --decision rejected."},
        UsageCase{"unknown_decision",
                  {"--release", "a.csv", "--decision", "approved", "--by", "Jane"},
                  "--release needs --decision released or --decision rejected."},
        UsageCase{"no_name",
                  {"--release", "a.csv", "--decision", "rejected", "--by", " "},
                  "--release needs --by with the name of the person deciding."},
        UsageCase{"unknown_bi",
                  {"--release", "a.csv", "--decision", "rejected", "--by", "Jane", "--bi", "ok"},
                  "--bi is pass, fail or pending."}),
    [](const auto& info) { return std::string(info.param.name); });

// The program itself: what it prints and returns, and that none of it creates the data root.
struct ProgramCase {
    // Ends the test's name, under the same limits as in UsageCase.
    const char* name;
    QStringList args;
    // 0 for an answer, 2 for bad usage.
    int exit_code;
    const char* out;  // contained in standard output
    bool error_line;  // standard error holds exactly one line
};

class HeadlessProgram : public ::testing::TestWithParam<ProgramCase> {};

// Starts the built executable, so this also covers what lies between the parser and the process:
// which stream the text goes to and which code is returned.
TEST_P(HeadlessProgram, AnswersWithoutTouchingFiles) {
    test::TempEnv env;
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), GetParam().args);
    // Also false when the program could not be started, so a wrong executable path stops the test
    // here and not at a misleading exit code.
    ASSERT_TRUE(process.waitForFinished(30000));
    // Checked along with the code, because Qt's exit code is only valid after a normal exit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), GetParam().exit_code);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(out.contains(GetParam().out)) << out.constData();
    if (GetParam().error_line) {
        // One line feed, and that at the very end, together mean exactly one complete line.
        EXPECT_EQ(err.count('\n'), 1) << err.constData();
        EXPECT_TRUE(err.endsWith('\n'));
    } else {
        EXPECT_TRUE(err.isEmpty()) << err.constData();
    }
    // Answering must not create the data root as a side effect.
    EXPECT_FALSE(QFileInfo::exists(env.data_root()));
}

// "--console now" is bad usage because --console takes no value, which leaves "now" as a stray
// argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessProgram,
    ::testing::Values(ProgramCase{"help", {"--help"}, 0, "orvidane-headless [options]", false},
                      ProgramCase{"version", {"--version"}, 0, "orvidane-headless ", false},
                      ProgramCase{"unknown", {"--bogus"}, 2, "", true},
                      ProgramCase{"stray", {"--console", "now"}, 2, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands that only read the settings: a settings file they cannot read is named with the reason,
// they stop, and it stays exactly as it was, nothing written beside it.
class HeadlessReadOnly : public ::testing::TestWithParam<QStringList> {};

TEST_P(HeadlessReadOnly, NeverWritesTheSettings) {
    test::TempEnv env;
    // 1e400 is beyond the range of a double (about 1.8e308), so the file is refused as a whole,
    // although its brackets and quotes are in order.
    const QByteArray damaged = R"({"cycle_profiles": {"Warm Cycle": {"exposure_min_minutes": 1e400}}})";
    test::write_file(config_path(), damaged);
    const QString cycle = env.path(QStringLiteral("root/cycles/cycle_20240101_120000.csv"));
    test::write_file(cycle, "TYPE\r\n");
    QStringList args = GetParam();
    // The parameters are fixed before the temporary folder exists, so they carry a placeholder
    // that is exchanged for the real path here.
    args.replaceInStrings(QStringLiteral("@CSV@"), cycle);
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), args);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // --help is answered without reading the settings, so the damaged file must not disturb it.
    if (args.contains(QStringLiteral("--help"))) {
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    } else {
        // 1 stands for a command that could not do its work, apart from 2 for bad usage and from
        // 3, which the --check cases below expect for a cycle not passed.
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(err.startsWith(QStringLiteral("orvidane-headless: "))) << err.toStdString();
        // The text stops at "not JSON: " because the reason after it comes from the parser and is
        // not fixed here.
        EXPECT_TRUE(err.contains(QStringLiteral("the settings file %1 cannot be read (not JSON: ")
                                     .arg(QDir::toNativeSeparators(config_path()))))
            << err.toStdString();
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    }
    // Compared byte for byte: the damaged file is neither repaired nor replaced by defaults.
    EXPECT_EQ(test::read_file(config_path()), damaged);
    // Hidden entries are listed too, so a backup, a temporary file or a lock left beside the
    // settings would show up, as would a new cycles folder.
    EXPECT_EQ(QDir(env.data_root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"config.json"});
}

// --seal and --release are here although they write to the ledger: they have to stop at the
// unreadable settings before that. No name function is given, so gtest numbers these tests.
INSTANTIATE_TEST_SUITE_P(Commands, HeadlessReadOnly,
                         ::testing::Values(QStringList{"--check", "@CSV@"}, QStringList{"--verify"},
                                           QStringList{"--archive-verify"}, QStringList{"--help"},
                                           QStringList{"--seal"},
                                           QStringList{"--release", "@CSV@", "--decision", "rejected", "--by",
                                                       "Jane", "--comment", "wet load"}));

// --check with profiles that check nothing or could not be taken: never PASS, and the reason named.
struct ProfileCheckCase {
    const char* name;
    // Kept as raw text so that a row can hold what a JSON object in memory cannot, such as the
    // same name twice.
    const char* profiles;  // the "cycle_profiles" member as written
    // 0 when the cycle passes, 3 when it does not.
    int exit_code;
    // Joined with line feeds and without one at the end, in the order the program prints them.
    const char* lines;  // the reason lines of standard output
};

class HeadlessCheckProfiles : public ::testing::TestWithParam<ProfileCheckCase> {};

TEST_P(HeadlessCheckProfiles, SayWhyACycleIsNotPassed) {
    test::TempEnv env;
    // Put together as text and not through QJsonObject, which would keep only one of two members
    // with the same name.
    test::write_file(config_path(),
                     QByteArray("{\"cycle_profiles\": ") + GetParam().profiles + ", \"config_version\": 7}");
    const QString cycle = env.path(QStringLiteral("cycle_20240108_210000.csv"));
    test::write_file(cycle, test::cycle_file_bytes({}));
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--check"), cycle});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), GetParam().exit_code) << out.toStdString();
    // Line ends as the console writes them: CR LF on Windows.
    QStringList reasons = out.split(QRegularExpression(QStringLiteral("\r?\n")))
                              .filter(QRegularExpression(QStringLiteral("^- ")));
    // Comparing the joined lines checks their number and order too, so an extra reason fails as
    // well as a missing one.
    EXPECT_EQ(reasons.join(QLatin1Char('\n')), QLatin1String(GetParam().lines)) << out.toStdString();
}

// A flag set to false limits nothing, so that profile is treated like an empty one. One bad limit,
// 550 where 0 to 100 is allowed, drops the whole profile: the cycle then has none, and a second
// line says why. A name given twice drops both entries, though each would be valid alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessCheckProfiles,
    ::testing::Values(
        ProfileCheckCase{"one_limit", R"({"Warm Cycle": {"heating_must_pass": true}})", 0, ""},
        ProfileCheckCase{"empty_profile", R"({"Warm Cycle": {}})", 3,
                         "- Profile \"Warm Cycle\" checks nothing: it sets no limit"},
        ProfileCheckCase{"only_false_flags", R"({"Warm Cycle": {"heating_must_pass": false}})", 3,
                         "- Profile \"Warm Cycle\" checks nothing: it sets no limit"},
        ProfileCheckCase{
            "bad_limit", R"({"Warm Cycle": {"exposure_temp_max_c": 550}})", 3,
            "- No profile for cycle \"Warm Cycle\" in the settings\n"
            "- Cycle profile \"Warm Cycle\" is not used: exposure_temp_max_c is 550, which is not "
            "from 0 to 100"},
        ProfileCheckCase{
            "name_given_twice",
            R"({"Warm Cycle": {"exposure_min_minutes": 600}, "Warm Cycle": {"heating_must_pass": true}})", 3,
            "- No profile for cycle \"Warm Cycle\" in the settings\n"
            "- Cycle profile \"Warm Cycle\" is not used: the name is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that are no text, links and file modes are POSIX's: Windows names are UTF-16.
#ifndef _WIN32
// --verify answers 0 or 3 only where it knows: a data root it cannot read, records without their
// ledger, a ledger that is a link and an entry it cannot check each give 1 and say why.
TEST(HeadlessVerify, ExitsOneWhereItCannotKnow) {
    // Each case starts from a root that does not exist yet; `make` builds the state that --verify
    // is to find.
    const struct {
        const char* name;
        // Returns void because gtest's ASSERT macros need that; a failed one leaves only the
        // lambda, not the test.
        std::function<void(const QString& root)> make;
        int exit_code;
        // May hold %1, which stands for the root, since that path is not known until the case
        // runs.
        QString out;  // a line of standard output, or with `on_error` the one line of standard error
        bool on_error;
    } cases[] = {
        {"no data root", [](const QString&) {}, 1,
         QStringLiteral("orvidane-headless: Data root %1 does not exist."), true},
        {"a file as data root", [](const QString& root) { test::write_file(root, "x"); }, 1,
         QStringLiteral("orvidane-headless: Data root %1 is not a folder."), true},
        {"an empty data root", [](const QString& root) { ASSERT_TRUE(QDir().mkpath(root)); }, 0,
         QStringLiteral("0 intact, 0 changed, 0 missing, 0 not in ledger; no ledger."), false},
        {"records without their ledger",
         [](const QString& root) {
             // A single record without a ledger already gives 1, while the empty root above gives
             // 0: there, nothing is left unaccounted for.
             test::write_file(root + "/cycles/cycle_20240101_120000.csv", "TYPE\r\n");
         },
         1, QStringLiteral("0 intact, 0 changed, 0 missing, 1 not in ledger; ledger missing."), false},
        {"a name that is not UTF-8",
         [](const QString& root) {
             const QString cycles = root + "/cycles";
             // The inner lambda is called on the spot, so the file exists before the ledger takes
             // it in. With this record intact, the odd name below is the only cause for the 1.
             test::append_to_ledger(cycles, [&] {
                 test::write_file(cycles + "/cycle_20240101_120000.csv", "TYPE\r\n");
                 return cycles + "/cycle_20240101_120000.csv";
             }());
             // Made with fopen from raw bytes: 0xFF and 0xFE never occur in UTF-8, so a QString
             // could not carry this name to the disk. The expected line shows the two bytes as
             // \xFF and \xFE.
             FILE* file =
                 std::fopen((QFile::encodeName(cycles) + "/cycle_bad\xff\xfe.csv").constData(), "wb");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         1, QStringLiteral("cannot check: cycles/cycle_bad\\xFF\\xFE.csv (its name is not valid text)"),
         false},
        {"a ledger that is a link to /dev/zero",
         [](const QString& root) {
             test::write_file(root + "/cycles/cycle_20240101_120000.csv", "TYPE\r\n");
             // /dev/zero has no end, so a reader that followed the link would read on until the
             // time limit. The link must be refused when the file is opened.
             ASSERT_TRUE(QFile::link("/dev/zero", root + "/cycles/ledger.csv"));
         },
         1,
         QStringLiteral(
             "0 intact, 0 changed, 0 missing, 1 not in ledger; ledger unreadable: Cannot open file "
             "%1/cycles/ledger.csv: it is a symbolic link, which is never followed."),
         false},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, as all cases share the same lines.
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        const QString root = env.path(QStringLiteral("records"));
        c.make(root);
        QProcess process;
        process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--verify"), root});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), c.exit_code);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // arg() on a text without a place marker makes Qt print a warning, so only texts with %1
        // go through it.
        const QString expected = c.out.contains(QLatin1String("%1")) ? c.out.arg(root) : c.out;
        if (c.on_error) {
            // Standard error is compared whole, so one line and nothing else may be there.
            EXPECT_EQ(err, expected + QLatin1Char('\n'));
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        } else {
            // Here one matching line is enough; the report may print others around it.
            EXPECT_TRUE(out.split(QLatin1Char('\n')).contains(expected)) << out.toStdString();
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
        ::unlink((QFile::encodeName(root) + "/cycles/cycle_bad\xff\xfe.csv").constData());  // beyond QDir
    }
}

// Read permissions do not bind root, so this runs only for an ordinary account.
TEST(HeadlessVerify, AnUnreadableDataRootExitsOne) {
    // Skipped, not passed, so the test report shows that nothing was checked.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder";
    }
    test::TempEnv env;
    const QString root = env.path(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(root));
    // Mode 0 takes every right from the owner too. The result is asserted because with a folder
    // still readable the test would prove nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0), 0);
    QProcess process;
    process.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--verify"), root});
    ASSERT_TRUE(process.waitForFinished(30000));
    ::chmod(QFile::encodeName(root).constData(), 0700);
    EXPECT_EQ(process.exitCode(), 1);
    // Only the start is compared: the reason that follows is left open, as its wording may differ
    // between systems.
    EXPECT_TRUE(process.readAllStandardError().startsWith(
        QStringLiteral("orvidane-headless: Data root %1 cannot be read: ").arg(root).toUtf8()));
}
#endif

TEST(HeadlessOptions, ReleaseTakesTheDecisionAndAnAbsoluteCycleFile) {
    const HeadlessOptions options = parse({"--release", "cycles/a.csv", "--decision", "released", "--by",
                                           " Jane Smith ", "--bi", "pending", "--comment", "BI out Friday"});
    EXPECT_EQ(options.action, Action::RELEASE);
    // Made absolute against the current folder, like the data root.
    EXPECT_EQ(options.cycle_file, QDir::current().absoluteFilePath("cycles/a.csv"));
    EXPECT_EQ(options.release.decision, ReleaseDecision::RELEASED);
    EXPECT_EQ(options.release.bi, BiResult::PENDING);
    // Blanks round the name are dropped and the one inside it stays. The same trimming makes a
    // blank --by count as missing in the usage table.
    EXPECT_EQ(options.release.by, "Jane Smith");
    EXPECT_EQ(options.release.comment, "BI out Friday");
    // --check takes the same kind of file but needs neither a decision nor a name.
    EXPECT_EQ(parse({"--check", "a.csv"}).action, Action::CHECK);
}

}  // namespace
}  // namespace orvidane
