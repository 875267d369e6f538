/*
 * Runs the real installer and uninstaller silently and looks at what they leave in the user's
 * folders and registry. The one test goes through a whole life cycle: install, use, uninstall,
 * clean up. Between the two runs it adds a log-in entry, which must go, and a foreign file, which
 * must stay.
 */
#include "check.h"
#include "settings/windows_startup_win32.h"

#include <windows.h>

#include <shlobj.h>

using namespace orvidane;

namespace {

std::wstring known_folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    CHECK(SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)));
    return path;
}

// True for a directory as well as for a file.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool uninstall_entry_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvidane",
                      0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

WIN_TEST(installer_installs_per_user_and_uninstalls_only_its_own_files) {
    const std::wstring installer = wintest::environment(L"ORVIDANE_WINE_INSTALLER");
    CHECK_THAT(!installer.empty(), "ORVIDANE_WINE_INSTALLER is not set");
    const std::wstring dir = known_folder(CSIDL_LOCAL_APPDATA) + L"\\Programs\\Orvidane\\";
    const std::wstring menu = known_folder(CSIDL_PROGRAMS) + L"\\Orvidane\\";

    const wintest::ProgramResult installed = wintest::run_program(L"\"" + installer + L"\" /S");
    CHECK_THAT(installed.exit_code == 0,
               "installer exit code " << installed.exit_code << ": " << installed.output);
    for (const wchar_t* file : {L"orvidane.exe", L"VERSION", L"Uninstall.exe"}) {
        CHECK(exists(dir + file));
    }
    CHECK(exists(menu + L"Orvidane.lnk"));
    CHECK(uninstall_entry_exists());

    // The program registered itself at log-in, and the user left a file of their own beside it.
    HKEY run = nullptr;
    // Opens the key or creates it when missing, so that it is there before the value is written.
    RegCreateKeyExW(HKEY_CURRENT_USER, win32::RUN_KEY, 0, nullptr, 0, KEY_READ, nullptr, &run, nullptr);
    RegCloseKey(run);
    win32::write_run_value(L"Orvidane", L"\"" + dir + L"orvidane.exe\"");
    const HANDLE own =
        CreateFileW((dir + L"notes.csv").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(own);

    // _?= runs the uninstaller in place, so that it has finished when it returns.
    const wintest::ProgramResult removed =
        wintest::run_program(L"\"" + dir + L"Uninstall.exe\" /S _?=" + dir.substr(0, dir.size() - 1));
    CHECK_THAT(removed.exit_code == 0, "uninstaller exit code " << removed.exit_code);
    CHECK(!exists(dir + L"orvidane.exe") && !exists(dir + L"VERSION"));
    CHECK(!exists(menu + L"Orvidane.lnk"));
    CHECK(!uninstall_entry_exists());
    CHECK(!win32::read_run_value(L"Orvidane"));
    CHECK(exists(dir + L"notes.csv"));
    // Run in place, the uninstaller does not delete itself, so the test does. The order matters,
    // as RemoveDirectoryW takes only an empty folder.
    DeleteFileW((dir + L"notes.csv").c_str());
    DeleteFileW((dir + L"Uninstall.exe").c_str());
    RemoveDirectoryW(dir.c_str());
}
