#include "settings/config.h"

#include "base/durable_file.h"
#include "base/poll_interval.h"
#include "base/whitespace.h"
#include "settings/config_profiles_p.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <tuple>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "config")

using detail::Json;
using detail::PROFILES_MEMBER;

const char CONFIG_FILE[] = "config.json";
const char DATA_DIR_NAME[] = "Orvidane";
const char VERSION_MEMBER[] = "config_version";
const char DAMAGED_INFIX[] = ".damaged-";
const QByteArray UTF8_BOM("\xEF\xBB\xBF");

QString join(const QString& dir, const QString& name) {
    return QDir::toNativeSeparators(QDir(dir).filePath(name));
}

// Calls visit(member name, field) for the fields, in file order.
template <typename Config, typename Visit>
void visit_fields(Config& cfg, Visit&& visit) {
    visit("com_port", cfg.com_port);
    visit("baud_rate", cfg.baud_rate);
    visit("ping_message", cfg.ping_message);
    visit("connected_poll_message", cfg.connected_poll_message);
    visit("ping_interval_sec", cfg.ping_interval_sec);
    visit("ack_substrings", cfg.ack_substrings);
    visit("serial_boot_delay_sec", cfg.serial_boot_delay_sec);
    visit("serial_connect_delay_sec", cfg.serial_connect_delay_sec);
    visit("relaxed_handshake", cfg.relaxed_handshake);
    visit("silence_timeout_sec", cfg.silence_timeout_sec);
    visit("serial_line_ending", cfg.serial_line_ending);
    visit("data_root", cfg.data_root);
    visit("start_with_windows", cfg.start_with_windows);
    visit("minimize_to_tray", cfg.minimize_to_tray);
    visit("check_for_updates", cfg.check_for_updates);
    visit("skipped_update_version", cfg.skipped_update_version);
    visit("sterilizer_id", cfg.sterilizer_id);
    visit("archive_url", cfg.archive_url);
    visit("com_port_usb_id", cfg.com_port_usb_id);
}

// Each take stores the member in the field when its JSON type fits the field and leaves the field
// untouched otherwise.
bool take(const Json& value, QString& field) {
    if (!value.is_string()) {
        return false;
    }
    field = QString::fromStdString(value.get<std::string>());
    return true;
}

bool take(const Json& value, int& field) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT_MAX)) {
            return false;
        }
        field = static_cast<int>(number);
        return true;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < INT_MIN || number > INT_MAX) {
            return false;
        }
        field = static_cast<int>(number);
        return true;
    }
    if (value.is_number_float()) {
        // 9600.0 is still a whole number.
        const double number = value.get<double>();
        if (number != std::trunc(number) || number < INT_MIN || number > INT_MAX) {
            return false;
        }
        field = static_cast<int>(number);
        return true;
    }
    return false;
}

bool take(const Json& value, double& field) {
    if (!value.is_number()) {
        return false;
    }
    field = value.get<double>();
    return true;
}

bool take(const Json& value, bool& field) {
    if (!value.is_boolean()) {
        return false;
    }
    field = value.get<bool>();
    return true;
}

bool take(const Json& value, QStringList& field) {
    if (!value.is_array()) {
        return false;
    }
    QStringList texts;
    for (const Json& element : value) {
        if (!element.is_string()) {
            return false;
        }
        texts << QString::fromStdString(element.get<std::string>());
    }
    field = texts;
    return true;
}

Json to_json(const QString& text) { return text.toStdString(); }
Json to_json(int number) { return number; }
Json to_json(double number) { return number; }
Json to_json(bool flag) { return flag; }
Json to_json(const QStringList& texts) {
    Json array = Json::array();
    for (const QString& text : texts) {
        array.push_back(text.toStdString());
    }
    return array;
}

long long clamp_to_long_long(double number) {
    if (number >= 9.2e18) {
        return LLONG_MAX;
    }
    if (number <= -9.2e18) {
        return LLONG_MIN;
    }
    return static_cast<long long>(number);
}

// "config_version" as a whole number: 1 when missing, absent when it cannot be converted. Numbers
// are truncated, true and false count as 1 and 0, and a text must hold a decimal whole number.
std::optional<long long> saved_version(const Json& doc) {
    const auto it = doc.find(VERSION_MEMBER);
    if (it == doc.end()) {
        return 1;
    }
    const Json& value = *it;
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        return clamp_to_long_long(std::trunc(number));
    }
    if (value.is_string()) {
        const QString text = trim_whitespace(QString::fromStdString(value.get<std::string>()));
        static const QRegularExpression whole_number(QStringLiteral("^[+-]?[0-9]+$"));
        if (!whole_number.match(text).hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        const long long number = text.toLongLong(&ok);
        if (!ok) {
            return text.startsWith(QLatin1Char('-')) ? LLONG_MIN : LLONG_MAX;
        }
        return number;
    }
    return std::nullopt;
}

