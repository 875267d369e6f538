#include "app/terminal.h"

namespace orvidane {

// A POSIX process writes bytes: the terminal it was started from takes the UTF-8 as it is.
void ensure_terminal() {}

void use_utf8_output() {}

}  // namespace orvidane
