#pragma once

namespace orvidane {

// A development run's console: when standard output is no terminal and the process has no console
// window, one is created and standard output and error are sent to it. Only Windows starts programs
// without one; elsewhere the run writes to the terminal it was started from. Failures are ignored.
void ensure_terminal();

// Switches standard output to UTF-8 where the stream allows it; a failure is ignored.
void use_utf8_output();

}  // namespace orvidane
