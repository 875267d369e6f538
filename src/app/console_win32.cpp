/*
 * Gives a process without a console one of its own and points the C, C++ and Win32 output at it.
 */
#include "app/console_win32.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace orvidane::win32 {

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    // GetConsoleMode() fails for pipes and files, which tells a redirected handle from a console.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

bool ensure_console() {
    if (is_console(GetStdHandle(STD_OUTPUT_HANDLE)) || GetConsoleWindow() != nullptr) {
        return false;
    }
    if (!AllocConsole()) {
        return false;
    }
    // The console shows UTF-8 as text; what it cannot show becomes its replacement character.
    SetConsoleOutputCP(CP_UTF8);
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
    // freopen_s() rebinds only the C streams, so the Win32 standard handles get a console handle
    // of their own, left open for the process.
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (output != INVALID_HANDLE_VALUE) {
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, output);
    }
    // Error flags from earlier failed writes would keep the streams silent.
    std::cout.clear();
    std::cerr.clear();
    return true;
}

}  // namespace orvidane::win32
