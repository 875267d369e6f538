/*
 * Checks how the settings file is created, read, migrated, repaired and saved, by running the
 * settings functions on a temporary directory tree and comparing what they leave on disk byte for
 * byte. A test that touches the file first makes a TempEnv, because the settings path and the
 * default data root follow environment variables, and only then writes a file and loads it. Each
 * load is judged by the returned AppConfig, the ConfigLoadReport, the captured warnings and the
 * file's bytes afterwards. The larger groups are tables: a case struct holds input and
 * expectation, one TEST_P body runs each row, and the row's name becomes the test's name.
 */
#include "base/durable_file.h"
#include "settings/config.h"
#include "support/cycle_file_maker.h"
#include "support/log_capture.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orvidane {
namespace {

// Spells out the whole default file independently of the serializer, so a change of member order,
// indentation, CRLF line ends or number format shows up as a byte difference. There is no line end
// after the closing brace. The root is put in as plain UTF-8 without JSON escaping, so this only
// matches for roots the writer would not escape, that is ASCII without quotes or backslashes. A
// new setting has to be added here too.
QByteArray default_file_bytes(const QString& data_root) {
    return QByteArray(
               "{\r\n"
               "  \"com_port\": \"/dev/ttyUSB0\",\r\n"
               "  \"baud_rate\": 9600,\r\n"
               "  \"ping_message\": \"ok\",\r\n"
               "  \"connected_poll_message\": \"ok\",\r\n"
               "  \"ping_interval_sec\": 2.0,\r\n"
               "  \"ack_substrings\": [\r\n"
               "    \"PONG\",\r\n"
               "    \"ACK\",\r\n"
               "    \"OK\",\r\n"
               "    \"READY\"\r\n"
               "  ],\r\n"
               "  \"serial_boot_delay_sec\": 0.0,\r\n"
               "  \"serial_connect_delay_sec\": 0.0,\r\n"
               "  \"relaxed_handshake\": true,\r\n"
               "  \"silence_timeout_sec\": 120.0,\r\n"
               "  \"serial_line_ending\": \"none\",\r\n"
               "  \"data_root\": \"@ROOT@\",\r\n"
               "  \"start_with_windows\": true,\r\n"
               "  \"minimize_to_tray\": true,\r\n"
               "  \"check_for_updates\": true,\r\n"
               "  \"skipped_update_version\": \"\",\r\n"
               "  \"sterilizer_id\": \"\",\r\n"
               "  \"archive_url\": \"\",\r\n"
               "  \"com_port_usb_id\": \"\",\r\n"
               "  \"cycle_profiles\": {},\r\n"
               "  \"config_version\": 7\r\n"
               "}")
        .replace("@ROOT@", data_root.toUtf8());
}

TEST(Config, FirstStartWritesTheDefaultFile) {
    test::TempEnv env;
    // Guards the premise: if the environment already held a settings file, the load below would
    // test reading instead of creation.
    ASSERT_FALSE(QFileInfo::exists(config_path()));

    ConfigLoadReport report;
    const AppConfig cfg = load_config(report);

    EXPECT_EQ(config_path(), env.data_root() + QStringLiteral("/config.json"));
    EXPECT_EQ(test::read_file(config_path()), default_file_bytes(env.data_root()));
    // The comparison value is built while TempEnv is in force, so its default data root comes from
    // the same environment as the loaded one.
    EXPECT_EQ(cfg, AppConfig{});
    EXPECT_EQ(cfg.data_root, env.data_root());
    EXPECT_EQ(cfg.com_port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_FALSE(report.damaged());
    EXPECT_TRUE(report.status_message().isEmpty());
    // The temporary file of the atomic write is gone.
    EXPECT_EQ(QDir(env.data_root()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    // The first load found no file and this one reads the file it wrote, so equality shows that
    // the written defaults read back as the same settings.
    EXPECT_EQ(load_config(), cfg);
}

// The data_root setting moves the cycles and graphs directories but not the settings file. If the
// file followed the setting, the next start would look in the old place and not find it.
TEST(Config, DerivedDirectoriesFollowTheDataRootButTheSettingsFileStays) {
    test::TempEnv env;
    AppConfig cfg;
    cfg.data_root = env.path(QStringLiteral("elsewhere"));
    save_config(cfg);

    EXPECT_EQ(cfg.cycles_dir(), env.path(QStringLiteral("elsewhere/cycles")));
    EXPECT_EQ(cfg.graphs_dir(), env.path(QStringLiteral("elsewhere/graphs")));
    EXPECT_TRUE(QFileInfo(env.data_root() + QStringLiteral("/config.json")).isFile());
    // Saving only records the path; the configured directory is not created by it.
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("elsewhere"))));
    EXPECT_EQ(load_config().data_root, env.path(QStringLiteral("elsewhere")));
}

// One environment and the data root it must lead to. The two variables have three distinct states,
// unset, empty and set, which is why they are pointers and not plain strings.
struct DataRootCase {
    const char* name;
    // nullptr: unset; "": set but empty; "./x": kept relative; otherwise below the temporary directory.
    const char* localappdata;
    const char* xdg_data_home;
    const char* expected;  // below the temporary directory
};

class DefaultDataRoot : public ::testing::TestWithParam<DataRootCase> {};

TEST_P(DefaultDataRoot, FollowsTheEnvironment) {
    test::TempEnv env;
    // Turns a table entry into what env.set takes: nullptr becomes no value, an empty or "./" text
    // passes through as it is, and anything else becomes an absolute path below the temporary
    // directory. For example "xdg" becomes the temporary path followed by /xdg, while "./relative"
    // stays relative so that the relative case can be tested.
    const auto value = [&](const char* v) -> std::optional<QByteArray> {
        if (v == nullptr) {
            return std::nullopt;
        }
        const QByteArray text(v);
        return text.isEmpty() || text.startsWith("./") ? text : env.path(QString::fromUtf8(text)).toUtf8();
    };
    // Both variables are set in each row, also when the value is "unset", so that nothing from the
    // machine running the test leaks into the result.
    env.set("LOCALAPPDATA", value(GetParam().localappdata));
    env.set("XDG_DATA_HOME", value(GetParam().xdg_data_home));
    EXPECT_EQ(default_data_root(), env.path(QString::fromUtf8(GetParam().expected)));
    EXPECT_EQ(config_path(),
              env.path(QString::fromUtf8(GetParam().expected)) + QStringLiteral("/config.json"));
}

// The rows fix the order of precedence: a non-empty LOCALAPPDATA wins, then an absolute
// XDG_DATA_HOME, then .local/share below the home directory. An empty LOCALAPPDATA counts as
// unset, so "" with "xdg" gives xdg/Orvidane, and a relative XDG_DATA_HOME is passed over in
// favour of home.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultDataRoot,
                         ::testing::Values(DataRootCase{"localappdata", "lad", "xdg", "lad/Orvidane"},
                                           DataRootCase{"empty_localappdata", "", "xdg", "xdg/Orvidane"},
                                           DataRootCase{"xdg_data_home", nullptr, "xdg", "xdg/Orvidane"},
                                           DataRootCase{"home", nullptr, nullptr,
                                                        "home/.local/share/Orvidane"},
                                           DataRootCase{"relative_xdg_ignored", nullptr, "./relative",
                                                        "home/.local/share/Orvidane"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Config, SaveLayoutEscapesAndNumbers) {
    test::TempEnv env;
    AppConfig cfg;
    // é, two CJK characters and U+1D11E, which needs a surrogate pair.
    cfg.data_root = QStringLiteral("/Donn\u00e9es/\u65e5\u672c/") + QString::fromUcs4(U"\U0001D11E");
    cfg.ack_substrings = QStringList{QStringLiteral("a\"b"), QStringLiteral("c\\d"),
                                     QStringLiteral("tab\there"), QString(QChar(0x01))};
    cfg.ping_interval_sec = 0.5;
    // The three real values take different forms in the file: 0.5 stays as it is, 1e-7 gets a
    // two-digit exponent as 1e-07, and 3.0 keeps its ".0", which sets it apart from a whole-number
    // setting such as 115200.
    cfg.serial_boot_delay_sec = 1e-7;
    cfg.serial_connect_delay_sec = 3.0;
    cfg.baud_rate = 115200;
    cfg.minimize_to_tray = false;
    save_config(cfg);

    const QByteArray bytes = test::read_file(config_path());
    // Each text runs from the line end before the member to the line end after it, so a longer
    // value, a different indentation or a missing comma cannot match by accident. The escapes are
    // lower-case hex of UTF-16 units: U+1D11E less 0x10000 is 0xD11E, whose upper bits give d834
    // and whose lower ten bits give dd1e.
    for (const char* line : {
             "\r\n  \"data_root\": \"/Donn\\u00e9es/\\u65e5\\u672c/\\ud834\\udd1e\",\r\n",
             "\r\n  \"ack_substrings\": [\r\n    \"a\\\"b\",\r\n    \"c\\\\d\",\r\n    \"tab\\there\",\r\n"
             "    \"\\u0001\"\r\n  ],\r\n",
             "\r\n  \"ping_interval_sec\": 0.5,\r\n",
             "\r\n  \"serial_boot_delay_sec\": 1e-07,\r\n",
             "\r\n  \"serial_connect_delay_sec\": 3.0,\r\n",
             "\r\n  \"baud_rate\": 115200,\r\n",
             "\r\n  \"minimize_to_tray\": false,\r\n",
         }) {
        EXPECT_TRUE(bytes.contains(line)) << line << "\nin\n" << bytes.toStdString();
    }
    // The version is the last member, so it has no comma, and the file ends at the brace without a
    // line end.
    EXPECT_TRUE(bytes.endsWith("\r\n  \"config_version\": 7\r\n}"));
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative
        // and pass as less than 0x80. Pure ASCII output means that the file reads the same under
        // any ASCII-based encoding.
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
    }
    EXPECT_FALSE(bytes.contains(QByteArray("\n").prepend('x')));
    // Equal counts mean that each line feed belongs to a CRLF pair, so no bare line feed is left.
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    EXPECT_EQ(load_config(), cfg);
}

TEST(Config, EmptyListIsWrittenAsEmptyBrackets) {
    test::TempEnv env;
    AppConfig cfg;
    // The default list has four entries, so it must be cleared to reach the empty form. The load
    // at the end then shows that an empty list is kept as the user's choice and not replaced by
    // those four.
    cfg.ack_substrings.clear();
    save_config(cfg);
    EXPECT_TRUE(test::read_file(config_path()).contains("\r\n  \"ack_substrings\": [],\r\n"));
    EXPECT_TRUE(load_config().ack_substrings.isEmpty());
}

// A settings file, the settings it must give and whether loading may write to it. The expectation
// is a change made to a default AppConfig, so a row states only what differs from the defaults
// after migration, and members it doesn't mention are still compared.
struct LoadCase {
    const char* name;
    const char* file;                          // written as it stands
    std::function<void(AppConfig&)> expected;  // applied to the defaults
    // True when load_config must replace the file with the migrated settings, false when the file
    // must stay byte for byte.
    bool rewritten;
};

class LoadRules : public ::testing::TestWithParam<LoadCase> {};

// Runs one file through load_config and checks both results, the settings in memory and the bytes
// on disk. No row may count as damaged or as having a defaulted member: migrating an old value is
// normal and is not reported as a problem.
TEST_P(LoadRules, MigratesAndRewritesOnlyWhenNeeded) {
    test::TempEnv env;
    const QByteArray original(GetParam().file);
    test::write_file(config_path(), original);

    ConfigLoadReport report;
    const AppConfig cfg = load_config(report);

    // Has to be built after TempEnv, since the default data root it carries depends on the
    // environment.
    AppConfig expected;
    GetParam().expected(expected);
    EXPECT_EQ(cfg, expected);
    EXPECT_FALSE(report.damaged());
    EXPECT_TRUE(report.defaulted_members.isEmpty());
    const QByteArray on_disk = test::read_file(config_path());
    if (GetParam().rewritten) {
        // A rewrite is the complete current form of the migrated settings, with the members the
        // old file did not have, and not a patch of the old text.
        EXPECT_EQ(on_disk, serialize_config(expected));
    } else {
        // Without a rewrite even the user's own spacing, member order and unknown members survive
        // the load.
        EXPECT_EQ(on_disk, original);
    }
}

// For rows whose file must end up equal to the defaults, either because migration resets the
// values it gives or because they were the defaults anyway.
const auto unchanged = [](AppConfig&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRules,
    ::testing::Values(
        LoadCase{"version1_only_com_port", R"({"com_port": "COM7"})",
                 [](AppConfig& c) { c.com_port = QStringLiteral("COM7"); }, true},
        LoadCase{"version1_rules_2_4_7_reset",
                 R"({"start_with_windows": false, "serial_boot_delay_sec": 3.5, "serial_connect_delay_sec": 4,
                     "check_for_updates": false, "skipped_update_version": "1.2.3", "minimize_to_tray": false})",
                 [](AppConfig& c) { c.minimize_to_tray = false; }, true},
        LoadCase{"version2_ping_migration",
                 R"({"ping_message": "PING", "connected_poll_message": "ok", "serial_line_ending": "crlf",
                     "config_version": 2})",
                 unchanged, true},
        LoadCase{"version2_ping_any_case_and_blanks",
                 R"({"ping_message": " ping ", "connected_poll_message": "Ping", "serial_line_ending": "CR",
                     "config_version": 2})",
                 unchanged, true},
        LoadCase{"version2_other_message_keeps_line_ending",
                 R"({"ping_message": "hello", "serial_line_ending": "crlf", "config_version": 2})",
                 [](AppConfig& c) {
                     // The version 2 migration looks for a ping message, ignoring case and
                     // surrounding blanks. "hello" is not one, so the message and its crlf both
                     // stay, and only the old version number causes the rewrite.
                     c.ping_message = QStringLiteral("hello");
                     c.serial_line_ending = QStringLiteral("crlf");
                 },
                 true},
        LoadCase{"version3_ping_not_migrated",
                 R"({"ping_message": "PING", "serial_line_ending": "crlf", "config_version": 3})",
                 [](AppConfig& c) {
                     // The same values as in the version 2 row, but from version 3 on they count
                     // as the user's choice and are kept.
                     c.ping_message = QStringLiteral("PING");
                     c.serial_line_ending = QStringLiteral("crlf");
                 },
                 true},
        LoadCase{"version7_lf_in_capitals",
                 R"({"serial_line_ending": "LF", "ping_message": " OK ", "connected_poll_message": "ok",
                     "config_version": 7})",
                 [](AppConfig& c) { c.ping_message = QStringLiteral(" OK "); }, true},
        LoadCase{"version7_lf_empty_messages_count_as_ok",
                 R"({"serial_line_ending": "Lf", "ping_message": "", "connected_poll_message": "",
                     "config_version": 7})",
                 [](AppConfig& c) {
                     // An empty message counts as "ok" when the rule decides about the lf ending,
                     // so the ending becomes "none". The messages themselves are not filled in and
                     // stay empty.
                     c.ping_message.clear();
                     c.connected_poll_message.clear();
                 },
                 true},
        LoadCase{"version7_crlf_untouched",
                 R"({"serial_line_ending": "crlf", "ping_message": " OK ", "connected_poll_message": "ok",
                     "config_version": 7})",
                 [](AppConfig& c) {
                     // The rule that turns the ending into "none" applies to lf only; crlf with
                     // the same "ok" messages is kept, and so nothing needs to be written.
                     c.ping_message = QStringLiteral(" OK ");
                     c.serial_line_ending = QStringLiteral("crlf");
                 },
                 false},
        LoadCase{"version7_lf_after_ping_kept",
                 R"({"serial_line_ending": "lf", "ping_message": "PING", "config_version": 7})",
                 [](AppConfig& c) {
                     // One message other than "ok" is enough to keep the lf ending: the rule needs
                     // both messages to count as "ok", and connected_poll_message does so here by
                     // its default.
                     c.ping_message = QStringLiteral("PING");
                     c.serial_line_ending = QStringLiteral("lf");
                 },
                 false},
        LoadCase{"version4_interval_0_5", R"({"ping_interval_sec": 0.5, "config_version": 4})", unchanged,
                 true},
        LoadCase{"version4_interval_1_0", R"({"ping_interval_sec": 1.0, "config_version": 4})", unchanged,
                 true},
        LoadCase{"version4_interval_1_5", R"({"ping_interval_sec": 1.5, "config_version": 4})",
                 [](AppConfig& c) { c.ping_interval_sec = 1.5; }, true},
        LoadCase{"version5_interval_0_5", R"({"ping_interval_sec": 0.5, "config_version": 5})", unchanged,
                 true},
        LoadCase{"version6_interval_0_5", R"({"ping_interval_sec": 0.5, "config_version": 6})",
                 [](AppConfig& c) { c.ping_interval_sec = 0.5; }, true},
        LoadCase{"version9_rule1_fires_rewritten_as_7",
                 R"({"serial_line_ending": "lf", "start_with_windows": false, "config_version": 9})",
                 [](AppConfig& c) { c.start_with_windows = false; }, true},
        LoadCase{"version9_only_rule1",
                 R"({"ping_interval_sec": 0.5, "check_for_updates": false, "config_version": 9})",
                 [](AppConfig& c) {
                     // A version above 7 skips the older-version resets, so 0.5 and the
                     // switched-off update check both stay. The file keeps its 9 because nothing
                     // had to change; in the row before, the lf rule fires at version 9 as well
                     // and forces a rewrite.
                     c.ping_interval_sec = 0.5;
                     c.check_for_updates = false;
                 },
                 false},
        // The remembered adapter is a later member: files with or without it load alike, unchanged.
        LoadCase{"usb_id_kept", R"({"com_port_usb_id": "0403:6001:A10K1ABC", "config_version": 7})",
                 [](AppConfig& c) { c.com_port_usb_id = QStringLiteral("0403:6001:A10K1ABC"); }, false},
        LoadCase{"version_as_text", R"({"skipped_update_version": "2.0.0", "config_version": " 7 "})",
                 [](AppConfig& c) { c.skipped_update_version = QStringLiteral("2.0.0"); }, false},
        LoadCase{"version2_ping_between_separator_controls",
                 R"({"ping_message": "\u001fPING\u001c", "serial_line_ending": "lf", "config_version": 2})",
                 unchanged, true},
        LoadCase{"version_text_between_separator_controls",
                 R"({"skipped_update_version": "2.0.0", "config_version": "\u001c7\u001f"})",
                 [](AppConfig& c) { c.skipped_update_version = QStringLiteral("2.0.0"); }, false},
        LoadCase{"version_real_truncated", R"({"skipped_update_version": "2.0.0", "config_version": 6.9})",
                 unchanged, true},
        LoadCase{"whole_number_for_real_field", R"({"silence_timeout_sec": 90, "config_version": 7})",
                 [](AppConfig& c) { c.silence_timeout_sec = 90.0; }, false},
        LoadCase{"unknown_member_ignored", R"({"colour": "red", "baud_rate": 19200, "config_version": 7})",
                 [](AppConfig& c) { c.baud_rate = 19200; }, false},
        LoadCase{
            "archive_members_read_as_written",
            R"({"sterilizer_id": "Ward 3 / EO-2", "archive_url": "postgresql://m@db/archive", "config_version": 7})",
            [](AppConfig& c) {
                c.sterilizer_id = QStringLiteral("Ward 3 / EO-2");
                c.archive_url = QStringLiteral("postgresql://m@db/archive");
            },
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// One timing member with a value outside its limits. The value is JSON text pasted into the file
// as it stands, so "1e6" is a number there and not a string.
struct TimingCase {
    const char* name;
    const char* member;
    const char* value;
    std::function<void(AppConfig&)> expected;
};

class TimingThatCannotWork : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimingThatCannotWork, IsHeldAtItsLimitWithAWarningAndTheFileKept) {
    test::TempEnv env;
    // Gives for example {"silence_timeout_sec": 2.9, "config_version": 7}. Version 7 keeps the
    // older-version rules out, which could reset an interval to 2.0 before the limit is seen.
    const QByteArray original =
        QByteArray("{\"") + GetParam().member + "\": " + GetParam().value + ", \"config_version\": 7}";
    test::write_file(config_path(), original);

