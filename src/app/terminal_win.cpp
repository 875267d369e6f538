#include "app/terminal.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace orvidane {

void ensure_terminal() {
    if (_isatty(_fileno(stdout)) != 0 || GetConsoleWindow() != nullptr) {
        return;
    }
    if (!AllocConsole()) {
        return;
    }
    FILE* stream = nullptr;
    freopen_s(&stream, "CONOUT$", "w", stdout);
    freopen_s(&stream, "CONOUT$", "w", stderr);
    SetConsoleOutputCP(CP_UTF8);
}

void use_utf8_output() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace orvidane
