#include "app/stop_requests_win32.h"

#include <windows.h>

#include <mutex>

namespace orvidane::win32 {

namespace {

// How long Windows lets a closing console's process run once the handler returns is up to Windows
// (it ends the process then, or after about 5 s); waiting here gives the shutdown that time.
constexpr DWORD CLOSE_GRACE_MS = 5000;

std::mutex handler_lock;
std::function<void()> stop_callback;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            {
                std::lock_guard<std::mutex> guard(handler_lock);
                if (!stop_callback) {
                    return FALSE;
                }
                stop_callback();
            }
            if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
                Sleep(CLOSE_GRACE_MS);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void install_stop_handler(std::function<void()> on_stop) {
    {
        std::lock_guard<std::mutex> guard(handler_lock);
        stop_callback = std::move(on_stop);
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void remove_stop_handler() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard<std::mutex> guard(handler_lock);
    stop_callback = nullptr;
}

}  // namespace orvidane::win32