    // Started after the file is set up and just before the load, so the count below covers only
    // what the load itself logs.
    test::LogCapture log;
    const AppConfig cfg = load_config();

    AppConfig expected;
    GetParam().expected(expected);
    EXPECT_EQ(cfg, expected);
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "config");
    // Must stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings.front().contains(QLatin1String(GetParam().member)));
    EXPECT_EQ(test::read_file(config_path()), original);
}

// The rows give the limits: 3 to 3600 for the silence timeout, at least 0.1 for the ping interval
// and 0 to 60 for the connect delay. Zero is too small for the first two but is the lower limit of
// the delay, so -1 becomes 0.0 there.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimingThatCannotWork,
    ::testing::Values(TimingCase{"silence_negative", "silence_timeout_sec", "-1",
                                 [](AppConfig& c) { c.silence_timeout_sec = 3.0; }},
                      TimingCase{"silence_zero", "silence_timeout_sec", "0",
                                 [](AppConfig& c) { c.silence_timeout_sec = 3.0; }},
                      TimingCase{"silence_below_three", "silence_timeout_sec", "2.9",
                                 [](AppConfig& c) { c.silence_timeout_sec = 3.0; }},
                      TimingCase{"silence_above_an_hour", "silence_timeout_sec", "1e6",
                                 [](AppConfig& c) { c.silence_timeout_sec = 3600.0; }},
                      TimingCase{"poll_interval_zero", "ping_interval_sec", "0",
                                 [](AppConfig& c) { c.ping_interval_sec = 0.1; }},
                      TimingCase{"poll_interval_negative", "ping_interval_sec", "-2",
                                 [](AppConfig& c) { c.ping_interval_sec = 0.1; }},
                      TimingCase{"connect_delay_negative", "serial_connect_delay_sec", "-1",
                                 [](AppConfig& c) { c.serial_connect_delay_sec = 0.0; }},
                      TimingCase{"connect_delay_of_days", "serial_connect_delay_sec", "1e9",
                                 [](AppConfig& c) { c.serial_connect_delay_sec = 60.0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits belong to the allowed range: values exactly on them pass without a warning. Exact
// comparison of the doubles is sound here because 0.1 in the file and 0.1 in the code must be read
// as the same nearest double.
TEST(Config, TimingsAtTheirLimitsAreKeptWithoutAWarning) {
    test::TempEnv env;
    test::write_file(config_path(), R"({"silence_timeout_sec": 3, "ping_interval_sec": 0.1,
                                        "serial_connect_delay_sec": 60, "config_version": 7})");
    test::LogCapture log;
    const AppConfig cfg = load_config();
    EXPECT_EQ(cfg.silence_timeout_sec, 3.0);
    EXPECT_EQ(cfg.ping_interval_sec, 0.1);
    EXPECT_EQ(cfg.serial_connect_delay_sec, 60.0);
    EXPECT_TRUE(log.texts(QtWarningMsg, "config").empty());
}

TEST(Config, UnknownMemberIsDroppedAtTheNextSave) {
    test::TempEnv env;
    test::write_file(config_path(), R"({"colour": "red", "baud_rate": 19200, "config_version": 7})");
    // A load on its own leaves the unknown member in the file, as the LoadRules table shows.
    // Saving writes the file anew from AppConfig, which has no place for such a member, so it is
    // lost at this point.
    save_config(load_config());
    const QByteArray bytes = test::read_file(config_path());
    EXPECT_FALSE(bytes.contains("colour"));
    EXPECT_TRUE(bytes.contains("\"baud_rate\": 19200,"));
}

TEST(Config, NonAsciiDataRootRoundTrip) {
    test::TempEnv env;
    const QString root = env.path(QStringLiteral("Donn\u00e9es \u00c5 ")) + QString::fromUcs4(U"\U0001F600");
    AppConfig cfg;
    cfg.data_root = root;
    save_config(cfg);
    // The closing quote in the searched text shows that nothing follows the last character, and
    // the blank before it must survive too. U+1F600 lies beyond 16 bits and is written as the pair
    // d83d, de00.
    EXPECT_TRUE(test::read_file(config_path()).contains("Donn\\u00e9es \\u00c5 \\ud83d\\ude00\""));
    EXPECT_EQ(load_config().data_root, root);
}

// A member with a value of a type it can't take. As in TimingCase, the value is raw JSON, so a
// string carries its own quotes.
struct WrongTypeCase {
    const char* name;
    const char* member;
    const char* value;
};

class WrongType : public ::testing::TestWithParam<WrongTypeCase> {};

// One bad member costs only that member: it takes its default, is named in the report and in a
// single warning, and the rest of the file still counts. This is not damage, so the file is not
// moved aside.
TEST_P(WrongType, FallsBackToTheDefaultWithAWarning) {
    test::TempEnv env;
    // Version 4 is chosen so that the migration rules for the interval are active while a member
    // has the wrong type. The minimize_to_tray value differs from its default and so proves that
    // the other members were still read.
    const QByteArray file = QByteArray("{\"") + GetParam().member + "\": " + GetParam().value +
                            ", \"config_version\": 4, \"minimize_to_tray\": false}";
    test::write_file(config_path(), file);

    test::LogCapture log;
    ConfigLoadReport report;
    const AppConfig cfg = load_config(report);

    AppConfig expected;
    expected.minimize_to_tray = false;
    EXPECT_EQ(cfg, expected);
    EXPECT_EQ(report.defaulted_members, QStringList{QString::fromLatin1(GetParam().member)});
    EXPECT_FALSE(report.damaged());
    EXPECT_TRUE(report.status_message().contains(QLatin1String(GetParam().member)));
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "config");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings.front().contains(QLatin1String(GetParam().member)));
}

