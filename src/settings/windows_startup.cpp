/*
 * Turns the autostart setting into a written or removed autostart entry. apply_autostart picks the
 * action, and registering builds the command from the running build's kind and paths before
 * writing it.
 */
#include "settings/windows_startup.h"

#include "settings/app_paths.h"

#include <QDir>

namespace orvidane {

QString startup_command(bool frozen, const QString& executable, const QString& main_script_path) {
    // There is no interpreter: a development run is started by the program it names.
    const QString program = frozen ? executable : main_script_path;
    // cleanPath works with forward slashes, so separators are converted after it; quoting comes
    // last, on the finished path.
    return quote_startup_argument(QDir::toNativeSeparators(QDir::cleanPath(program)));
}

QString startup_command(const QString& main_script_path) {
    return startup_command(is_installed_build(), application_executable(), main_script_path);
}

void register_startup(const QString& main_script_path) {
    write_autostart_entry(startup_command(main_script_path));
}

void unregister_startup() { remove_autostart_entry(); }

void apply_autostart(bool enabled, const QString& main_script_path) {
    if (enabled) {
        register_startup(main_script_path);
    } else {
        unregister_startup();
    }
}

}  // namespace orvidane
