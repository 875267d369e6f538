/*
 * Checks the registry start-up value and the executable path against a live registry and file
 * system. Each registry test first puts the Run key into the state it needs, one by deleting it
 * and the other by creating it, so neither depends on which runs first. The written value is read
 * back through our own reader and through reg.exe, so a mistake shared by our writer and reader
 * would still show.
 */
#include "base/os_error_win32.h"
#include "base/utf16_win32.h"
#include "check.h"
#include "settings/app_paths_win32.h"
#include "settings/windows_startup_win32.h"

#include <windows.h>

using namespace orvidane;

namespace {

const std::wstring NAME = L"Orvidane";
const std::wstring COMMAND = L"\"C:\\Program Files\\Orvidane\\Orvidane.exe\"";

// Asks Wine's own reg.exe, not our code, what the Run key holds.
wintest::ProgramResult reg_query() {
    // Only the key path is quoted, so NAME must stay free of spaces.
    return wintest::run_program(std::wstring(L"reg.exe query \"HKEY_CURRENT_USER\\") + win32::RUN_KEY +
                                L"\" /v " + NAME);
}

bool run_key_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

WIN_TEST(run_key_is_never_created) {
    // RegDeleteKeyW refuses a key that has subkeys, so the tree is cleared first. Both results are
    // ignored, since the key may be absent already; the check below decides.
    RegDeleteTreeW(HKEY_CURRENT_USER, win32::RUN_KEY);
    RegDeleteKeyW(HKEY_CURRENT_USER, win32::RUN_KEY);
    CHECK(!run_key_exists());
    try {
        win32::write_run_value(NAME, COMMAND);
        CHECK_THAT(false, "registering without a Run key succeeded");
    } catch (const win32::Error& error) {
        CHECK_THAT(error.code() == ERROR_FILE_NOT_FOUND, "code " << error.code() << ": " << error.what());
    }
    CHECK(!run_key_exists());
    CHECK(reg_query().exit_code != 0);
    // Removing from a missing key reports nothing.
    win32::remove_run_value(NAME);
    CHECK(!win32::read_run_value(NAME));
}

WIN_TEST(run_value_is_written_replaced_and_removed) {
    HKEY key = nullptr;
    CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, win32::RUN_KEY, 0, nullptr, 0, KEY_READ, nullptr, &key,
                          nullptr) == ERROR_SUCCESS);
    RegCloseKey(key);

    win32::write_run_value(NAME, L"\"C:\\old place\\Orvidane.exe\"");
    win32::write_run_value(NAME, COMMAND);
    CHECK(win32::read_run_value(NAME) == COMMAND);
    const wintest::ProgramResult listed = reg_query();
    // Neither REG_EXPAND_SZ nor REG_MULTI_SZ contains the text REG_SZ, so finding it means a plain
    // string value.
    CHECK_THAT(listed.exit_code == 0 && listed.output.find("REG_SZ") != std::string::npos &&
                   listed.output.find(win32::to_utf8(COMMAND)) != std::string::npos,
               listed.output);

    win32::remove_run_value(NAME);
    CHECK(!win32::read_run_value(NAME));
    CHECK(reg_query().exit_code != 0);
    CHECK(run_key_exists());
    win32::remove_run_value(NAME);
}

WIN_TEST(executable_path_names_this_program) {
    const std::wstring path = win32::current_executable_path();
    CHECK_THAT(path.size() > 3 && path[1] == L':' && path[2] == L'\\', win32::to_utf8(path));
    const std::wstring tail = L"\\win32_tests.exe";
    // The size is tested first because the subtraction is unsigned and would wrap for a shorter
    // path.
    CHECK(path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0);
    CHECK(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
}