// Values are not converted between types: "9600" as text is no baud rate and 1 is no flag. Nor is
// a number bent to fit, as 9600.5 and 4294967296, which is 2 to the power of 32, are both refused.
// One wrong element makes the whole list fall back, so ["OK", 1] gives the four default entries
// and not just "OK".
INSTANTIATE_TEST_SUITE_P(Cases, WrongType,
                         ::testing::Values(WrongTypeCase{"port_number", "com_port", "4"},
                                           WrongTypeCase{"baud_text", "baud_rate", "\"9600\""},
                                           WrongTypeCase{"baud_fraction", "baud_rate", "9600.5"},
                                           WrongTypeCase{"baud_too_large", "baud_rate", "4294967296"},
                                           // Rules 5 and 6 read this one; they must see the default.
                                           WrongTypeCase{"interval_text", "ping_interval_sec", "\"0.5\""},
                                           WrongTypeCase{"ack_not_array", "ack_substrings", "\"OK\""},
                                           WrongTypeCase{"ack_number_element", "ack_substrings",
                                                         "[\"OK\", 1]"},
                                           WrongTypeCase{"flag_number", "relaxed_handshake", "1"},
                                           // Rules 1 and 3 read this one.
                                           WrongTypeCase{"message_null", "ping_message", "null"},
                                           WrongTypeCase{"data_root_object", "data_root", "{}"}),
                         [](const auto& info) { return std::string(info.param.name); });

