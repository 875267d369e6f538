/*
 * Keeps named string values under the current user's Run key, whose commands Windows starts at
 * log-in. Writing, removing and reading each open the key through a local RunKey, so the handle is
 * closed on return or throw alike and no state is shared between calls.
 */
#include "settings/windows_startup_win32.h"

#include "base/os_error_win32.h"

#include <windows.h>

#include <vector>

namespace orvidane::win32 {

// The header's extern declaration gives this const external linkage; without it the definition
// would be private to this source file.
const wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

namespace {

// An open registry key, closed with the object.
class RunKey {
public:
    explicit RunKey(REGSAM access) : status_(RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &key_)) {}
    ~RunKey() {
        if (status_ == ERROR_SUCCESS) {
            RegCloseKey(key_);
        }
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

private:
    // Declared before status_ because members are initialised in this order: opening the key fills
    // key_, and a later nullptr would overwrite the handle.
    HKEY key_ = nullptr;
    LSTATUS status_;
};

}  // namespace

void write_run_value(const std::wstring& name, const std::wstring& command) {
    RunKey key(KEY_READ | KEY_WRITE);
    if (key.status() != ERROR_SUCCESS) {
        throw Error(static_cast<unsigned long>(key.status()));
    }
    // REG_SZ data is counted in bytes and includes the terminating NUL.
    const LSTATUS status =
        RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        throw Error(static_cast<unsigned long>(status));
    }
}

void remove_run_value(const std::wstring& name) {
    RunKey key(KEY_READ | KEY_WRITE);
    if (key.status() == ERROR_SUCCESS) {
        RegDeleteValueW(key.get(), name.c_str());
    }
}

std::optional<std::wstring> read_run_value(const std::wstring& name) {
    RunKey key(KEY_READ);
    DWORD type = 0;
    DWORD size = 0;
    if (key.status() != ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    // The size is in bytes. One extra zeroed element ends the text even when the NUL was not
    // stored: 4 bytes holding two characters give 3 elements, the last one zero.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The stored data may or may not end with its NUL.
    return std::wstring(data.data());
}

}  // namespace orvidane::win32
