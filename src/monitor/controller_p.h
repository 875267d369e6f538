#pragma once

// Test access to the controller's inner steps: a device line as the link delivers it, and whether a
// report is still being built.

#include "monitor/controller.h"
#include "monitor/cycle_recorder.h"

namespace orvidane {

struct AppControllerProbe {
    static void line(AppController& controller, const DeviceLine& line) { controller.on_line(line); }
    static bool report_pending(const AppController& controller) {
        return controller.recorder_->report_pending();
    }
};

}  // namespace orvidane