// File contents that can't be used as settings at all. The bytes are a QByteArray because some
// rows are not valid UTF-8.
struct DamageCase {
    const char* name;
    QByteArray bytes;
    const char* reason;  // start of the reported reason
};

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

// Damage to the file as a whole, unlike a single wrong member, means starting again from the
// defaults. The old file is renamed within its directory, a default file takes its place, and the
// new name appears in both the status message and the one warning so that the user can find the
// old settings.
TEST_P(DamagedFile, IsMovedAsideAndReplacedByDefaults) {
    test::TempEnv env;
    test::write_file(config_path(), GetParam().bytes);

    test::LogCapture log;
    ConfigLoadReport report;
    const AppConfig cfg = load_config(report);

    EXPECT_EQ(cfg, AppConfig{});
    // Only the start is compared, because the text after it may carry details that differ from
    // case to case.
    EXPECT_TRUE(report.damage.startsWith(QLatin1String(GetParam().reason))) << report.damage.toStdString();
    // Stops the test if nothing was moved, since the optional is dereferenced from here on.
    ASSERT_TRUE(report.moved_to.has_value());
    const QFileInfo moved(*report.moved_to);
    EXPECT_EQ(moved.absolutePath(), env.data_root());
    // The name is anchored at both ends: the settings file's name, ".damaged-", eight digits, an
    // underscore and six digits, with nothing after them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^config\\.json\\.damaged-\\d{8}_\\d{6}$"))
                    .match(moved.fileName())
                    .hasMatch())
        << moved.fileName().toStdString();
    // Nothing is lost: the old bytes are still on disk.
    EXPECT_EQ(test::read_file(*report.moved_to), GetParam().bytes);
    EXPECT_EQ(test::read_file(config_path()), default_file_bytes(env.data_root()));
    EXPECT_TRUE(report.status_message().contains(moved.fileName()));
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "config");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings.front().contains(moved.fileName()));
}

