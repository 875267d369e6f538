#include "app/stop_requests.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace orvidane {

namespace {

std::atomic<StopRequests*> _instance{nullptr};

// Runs on a thread of its own that Windows starts for the event; the work is handed to the event loop.
BOOL WINAPI _on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            StopRequests* target = _instance.load();
            if (target == nullptr) {
                return FALSE;
            }
            QMetaObject::invokeMethod(
                target, [target] { emit target->requested(); }, Qt::QueuedConnection);
            if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
                // Windows ends the process once this returns (or after 5 s); give the shutdown that time.
                Sleep(5000);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

StopRequests::StopRequests(QObject* parent) : QObject(parent) {
    _instance = this;
    SetConsoleCtrlHandler(_on_console_event, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(_on_console_event, FALSE);
    _instance = nullptr;
}

}  // namespace orvidane
