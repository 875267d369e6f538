#include "base/os_error.h"
#include "settings/windows_startup.h"

#include <windows.h>

#include <string>

namespace orvidane {

namespace {

const wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// "[WinError 5] Access is denied" style text for a Win32 error code.
std::string _system_error_text(LSTATUS code) {
    return QStringLiteral("[WinError %1] %2")
        .arg(code)
        .arg(os_error_text(static_cast<unsigned long>(code)))
        .toStdString();
}

}  // namespace

QString _quote_startup_argument(const QString& path) {
    // Windows paths cannot contain double quotes, so plain quoting is unambiguous.
    return QLatin1Char('"') + path + QLatin1Char('"');
}

void _write_autostart_entry(const QString& command) {
    // The Run key belongs to Windows: it is opened, never created.
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ | KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) {
        throw AutostartError(_system_error_text(status));
    }
    const std::wstring name = APP_KEY_NAME.toStdWString();
    const std::wstring data = command.toStdWString();
    // REG_SZ data is counted in bytes and includes the terminating NUL.
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        throw AutostartError(_system_error_text(status));
    }
}

void _remove_autostart_entry() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring name = APP_KEY_NAME.toStdWString();
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

}  // namespace orvidane