// An empty file is damaged, not a first start. 1e400 is beyond the range of a double and counts as
// not JSON. As text, only a whole number will do for the version: "7.0" is refused although the
// number 6.9 is accepted. The Latin-1 literal is split after \xe9 because the "e" that follows
// would otherwise be read as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(
        DamageCase{"truncated", QByteArray("{\"com_port\": "), "not JSON"},
        DamageCase{"empty", QByteArray(), "not JSON"},
        DamageCase{"number_too_large", QByteArray("{\"silence_timeout_sec\": 1e400}"), "not JSON"},
        DamageCase{"not_utf8", QByteArray("{\"com_port\": \"COM\xff\"}"), "not JSON"},
        DamageCase{"latin1_text",
                   QByteArray("{\"data_root\": \"C:\\\\Donn\xe9"
                              "es\"}"),
                   "not JSON"},
        DamageCase{"top_level_array", QByteArray("[{\"com_port\": \"COM7\"}]"), "top level is not an object"},
        DamageCase{"top_level_text", QByteArray("\"COM7\""), "top level is not an object"},
        DamageCase{"version_null", QByteArray("{\"config_version\": null}"),
                   "\"config_version\" is not a whole number"},
        DamageCase{"version_word", QByteArray("{\"config_version\": \"seven\"}"),
                   "\"config_version\" is not a whole number"},
        DamageCase{"version_decimal_text", QByteArray("{\"config_version\": \"7.0\"}"),
                   "\"config_version\" is not a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands that only read never write, move or create the settings file: a damaged one stops
// them with the file and the reason, and the file stays byte for byte.
class DamagedFileReadOnly : public ::testing::TestWithParam<DamageCase> {};

// Feeds the same kinds of damage to read_config, which must throw instead of repairing.
TEST_P(DamagedFileReadOnly, IsNamedWithTheReasonAndLeftAsItIs) {
    test::TempEnv env;
    test::write_file(config_path(), GetParam().bytes);
    try {
        read_config();
        // Reached only if read_config returns. Without it a missing exception would go unnoticed,
        // because the file checks further down hold in that case too.
        ADD_FAILURE() << "read";
    } catch (const ConfigReadError& error) {
        const QString text = QString::fromUtf8(error.what());
        // The parenthesis stays open because only the start of the reason is known; the end of the
        // message is checked on its own. Both values go in through one arg call, so a percent sign
        // in the path can't be taken for a placeholder.
        const QString start =
            QStringLiteral("the settings file %1 cannot be read (%2")
                .arg(QDir::toNativeSeparators(config_path()), QLatin1String(GetParam().reason));
        EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1String("); it is left as it is"))) << text.toStdString();
    }
    // The listing must hold the settings file alone, which rules out both a moved copy and a
    // leftover temporary file, hidden ones included.
    EXPECT_EQ(QDir(env.data_root()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    EXPECT_EQ(test::read_file(config_path()), GetParam().bytes);
}

// Numbers inside a cycle profile are held to the same JSON rules as top-level ones: NaN is no JSON
// value and 1e400 is out of range, so either one makes the whole file unreadable and not just its
// profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileReadOnly,
    ::testing::Values(
        DamageCase{"limit_nan", QByteArray(R"({"cycle_profiles": {"Warm": {"exposure_min_minutes": NaN}}})"),
                   "not JSON"},
        DamageCase{"limit_too_large",
                   QByteArray(R"({"cycle_profiles": {"Warm": {"exposure_min_minutes": 1e400}}})"),
                   "not JSON"},
        DamageCase{"truncated", QByteArray("{\"com_port\": "), "not JSON"},
        DamageCase{"top_level_array", QByteArray("[]"), "top level is not an object"},
        DamageCase{"version_word", QByteArray("{\"config_version\": \"seven\"}"),
                   "\"config_version\" is not a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Config, ReadOnlyCreatesNothingAndUpgradesOnlyInMemory) {
    test::TempEnv env;
    EXPECT_EQ(read_config(), AppConfig{});
    // With no file, read_config answers with the defaults and doesn't even create the directory,
    // unlike load_config, which writes the default file at this point.
    EXPECT_FALSE(QFileInfo::exists(env.data_root()));

    // A file of an older version, which the monitor would rewrite.
    const QByteArray old = "{\"com_port\": \"COM9\", \"config_version\": 1}";
    test::write_file(config_path(), old);
    EXPECT_EQ(read_config().com_port, QStringLiteral("COM9"));
    // Version 1 is migrated in the returned settings only; load_config would have written the
    // current form back.
    EXPECT_EQ(test::read_file(config_path()), old);
    EXPECT_EQ(QDir(env.data_root()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
}

// The three bytes EF BB BF before the brace are the UTF-8 byte order mark, which some editors put
// in front of a text. It must be skipped, or a file merely saved with such an editor would be
// moved aside as not JSON.
TEST(Config, AByteOrderMarkIsRead) {
    test::TempEnv env;
    test::write_file(config_path(),
                     QByteArray("\xEF\xBB\xBF{\"com_port\": \"COM7\", \"config_version\": 7}"));
    ConfigLoadReport report;
    EXPECT_EQ(load_config(report).com_port, QStringLiteral("COM7"));
    EXPECT_FALSE(report.damaged());
    EXPECT_EQ(QDir(env.data_root()).entryList({QStringLiteral("config.json.damaged-*")}), QStringList());
}

// The parameter is the data_root text as it stands between the JSON quotes, so a backslash in it
// is already doubled.
class RelativeDataRoot : public ::testing::TestWithParam<const char*> {};

TEST_P(RelativeDataRoot, TakesTheDefaultWithAWarning) {
    // Undoes the JSON doubling of backslashes to get the path the loader will see: Z:\\Orvidane in
    // the file is Z:\Orvidane as a path. Where that is absolute, as on Windows, the row does not
    // apply.
    if (QDir::isAbsolutePath(
            QString::fromLatin1(GetParam()).replace(QStringLiteral("\\\\"), QStringLiteral("\\")))) {
        GTEST_SKIP() << "an absolute path on this platform";
    }
    test::TempEnv env;
    test::write_file(config_path(),
                     QByteArray("{\"data_root\": \"") + GetParam() + "\", \"config_version\": 7}");
    test::LogCapture log;
    // An empty or relative root would depend on the directory the program was started in, so it is
    // replaced by the default root. The single warning names the member.
    EXPECT_EQ(load_config().data_root, default_data_root());
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "config");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings.front().contains(QLatin1String("data_root")));
}

// "Z:\\Orvidane" is a relative path off Windows.
INSTANTIATE_TEST_SUITE_P(Cases, RelativeDataRoot, ::testing::Values("", "Orvidane", "Z:\\\\Orvidane"));

// Damages the file twice in quick succession, when names built from the time alone could be the
// same. The second move must find another name, or it would overwrite the only copy of the first
// file.
TEST(Config, SecondDamagedFileDoesNotReplaceTheFirst) {
    test::TempEnv env;
    test::write_file(config_path(), "first");
    ConfigLoadReport first;
    load_config(first);
    // The first load has put a default file here, which this overwrites with new damage.
    test::write_file(config_path(), "second");
    ConfigLoadReport second;
    load_config(second);

    ASSERT_TRUE(first.moved_to && second.moved_to);
    EXPECT_NE(*first.moved_to, *second.moved_to);
    EXPECT_EQ(test::read_file(*first.moved_to), QByteArray("first"));
    EXPECT_EQ(test::read_file(*second.moved_to), QByteArray("second"));
}

// A directory in place of the file is not treated as damaged contents: load_config passes the
// error on to the caller, and the directory is neither moved nor replaced.
TEST(Config, SettingsPathThatIsADirectoryFailsToTheCaller) {
    test::TempEnv env;
    ASSERT_TRUE(QDir().mkpath(config_path()));
    EXPECT_THROW(load_config(), FileSystemError);
    EXPECT_TRUE(QFileInfo(config_path()).isDir());
}

// A message and the name of a line ending as the user may have typed them, with the exact bytes to
// be sent.
struct PayloadCase {
    const char* name;
    QString ping_message;
    QString line_ending;
    QByteArray expected;
};

class PollPayload : public ::testing::TestWithParam<PayloadCase> {};

// The payload is the message without surrounding blanks, or "ok" if nothing is left of it, encoded
// as UTF-8 and followed by the bytes of the line ending. The settings are set directly in memory,
// so no load rule can change them first.
TEST_P(PollPayload, IsTheTrimmedMessageAndLineEnding) {
    test::TempEnv env;
    AppConfig cfg;
    cfg.ping_message = GetParam().ping_message;
    cfg.serial_line_ending = GetParam().line_ending;
    EXPECT_EQ(cfg.handshake_payload_bytes(), GetParam().expected);
}

// The ending's name is matched in any case but not trimmed: "CrLf" adds CR and LF, while " lf" and
// "tab" are unknown and add nothing. The message also loses the controls U+001C and U+001F at its
// ends, which QString::trimmed would keep. A lone surrogate has no UTF-8 form and is sent as a
// question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollPayload,
    ::testing::Values(
        PayloadCase{"defaults", QStringLiteral("ok"), QStringLiteral("none"), QByteArray("\x6F\x6B")},
        PayloadCase{"blanks_with_crlf", QStringLiteral("   "), QStringLiteral("crlf"), QByteArray("ok\r\n")},
        PayloadCase{"empty_with_cr", QString(), QStringLiteral("cr"), QByteArray("ok\r")},
        PayloadCase{"ping_none", QStringLiteral("PING"), QStringLiteral("none"), QByteArray("PING")},
        PayloadCase{"lf_in_capitals", QStringLiteral("ok"), QStringLiteral("LF"), QByteArray("ok\n")},
        PayloadCase{"crlf_mixed_case", QStringLiteral(" ok\t"), QStringLiteral("CrLf"), QByteArray("ok\r\n")},
        PayloadCase{"separator_controls_trimmed", QStringLiteral("\x1fok\x1c"), QStringLiteral("crlf"),
                    QByteArray("ok\r\n")},
        PayloadCase{"unknown_ending", QStringLiteral("ok"), QStringLiteral("tab"), QByteArray("ok")},
        PayloadCase{"padded_ending_unknown", QStringLiteral("ok"), QStringLiteral(" lf"), QByteArray("ok")},
        PayloadCase{"utf8", QStringLiteral("h\u00e9"), QStringLiteral("none"), QByteArray("h\xc3\xa9")},
        PayloadCase{"lone_surrogate", QStringLiteral("a") + QChar(0xD800), QStringLiteral("none"),
                    QByteArray("a?")}),
    [](const auto& info) { return std::string(info.param.name); });

// The two settings that decide the archive's sterilizer ID and the ID they must give.
struct SterilizerIdCase {
    const char* name;
    const char* sterilizer_id;
    const char* com_port;
    const char* expected;  // "@HOST@" stands for the host name
};

class ArchiveSterilizerId : public ::testing::TestWithParam<SterilizerIdCase> {};

// Needs no TempEnv, as the ID depends only on the two fields set here and the host name. The host
// name is filled in at run time because it differs between machines.
TEST_P(ArchiveSterilizerId, IsTheSettingOrTheHostAndPort) {
    AppConfig cfg;
    cfg.sterilizer_id = QString::fromUtf8(GetParam().sterilizer_id);
    cfg.com_port = QString::fromUtf8(GetParam().com_port);
    EXPECT_EQ(cfg.archive_sterilizer_id(),
              QString::fromUtf8(GetParam().expected)
                  .replace(QStringLiteral("@HOST@"), QSysInfo::machineHostName()));
}

// A setting of blanks counts as empty and gives host name, colon and port, so COM4 yields the host
// name followed by ":COM4". A real name is trimmed at its ends only and keeps its inner blanks,
// and the port then plays no part.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveSterilizerId,
                         ::testing::Values(SterilizerIdCase{"default", "", "COM4", "@HOST@:COM4"},
                                           SterilizerIdCase{"blank", " \t", "/dev/ttyUSB1",
                                                            "@HOST@:/dev/ttyUSB1"},
                                           SterilizerIdCase{"named", "Ward 3 EO-2", "COM4", "Ward 3 EO-2"},
                                           SterilizerIdCase{"trimmed", "  EO-2 ", "COM4", "EO-2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The member exactly as the settings file's readers are told to write it.
const char WARM_CYCLE_PROFILES[] =
    R"("cycle_profiles": {"Warm Cycle": {"exposure_min_minutes": 60, "exposure_temp_min_c": 50,
    "exposure_temp_max_c": 60, "conditioning_rh_min_percent": 40, "aeration_min_minutes": 120,
    "heating_must_pass": true, "leak_test_must_pass": true}})";

