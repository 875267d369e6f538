#pragma once

#include "monitor/controller.h"

#include <QColor>
#include <QIcon>

namespace orvidane {

// The colour of the program's icon: red while an alarm stands, else grey when not connected, green
// when connected and idle, blue while a cycle runs.
QColor status_colour(MachineState state, bool alarmed);

// A round badge of that colour, for the tray.
QIcon status_icon(MachineState state, bool alarmed);

}  // namespace orvidane
