#include "serial/serial_ports.h"

#include "serial/serial_port_io.h"

#include <QSerialPortInfo>

namespace orvidane {
namespace {

// Words that mark a USB serial adapter, checked against "{device} {description}" upper-cased.
const char* const PREFERRED_KEYWORDS[] = {"USB", "CH340", "CP210", "FTDI", "ARDUINO", "SERIAL"};

bool is_preferred(const ComPortInfo& port) {
    const QString text = (port.device + QLatin1Char(' ') + port.description).toUpper();
    for (const char* keyword : PREFERRED_KEYWORDS) {
        if (text.contains(QLatin1String(keyword))) {
            return true;
        }
    }
    return false;
}

}  // namespace

QList<ComPortInfo> list_com_ports() {
    QList<ComPortInfo> ports;
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : available) {
        const QString device = serial_port_device_name(info).trimmed();
        if (device.isEmpty()) {
            continue;
        }
        QString description = info.description().trimmed();
        if (description.isEmpty()) {
            description = QStringLiteral("Serial port");
        }
        ports.append({device, description});
    }
    return ports;
}

QString format_port_label(const ComPortInfo& info) {
    return QStringLiteral("%1 \u2014 %2").arg(info.device, info.description);
}

std::pair<QString, std::optional<QString>> resolve_com_port(const QString& configured) {
    return detail::choose_com_port(configured, list_com_ports());
}

std::pair<QString, std::optional<QString>> detail::choose_com_port(const QString& configured,
                                                                   const QList<ComPortInfo>& ports) {
    QString name = configured.trimmed();
    if (name.isEmpty()) {
        name = default_serial_port_name();
    }
    for (const ComPortInfo& port : ports) {
        if (port.device == name) {
            return {name, std::nullopt};
        }
    }
    // A stable name (a by-id link, a simulator's link) is never replaced by a guess.
    if (serial_port_device_exists(name)) {
        return {name, std::nullopt};
    }
    if (ports.isEmpty()) {
        return {name, QStringLiteral("Port %1 not found and no COM ports are available.").arg(name)};
    }
    ComPortInfo chosen = ports.first();
    for (const ComPortInfo& port : ports) {
        if (is_preferred(port)) {
            chosen = port;
            break;
        }
    }
    return {chosen.device, QStringLiteral("Configured port %1 is missing; using %2 (%3).")
                               .arg(name, chosen.device, chosen.description)};
}

}  // namespace orvidane