// Takes profiles through both directions: a hand-written file is loaded, a second profile is
// added, and the saved text and a further load must agree with it.
TEST(CycleProfiles, AreReadAsWrittenAndWrittenBackTheSameWay) {
    test::TempEnv env;
    // The constant holds just the member, so the braces and the version are added here. Version 7
    // keeps the load from rewriting the file, which the byte comparison below relies on.
    const QByteArray file = QByteArray("{") + WARM_CYCLE_PROFILES + ", \"config_version\": 7}";
    test::write_file(config_path(), file);

    ConfigLoadReport report;
    AppConfig cfg = load_config(report);

    EXPECT_EQ(cfg.cycle_profiles, CycleProfiles{test::warm_cycle_profile()});
    EXPECT_TRUE(report.status_message().isEmpty());
    EXPECT_EQ(test::read_file(config_path()), file) << "a current file is not rewritten";

    // Sets one limit and leaves the others unset, to show how a partly filled profile is saved.
    CycleProfile partial;
    partial.name = QStringLiteral("Cold Cycle");
    partial.exposure_min_minutes = 180.5;
    cfg.cycle_profiles << partial;
    save_config(cfg);
    const QByteArray saved = test::read_file(config_path());
    // Profiles are written in list order, each under its name. Limits that are not set are left
    // out, but the two flags are always written, as false for the partial profile. Whole limits
    // have no decimal part, 60 and not 60.0, unlike real settings at the top level such as 3.0.
    EXPECT_TRUE(
        saved.contains("  \"cycle_profiles\": {\r\n"
                       "    \"Warm Cycle\": {\r\n"
                       "      \"exposure_min_minutes\": 60,\r\n"
                       "      \"exposure_temp_min_c\": 50,\r\n"
                       "      \"exposure_temp_max_c\": 60,\r\n"
                       "      \"conditioning_rh_min_percent\": 40,\r\n"
                       "      \"aeration_min_minutes\": 120,\r\n"
                       "      \"heating_must_pass\": true,\r\n"
                       "      \"leak_test_must_pass\": true\r\n"
                       "    },\r\n"
                       "    \"Cold Cycle\": {\r\n"
                       "      \"exposure_min_minutes\": 180.5,\r\n"
                       "      \"heating_must_pass\": false,\r\n"
                       "      \"leak_test_must_pass\": false\r\n"
                       "    }\r\n"
                       "  },\r\n"))
        << saved.toStdString();
    // Limits left out of the file must come back as unset, not as zero, for the partial profile to
    // compare equal.
    EXPECT_EQ(load_config().cycle_profiles, cfg.cycle_profiles);
}