// A message as the load rules compare it: empty counts as "ok", trimmed, lower case.
QString effective_message(const QString& message) {
    return trim_whitespace(message.isEmpty() ? QStringLiteral("ok") : message).toLower();
}

bool both_messages_ok(const AppConfig& cfg) {
    return effective_message(cfg.ping_message) == QLatin1String("ok") &&
           effective_message(cfg.connected_poll_message) == QLatin1String("ok");
}

// Brings a record read from a file of `saved_version` up to the current schema; true when any rule
// counted as a change.
bool apply_load_rules(AppConfig& cfg, long long saved_version) {
    bool changed = false;
    // Rule 1: a line feed after a plain "ok" poll confuses the MCU.
    if (cfg.serial_line_ending.toLower() == QLatin1String("lf") && both_messages_ok(cfg)) {
        cfg.serial_line_ending = QStringLiteral("none");
        changed = true;
    }
    if (saved_version < 2) {
        cfg.start_with_windows = true;
        changed = true;
    }
    if (saved_version < 3) {
        for (QString* message : {&cfg.ping_message, &cfg.connected_poll_message}) {
            if (trim_whitespace(*message).toUpper() == QLatin1String("PING")) {
                *message = QStringLiteral("ok");
                changed = true;
            }
        }
        if (cfg.serial_line_ending.toLower() != QLatin1String("none") && both_messages_ok(cfg)) {
            cfg.serial_line_ending = QStringLiteral("none");
            changed = true;
        }
    }
    if (saved_version < 4) {
        cfg.serial_boot_delay_sec = 0.0;
        cfg.serial_connect_delay_sec = 0.0;
        changed = true;
    }
    if (saved_version < 5 && cfg.ping_interval_sec < 1.0) {
        cfg.ping_interval_sec = 1.0;
        changed = true;
    }
    if (saved_version < 6 && cfg.ping_interval_sec <= 1.0) {
        cfg.ping_interval_sec = 2.0;
        changed = true;
    }
    if (saved_version < 7) {
        cfg.check_for_updates = true;
        cfg.skipped_update_version.clear();
        changed = true;
    }
    return changed;
}

// Holds one timing member at the value it can work with; NaN takes the lower limit.
void hold_timing(const char* name, double& field, double held) {
    if (held == field) {
        return;
    }
    qCWarning(lc).noquote() << QStringLiteral("Settings member \"%1\" cannot be %2; using %3")
                                   .arg(QLatin1String(name), QString::number(field), QString::number(held));
    field = held;
}

double within(double value, double low, double high) {
    return std::isnan(value) ? low : std::clamp(value, low, high);
}

// A silence timeout of zero or below would reconnect without end, a poll interval of zero or NaN
// would poll without pause, a delay of days would never connect.
void hold_timings(AppConfig& cfg) {
    hold_timing("ping_interval_sec", cfg.ping_interval_sec, clamp_poll_interval(cfg.ping_interval_sec));
    hold_timing("serial_connect_delay_sec", cfg.serial_connect_delay_sec,
                within(cfg.serial_connect_delay_sec, CONNECT_DELAY_MIN_SEC, CONNECT_DELAY_MAX_SEC));
    hold_timing("silence_timeout_sec", cfg.silence_timeout_sec,
                within(cfg.silence_timeout_sec, SILENCE_TIMEOUT_MIN_SEC, SILENCE_TIMEOUT_MAX_SEC));
}

// Its implicit members can throw only where the JSON document allocates.
struct ParsedFile {  // NOLINT(bugprone-exception-escape)
    Json doc;
    // Profile names that appear more than once; the reader keeps only the last of each.
    QStringList profiles_given_twice;
    long long saved_version = 1;
    QString damage;  // set when the file cannot be used
};

