#include "check.h"

#include <windows.h>

using namespace orvidane;

namespace {

// The test's own process ignores the Ctrl+C that it sends to its console.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// Waits up to 30 s for a child to end (killing it if it does not) and closes its handles; true when
// it ended by itself with exit code 0, else `exit_code` tells what it gave.
bool ended_cleanly(const PROCESS_INFORMATION& process, DWORD& exit_code) {
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended && exit_code == 0;
}

}  // namespace

WIN_TEST(ctrl_c_becomes_a_stop_request) {
    // Console events need a console. Wine gives a program started from a pipe a console handle
    // that takes no events; a console of our own, which the child then shares, does.
    if (GetConsoleWindow() == nullptr) {
        FreeConsole();
        AllocConsole();
    }
    // The child shares our console. Wine sends no Ctrl+Break to a process group (error 6), so the
    // event is Ctrl+C to every process of the console, this one included.
    const wchar_t* ready_name = L"orvidane-wintest-stop-ready";
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name);
    std::wstring line = L"\"" + wintest::own_path() + L"\" --child stop-requests orvidane-wintest-stop-ready";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    CHECK(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process));
    const bool started = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
    const bool sent = started && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD send_error = GetLastError();
    DWORD exit_code = 1;
    const bool clean = ended_cleanly(process, exit_code);
    CloseHandle(ready);
    SetConsoleCtrlHandler(ignore_console_event, FALSE);
    CHECK(started);
    CHECK_THAT(sent, "GenerateConsoleCtrlEvent failed: " << send_error);
    // 0: the handler ran and the process went on to end by itself (not killed by the event).
    CHECK_THAT(clean, "exit code " << exit_code);
}

WIN_TEST(a_run_without_a_console_gets_one_once) {
    // Detached: no console at all, as a program started from the desktop.
    std::wstring line = L"\"" + wintest::own_path() + L"\" --child console";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    CHECK(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                         &startup, &process));
    DWORD exit_code = 1;
    CHECK_THAT(ended_cleanly(process, exit_code), "exit code " << exit_code);
}
