#pragma once

namespace orvidane {

// Qt 5 follows the screen's scaling (Windows at 150 % or 200 %, QT_SCALE_FACTOR) only when told so
// before the application object is made: scaling on, sharp pixmaps, and the exact factor instead of
// a rounded one, so that 150 % is not drawn at 200 %. Call first thing in main.
void set_high_dpi_attributes();

}  // namespace orvidane
