#include "device/eto_serial_format.h"
#include "device/eto_serial_format_p.h"

namespace orvidane {

std::tm detail::local_calendar_time(std::time_t seconds) {
    std::tm local{};
    localtime_s(&local, &seconds);  // the Microsoft form: result first
    return local;
}

}  // namespace orvidane
