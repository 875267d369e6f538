/*
 * Gets a port from the factory and returns it once open() has succeeded.
 */
#include "serial/port_opening.h"

namespace orvidane {

std::shared_ptr<SerialPortIo> open_port(const QString& port, int baud, const SerialPortFactory& factory) {
    std::shared_ptr<SerialPortIo> ser = factory();
    ser->open(port, baud);
    return ser;
}

}  // namespace orvidane
