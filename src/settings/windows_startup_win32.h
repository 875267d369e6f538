#pragma once

#include <optional>
#include <string>

namespace orvidane::win32 {

// HKEY_CURRENT_USER's Run key, relative to the hive.
extern const wchar_t RUN_KEY[];

// Sets the REG_SZ value `name` under the Run key to `command`. The key belongs to Windows: it is
// opened, never created, so a missing key fails. Throws Error with the registry's status code.
void write_run_value(const std::wstring& name, const std::wstring& command);

// Deletes the value; every failure (no key, no value, no access) is ignored.
void remove_run_value(const std::wstring& name);

// The value's text when it exists as REG_SZ; nothing otherwise.
std::optional<std::wstring> read_run_value(const std::wstring& name);

}  // namespace orvidane::win32
