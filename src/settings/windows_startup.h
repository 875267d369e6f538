#pragma once

#include <QString>

#include <stdexcept>

namespace orvidane {

// Name of the autostart entry (the Run value on Windows).
inline const QString APP_KEY_NAME = QStringLiteral("Orvidane");

// The autostart entry could not be written; what() is the operating system's text.
class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command that starts the program at log-in: the normalised program path between double quotes.
// An installed build always names its own executable; a development run names `main_script_path`.
QString startup_command(const QString& main_script_path);

// Writes the autostart entry. Throws AutostartError.
void register_startup(const QString& main_script_path);

// Removes the autostart entry; never fails.
void unregister_startup();

// register_startup when `enabled`, otherwise unregister_startup.
void apply_autostart(bool enabled, const QString& main_script_path);

// startup_command for a given run mode.
QString startup_command(bool frozen, const QString& executable, const QString& main_script_path);

// Platform part: `path` quoted as the one argument of the command.
QString quote_startup_argument(const QString& path);

// Platform part: writes the entry that runs `command` at log-in. Throws AutostartError.
void write_autostart_entry(const QString& command);

// Platform part: removes the entry, ignoring every error.
void remove_autostart_entry();

}  // namespace orvidane
