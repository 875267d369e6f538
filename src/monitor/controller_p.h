#pragma once

// Test access to the controller's inner steps: a device line as the link delivers it, and one tick
// of the silence watchdog.

#include "monitor/controller.h"
#include "monitor/link_supervisor_p.h"

namespace orvidane {

struct AppControllerProbe {
    static void line(AppController& controller, const DeviceLine& line) { controller.on_line(line); }
    static void watchdog_tick(AppController& controller) {
        LinkSupervisorProbe::watchdog_tick(*controller.link_);
    }
};

}  // namespace orvidane
