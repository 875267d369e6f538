#include "base/os_error_win32.h"
#include "settings/windows_startup.h"
#include "settings/windows_startup_win32.h"

namespace orvidane {

QString quote_startup_argument(const QString& path) {
    // Windows paths cannot contain double quotes, so plain quoting is unambiguous.
    return QLatin1Char('"') + path + QLatin1Char('"');
}

void write_autostart_entry(const QString& command) {
    try {
        win32::write_run_value(APP_KEY_NAME.toStdWString(), command.toStdWString());
    } catch (const win32::Error& error) {
        // "[WinError 2] The system cannot find the file specified" style text.
        throw AutostartError(QStringLiteral("[WinError %1] %2")
                                 .arg(error.code())
                                 .arg(QString::fromStdString(error.what()))
                                 .toStdString());
    }
}

void remove_autostart_entry() { win32::remove_run_value(APP_KEY_NAME.toStdWString()); }

}  // namespace orvidane