ParsedFile parse_settings_file(const QString& path) {
    ParsedFile parsed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parsed.damage = QStringLiteral("unreadable: %1").arg(file.errorString());
        return parsed;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        parsed.damage = QStringLiteral("unreadable: %1").arg(file.errorString());
        return parsed;
    }
    // Editors such as older Notepad save with a byte-order mark; the settings are readable all the same.
    const qsizetype skip = bytes.startsWith(UTF8_BOM) ? UTF8_BOM.size() : 0;
    try {
        std::string top_member;
        QSet<QString> profile_names;
        const auto note_profile_names = [&](int depth, Json::parse_event_t event, const Json& key) {
            if (event == Json::parse_event_t::key && depth == 1) {
                top_member = key.get<std::string>();
            } else if (event == Json::parse_event_t::key && depth == 2 && top_member == PROFILES_MEMBER) {
                const QString name = QString::fromStdString(key.get<std::string>());
                if (profile_names.contains(name) && !parsed.profiles_given_twice.contains(name)) {
                    parsed.profiles_given_twice << name;
                }
                profile_names.insert(name);
            }
            return true;
        };
        parsed.doc =
            Json::parse(bytes.constData() + skip, bytes.constData() + bytes.size(), note_profile_names);
    } catch (const Json::exception& error) {
        // Any failure of the reader (a syntax error, a number too large for a double) is damage.
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        const QString text = QString::fromUtf8(error.what());
        parsed.damage = QStringLiteral("not JSON: %1").arg(text.mid(text.indexOf(QLatin1String("] ")) + 2));
        return parsed;
    }
    if (!parsed.doc.is_object()) {
        parsed.damage = QStringLiteral("top level is not an object");
        return parsed;
    }
    const std::optional<long long> version = saved_version(parsed.doc);
    if (!version) {
        parsed.damage = QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(VERSION_MEMBER));
        return parsed;
    }
    parsed.saved_version = *version;
    return parsed;
}

// Moves a damaged settings file aside, never deleting it, and starts over from the defaults.
AppConfig replace_damaged_file(const QString& path, ConfigLoadReport& report) {
    const QString base = path + QLatin1String(DAMAGED_INFIX) +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = QStringLiteral("%1-%2").arg(base).arg(n);
    }
    AppConfig cfg;
    if (!QFile::rename(path, target)) {
        // Writing the defaults now would overwrite the only copy of the user's settings.
        qCWarning(lc).noquote() << QStringLiteral(
                                       "The settings file %1 is damaged (%2) and cannot be moved aside; "
                                       "using the default settings without saving them")
                                       .arg(QDir::toNativeSeparators(path), report.damage);
        return cfg;
    }
    sync_directory(QFileInfo(path).absolutePath());
    report.moved_to = target;
    qCWarning(lc).noquote() << QStringLiteral(
                                   "The settings file %1 is damaged (%2); moved it to %3 and using the "
                                   "default settings")
                                   .arg(QDir::toNativeSeparators(path), report.damage,
                                        QDir::toNativeSeparators(target));
    save_config(cfg);
    return cfg;
}

}  // namespace

QString default_data_root() {
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    return join(local.isEmpty() ? fallback_local_app_data() : local, QLatin1String(DATA_DIR_NAME));
}

QString config_path() { return join(default_data_root(), QLatin1String(CONFIG_FILE)); }

QString AppConfig::cycles_dir() const { return join(data_root, QStringLiteral("cycles")); }

QString AppConfig::graphs_dir() const { return join(data_root, QStringLiteral("graphs")); }

QByteArray AppConfig::resolved_line_ending_bytes() const {
    const QString name = serial_line_ending.toLower();
    if (name == QLatin1String("lf")) {
        return QByteArrayLiteral("\n");
    }
    if (name == QLatin1String("crlf")) {
        return QByteArrayLiteral("\r\n");
    }
    if (name == QLatin1String("cr")) {
        return QByteArrayLiteral("\r");
    }
    return {};
}

QByteArray AppConfig::handshake_payload_bytes() const {
    QString message = trim_whitespace(ping_message.isEmpty() ? QStringLiteral("ok") : ping_message);
    if (message.isEmpty()) {
        message = QStringLiteral("ok");
    }
    // Qt writes a character that UTF-8 cannot carry (a lone surrogate) as a question mark.
    return message.toUtf8() + resolved_line_ending_bytes();
}

QString AppConfig::archive_sterilizer_id() const {
    const QString id = trim_whitespace(sterilizer_id);
    return id.isEmpty() ? QSysInfo::machineHostName() + QLatin1Char(':') + com_port : id;
}

bool operator==(const AppConfig& a, const AppConfig& b) {
    const auto tie = [](const AppConfig& c) {
        return std::tie(c.com_port, c.baud_rate, c.ping_message, c.connected_poll_message,
                        c.ping_interval_sec, c.ack_substrings, c.serial_boot_delay_sec,
                        c.serial_connect_delay_sec, c.relaxed_handshake, c.silence_timeout_sec,
                        c.serial_line_ending, c.data_root, c.start_with_windows, c.minimize_to_tray,
                        c.check_for_updates, c.skipped_update_version, c.sterilizer_id, c.archive_url,
                        c.com_port_usb_id, c.cycle_profiles);
    };
    return tie(a) == tie(b);
}

