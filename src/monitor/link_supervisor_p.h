#pragma once

// Test access to one tick of the silence watchdog, without waiting for its timer.

#include "monitor/link_supervisor.h"

namespace orvidane {

struct LinkSupervisorProbe {
    static void watchdog_tick(LinkSupervisor& link) { link.on_watchdog(); }
};

}  // namespace orvidane
