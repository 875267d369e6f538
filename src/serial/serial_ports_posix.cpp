#include "serial/serial_ports.h"

#include <QSerialPortInfo>

namespace orvidane {

// Qt SerialPort reads udev's view of the ports; a port is opened by its device path.
QList<ComPortInfo> list_com_ports() {
    QList<ComPortInfo> ports;
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : available) {
        const QString device = info.systemLocation().trimmed();
        if (device.isEmpty()) {
            continue;
        }
        ComPortInfo port{device, info.description().trimmed(), std::nullopt};
        if (port.description.isEmpty()) {
            port.description = QStringLiteral("Serial port");
        }
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.usb =
                UsbIdentity{info.vendorIdentifier(), info.productIdentifier(), info.serialNumber().trimmed()};
        }
        ports.append(port);
    }
    return ports;
}

}  // namespace orvidane
