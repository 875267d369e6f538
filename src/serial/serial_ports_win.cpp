/*
 * Converts the port entries of the Win32 layer into ComPortInfo values with Qt strings, keeping
 * their order.
 */
#include "serial/serial_ports.h"
#include "serial/serial_ports_win32.h"

namespace orvidane {

QList<ComPortInfo> list_com_ports() {
    QList<ComPortInfo> ports;
    for (const win32::ComPortEntry& entry : win32::list_com_ports()) {
        ComPortInfo port{QString::fromStdWString(entry.name),
                         QString::fromStdString(entry.description).trimmed(), std::nullopt};
        // Ports known only from the registry's device map arrive with an empty description, so
        // this is a regular case.
        if (port.description.isEmpty()) {
            port.description = QStringLiteral("Serial port");
        }
        if (entry.usb) {
            port.usb = UsbIdentity{entry.usb->vendor_id, entry.usb->product_id,
                                   QString::fromStdString(entry.usb->serial_number)};
        }
        ports.append(port);
    }
    return ports;
}

}  // namespace orvidane
