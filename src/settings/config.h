#pragma once

#include "settings/cycle_profile.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace orvidane {

// Settings file schema version, written as the member "config_version".
constexpr int CONFIG_VERSION = 7;

// The range of the timing settings that can work, as the settings dialog offers it; a loaded value
// outside is held at the nearest limit. `ping_interval_sec` is held by clamp_poll_interval.
constexpr double SILENCE_TIMEOUT_MIN_SEC = 3.0;
constexpr double SILENCE_TIMEOUT_MAX_SEC = 3600.0;
constexpr double CONNECT_DELAY_MIN_SEC = 0.0;
constexpr double CONNECT_DELAY_MAX_SEC = 60.0;

// The folder Orvidane under the user's local application-data directory. The settings file always
// lives here, whatever `data_root` says.
QString default_data_root();

// config.json in the default data root.
QString config_path();

// Platform part: the serial port used until the user picks one.
QString default_com_port();

// Platform part: the local application-data directory used when LOCALAPPDATA is not set.
QString fallback_local_app_data();

// All user settings. Member order is the order of the members in the settings file.
struct AppConfig {
    QString com_port = default_com_port();
    int baud_rate = 9600;
    QString ping_message = QStringLiteral("ok");
    QString connected_poll_message = QStringLiteral("ok");
    double ping_interval_sec = 2.0;
    QStringList ack_substrings = {QStringLiteral("PONG"), QStringLiteral("ACK"), QStringLiteral("OK"),
                                  QStringLiteral("READY")};
    double serial_boot_delay_sec = 0.0;
    double serial_connect_delay_sec = 0.0;
    bool relaxed_handshake = true;
    double silence_timeout_sec = 120.0;
    QString serial_line_ending = QStringLiteral("none");
    QString data_root = default_data_root();
    bool start_with_windows = true;
    bool minimize_to_tray = true;
    bool check_for_updates = true;
    QString skipped_update_version;
    // This sterilizer's name in the department archive; empty for the default (see
    // archive_sterilizer_id). It must stay the same for the life of the records.
    QString sterilizer_id;
    // The archive's PostgreSQL connection address; empty for no archive. Never a password: those
    // stay in the PostgreSQL password file or a client certificate.
    QString archive_url;
    // The USB adapter that answered on com_port, "vvvv:pppp[:serial number]" (hexadecimal vendor
    // and product ids), remembered when it first answers so that the port is found again when the
    // system gives it another name; empty until then and whenever com_port is changed. Files without
    // it load as before.
    QString com_port_usb_id;
    // The limits each cycle name must meet, in the file's order; a name without one is not checked.
    CycleProfiles cycle_profiles;

    // data_root joined with "cycles" / "graphs", computed on each call.
    QString cycles_dir() const;
    QString graphs_dir() const;

    // The bytes named by serial_line_ending ("lf", "crlf", "cr", "none", any letter case); other
    // names give none.
    QByteArray resolved_line_ending_bytes() const;

    // The poll written to the MCU before each expected line: the trimmed ping message ("ok" when
    // empty) as UTF-8, then the line-ending bytes.
    QByteArray handshake_payload_bytes() const;

    // The trimmed sterilizer_id, or when that is empty the host name and the serial port
    // ("host:port").
    QString archive_sterilizer_id() const;
};

bool operator==(const AppConfig& a, const AppConfig& b);
bool operator!=(const AppConfig& a, const AppConfig& b);

// What a load had to repair, so the first status message can tell the user.
struct ConfigLoadReport {
    // Why the settings file counted as damaged; empty when it did not.
    QString damage;
    // Where the damaged file was moved; absent when it was not damaged or could not be moved.
    std::optional<QString> moved_to;
    // Members whose value had the wrong type and were replaced by their defaults.
    QStringList defaulted_members;
    // Cycle profiles that were not taken, one sentence each naming the profile and why.
    QStringList refused_profiles;
    // The same sentences by the name of the profile, for a check of a cycle of that name.
    QMap<QString, QString> refused_profile_names;

    bool damaged() const { return !damage.isEmpty(); }
    // A sentence for the user, empty when the load had nothing to say.
    QString status_message() const;
};

// Reads config.json afresh, creating it on first use and bringing older files up to the current
// schema. A damaged file is moved aside (never deleted) and replaced by the defaults. Timing
// settings that cannot work are held within their limits in the record, with a WARNING naming the
// member; that alone does not rewrite the file. Throws
// FileSystemError when the settings file has to be written and cannot be.
AppConfig load_config(ConfigLoadReport& report);
AppConfig load_config();

// A settings file that a command which only reads cannot use; the text names the file and why.
class ConfigReadError : public std::runtime_error {
public:
    explicit ConfigReadError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// As load_config, but never writes or moves the settings file, for commands that only read: no
// file gives the defaults, an older one is brought up to date in memory only, and a damaged one
// throws ConfigReadError.
AppConfig read_config(ConfigLoadReport& report);
AppConfig read_config();

// Writes the settings file atomically. Throws FileSystemError.
void save_config(const AppConfig& cfg);

// The exact bytes of the settings file for `cfg`.
QByteArray serialize_config(const AppConfig& cfg);

}  // namespace orvidane
