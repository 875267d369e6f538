/*
 * Passes on win32::error_text, including its "error {code}" fallback, as a QString.
 */
#include "base/os_error.h"
#include "base/os_error_win32.h"

namespace orvidane {

QString os_error_text(unsigned long code) { return QString::fromStdString(win32::error_text(code)); }

}  // namespace orvidane
