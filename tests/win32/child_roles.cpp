#include "child_roles.h"

#include "app/console_win32.h"
#include "app/stop_requests_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace orvidane::wintest {

namespace {

// Installs the stop handler, sets the event named argv[0] once it is in place, and ends with 0 when
// a stop request reached the callback within 20 s (3 otherwise).
int stop_requests_role(int argc, char** argv) {
    if (argc < 1) {
        return 2;
    }
    const HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    win32::install_stop_handler([stopped] { SetEvent(stopped); });
    const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[0]);
    if (ready == nullptr) {
        return 2;
    }
    SetEvent(ready);
    const bool reached = WaitForSingleObject(stopped, 20000) == WAIT_OBJECT_0;
    win32::remove_stop_handler();
    return reached ? 0 : 3;
}

// Started without a console: makes one, and finds it the second time. (What is written to it cannot
// be checked under Wine: without a display, its console takes no output, error 6.)
int console_role() {
    if (!win32::ensure_console()) {
        return 3;
    }
    return win32::ensure_console() ? 4 : 0;
}

}  // namespace

int run_child_role(const char* role, int argc, char** argv) {
    if (std::strcmp(role, "stop-requests") == 0) {
        return stop_requests_role(argc, argv);
    }
    if (std::strcmp(role, "console") == 0) {
        return console_role();
    }
    std::fprintf(stderr, "unknown child role %s\n", role);
    return 2;
}

}  // namespace orvidane::wintest
