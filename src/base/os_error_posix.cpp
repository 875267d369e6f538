/*
 * Converts the C library's message for an errno value from the local encoding.
 */
#include "base/os_error.h"

#include <cstring>

namespace orvidane {

QString os_error_text(unsigned long code) {
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(code)));
}

}  // namespace orvidane