bool operator!=(const AppConfig& a, const AppConfig& b) { return !(a == b); }

QString ConfigLoadReport::status_message() const {
    if (damaged() && moved_to) {
        return QStringLiteral(
                   "The settings file was damaged (%1) and has been moved to %2; the default "
                   "settings are in use.")
            .arg(damage, QDir::toNativeSeparators(*moved_to));
    }
    if (damaged()) {
        return QStringLiteral(
                   "The settings file is damaged (%1) and could not be moved aside; the default "
                   "settings are in use.")
            .arg(damage);
    }
    QStringList sentences;
    if (!defaulted_members.isEmpty()) {
        sentences << QStringLiteral("Settings of the wrong type were reset to their defaults: %1.")
                         .arg(defaulted_members.join(QStringLiteral(", ")));
    }
    for (const QString& refusal : refused_profiles) {
        sentences << refusal + QLatin1Char('.');
    }
    return sentences.join(QLatin1Char(' '));
}

namespace {

// What a read of the settings does with the file: the monitor repairs it, a command that only reads
// leaves it as it is and stops on damage.
enum class FileUse { REPAIR, READ_ONLY };

AppConfig load_settings(ConfigLoadReport& report, FileUse use) {
    report = ConfigLoadReport{};
    const bool repair = use == FileUse::REPAIR;
    const QString path = config_path();
    if (!QFileInfo(path).isFile()) {
        AppConfig cfg;
        if (repair) {
            save_config(cfg);
        }
        return cfg;
    }
    const ParsedFile parsed = parse_settings_file(path);
    if (!parsed.damage.isEmpty()) {
        if (!repair) {
            throw ConfigReadError(
                QStringLiteral("the settings file %1 cannot be read (%2); it is left as it is")
                    .arg(QDir::toNativeSeparators(path), parsed.damage));
        }
        report.damage = parsed.damage;
        return replace_damaged_file(path, report);
    }
    AppConfig cfg;
    visit_fields(cfg, [&](const char* name, auto& field) {
        const auto member = parsed.doc.find(name);
        if (member != parsed.doc.end() && !take(*member, field)) {
            qCWarning(lc).noquote()
                << QStringLiteral("Settings member \"%1\" has the wrong type; using its default").arg(name);
            report.defaulted_members << QString::fromLatin1(name);
        }
    });
    cfg.cycle_profiles = detail::read_profiles(parsed.doc, parsed.profiles_given_twice, report);
    // A relative data root would put the records wherever the program happens to be started from.
    if (!QDir::isAbsolutePath(cfg.data_root)) {
        const QString fallback = AppConfig{}.data_root;
        qCWarning(lc).noquote()
            << QStringLiteral(
                   "Settings member \"data_root\" (\"%1\") is not an absolute path; using "
                   "the default data root %2")
                   .arg(cfg.data_root, fallback);
        cfg.data_root = fallback;
    }
    if ((apply_load_rules(cfg, parsed.saved_version) || parsed.saved_version < CONFIG_VERSION) && repair) {
        save_config(cfg);
    }
    // After the save: the file keeps what the user wrote.
    hold_timings(cfg);
    return cfg;
}

}  // namespace

AppConfig load_config(ConfigLoadReport& report) { return load_settings(report, FileUse::REPAIR); }

AppConfig load_config() {
    ConfigLoadReport report;
    return load_config(report);
}

AppConfig read_config(ConfigLoadReport& report) { return load_settings(report, FileUse::READ_ONLY); }

AppConfig read_config() {
    ConfigLoadReport report;
    return read_config(report);
}

QByteArray serialize_config(const AppConfig& cfg) {
    Json doc = Json::object();
    visit_fields(cfg, [&doc](const char* name, const auto& field) { doc[name] = to_json(field); });
    doc[PROFILES_MEMBER] = detail::profiles_to_json(cfg.cycle_profiles);
    doc[VERSION_MEMBER] = CONFIG_VERSION;
    // Two-blank indent, \u escapes (lower-case hex, surrogate pairs) for everything outside ASCII and
    // shortest round-trip reals that always keep a point or an exponent; the file is Windows text.
    const std::string text = doc.dump(2, ' ', true, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text).replace("\n", "\r\n");
}

void save_config(const AppConfig& cfg) { write_file_atomically(config_path(), serialize_config(cfg)); }

}  // namespace orvidane
