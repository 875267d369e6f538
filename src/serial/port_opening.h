#pragma once

#include "serial/serial_port_io.h"

#include <QString>

#include <memory>

namespace orvidane {

// Opens the board's port: the given speed, 8 data bits, no parity, 1 stop bit, reads that return at
// once, writes that wait for the driver until the caller's deadline, no flow control of any kind,
// DTR and RTS asserted. Throws SerialPortError with the system's reason.
std::shared_ptr<SerialPortIo> open_port(const QString& port, int baud,
                                        const SerialPortFactory& factory = make_serial_port_io);

}  // namespace orvidane