// A cycle_profiles member with a fault in it and the exact sentence the user must be given.
struct RefusedProfileCase {
    const char* name;
    const char* member;   // the whole "cycle_profiles" member
    // Held without a full stop: the report's list and the warning use it like this, and only
    // status_message adds the stop.
    const char* refusal;  // the one sentence of the load report
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// It makes the parameter print as its name instead of a dump of its bytes.
void PrintTo(const RefusedProfileCase& c, std::ostream* os) { *os << c.name; }

class RefusedProfiles : public ::testing::TestWithParam<RefusedProfileCase> {};

// A faulty profile is dropped as a whole rather than used with the faulty limit missing, since a
// cycle could then pass without the check the user asked for. Other settings are still read, and
// the file is left for the user to correct.
TEST_P(RefusedProfiles, AreNeverUsedAndSaySo) {
    test::TempEnv env;
    const QByteArray file =
        QByteArray("{") + GetParam().member + ", \"minimize_to_tray\": false, \"config_version\": 7}";
    test::write_file(config_path(), file);

    test::LogCapture log;
    ConfigLoadReport report;
    const AppConfig cfg = load_config(report);

    const QString refusal = QString::fromUtf8(GetParam().refusal);
    EXPECT_EQ(report.refused_profiles, QStringList{refusal});
    EXPECT_EQ(report.status_message(), refusal + QLatin1Char('.'));
    // Passes on an empty list as well, which the row whose cycle_profiles is not an object needs:
    // no profile can be taken from it.
    for (const CycleProfile& profile : cfg.cycle_profiles) {
        EXPECT_EQ(profile.name, "Kept") << "only the sound profile is used";
    }
    EXPECT_FALSE(cfg.minimize_to_tray) << "the rest of the file is read";
    const std::vector<QString> warnings = log.texts(QtWarningMsg, "config");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front(), refusal);
    EXPECT_EQ(test::read_file(config_path()), file) << "the user's file stays as written";
}

