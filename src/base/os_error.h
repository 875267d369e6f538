#pragma once

#include <QString>

namespace orvidane {

// The operating system's text for an error code (errno on POSIX, GetLastError and LSTATUS codes on
// Windows), without a closing full stop so that it reads well inside a sentence.
QString os_error_text(unsigned long code);

}  // namespace orvidane
