#include "app/console_win32.h"
#include "app/terminal.h"

#include <windows.h>

namespace orvidane {

void ensure_terminal() { win32::ensure_console(); }

void use_utf8_output() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace orvidane