// Rules are stricter inside a profile than at the top level: an unknown name such as
// exposure_min_minute refuses the profile, while an unknown setting is merely ignored.
// Temperatures may run from 0 to 100 with both ends included, but minutes must be above 0. When a
// name is given twice neither version is used, so the 6 can't quietly replace the 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedProfiles,
    ::testing::Values(
        RefusedProfileCase{
            "limit_of_the_wrong_type",
            R"("cycle_profiles": {"Kept": {}, "Warm Cycle": {"exposure_min_minutes": "60"}})",
            "Cycle profile \"Warm Cycle\" is not used: \"exposure_min_minutes\" has the wrong type"},
        RefusedProfileCase{
            "flag_as_a_number", R"("cycle_profiles": {"Warm Cycle": {"heating_must_pass": 1}, "Kept": {}})",
            "Cycle profile \"Warm Cycle\" is not used: \"heating_must_pass\" has the wrong type"},
        RefusedProfileCase{
            "misspelt_limit", R"("cycle_profiles": {"Kept": {}, "Warm Cycle": {"exposure_min_minute": 60}})",
            "Cycle profile \"Warm Cycle\" is not used: \"exposure_min_minute\" is not a limit"},
        RefusedProfileCase{
            "out_of_range", R"("cycle_profiles": {"Kept": {}, "Warm Cycle": {"exposure_temp_max_c": 550}})",
            "Cycle profile \"Warm Cycle\" is not used: exposure_temp_max_c is 550, which is not "
            "from 0 to 100"},
        RefusedProfileCase{
            "negative_minutes",
            R"("cycle_profiles": {"Kept": {}, "Warm Cycle": {"aeration_min_minutes": -5}})",
            "Cycle profile \"Warm Cycle\" is not used: aeration_min_minutes is -5, which is not "
            "above 0 to 10080"},
        RefusedProfileCase{"profile_not_an_object", R"("cycle_profiles": {"Kept": {}, "Warm Cycle": 60})",
                           "Cycle profile \"Warm Cycle\" is not used: it is not an object"},
        RefusedProfileCase{"name_given_twice",
                           R"("cycle_profiles": {"Warm Cycle": {"exposure_min_minutes": 60}, "Kept": {}, )"
                           R"("Warm Cycle": {"exposure_min_minutes": 6}})",
                           "Cycle profile \"Warm Cycle\" is not used: the name is given twice"},
        RefusedProfileCase{"member_not_an_object", R"("cycle_profiles": ["Warm Cycle"])",
                           "Settings member \"cycle_profiles\" is not an object; no cycle profile is used"}),
    [](const ::testing::TestParamInfo<RefusedProfileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvidane
