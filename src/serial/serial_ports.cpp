/*
 * Decides which serial port to open and turns USB identities and ports into text. choose_port()
 * works on the list it is given: it tries the configured name in that list, then as a device, then
 * the remembered USB adapter, and returns as soon as one step settles the matter, with a note that
 * says why. Nothing here opens a port or keeps state between calls.
 */
#include "serial/serial_ports.h"

#include "serial/serial_port_io.h"

namespace orvidane {
namespace {

// Zero padding gives the four digits that parse_usb_identity() insists on: 0x403 becomes "0403".
QString hex4(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

QString origin_text(PortOrigin origin) {
    return origin == PortOrigin::SETTINGS ? QStringLiteral("as set in the settings")
                                          : QStringLiteral("as given on the command line");
}

}  // namespace

QString format_usb_identity(const UsbIdentity& usb) {
    const QString ids = QStringLiteral("USB %1:%2").arg(hex4(usb.vendor_id), hex4(usb.product_id));
    return usb.serial_number.isEmpty() ? ids + QStringLiteral(" without serial number")
                                       : ids + QStringLiteral(" serial ") + usb.serial_number;
}

QString usb_identity_text(const UsbIdentity& usb) {
    const QString ids = hex4(usb.vendor_id) + QLatin1Char(':') + hex4(usb.product_id);
    return usb.serial_number.isEmpty() ? ids : ids + QLatin1Char(':') + usb.serial_number;
}

std::optional<UsbIdentity> parse_usb_identity(const QString& text) {
    // The serial number is the rest of the text: it may hold a colon itself.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2) {
        return std::nullopt;
    }
    const auto id = [](const QString& part, quint16& value) {
        bool ok = false;
        value = part.toUShort(&ok, 16);
        // The length is checked as well because toUShort() alone would also take a short "403".
        return ok && part.size() == 4;
    };
    UsbIdentity usb;
    if (!id(parts[0], usb.vendor_id) || !id(parts[1], usb.product_id)) {
        return std::nullopt;
    }
    // Runs from the third part to the end, colons included: "0403:6001:A:B" gives "A:B", and
    // "0403:6001" gives an empty serial number.
    usb.serial_number = text.section(QLatin1Char(':'), 2);
    return usb;
}

QString format_port_label(const ComPortInfo& info) {
    return QStringLiteral("%1 \u2014 %2").arg(info.device, info.description);
}

PortChoice choose_port(const QString& configured, PortOrigin origin,
                       const std::optional<UsbIdentity>& remembered, const QList<ComPortInfo>& ports) {
    PortChoice choice;
    // Trimmed before the empty check, so that a name of blanks also falls back to the default
    // port.
    choice.port = configured.trimmed();
    if (choice.port.isEmpty()) {
        choice.port = default_serial_port_name();
    }
    for (const ComPortInfo& port : ports) {
        if (port.device == choice.port) {
            choice.found = true;
            choice.usb = port.usb;
            choice.note = QStringLiteral("Using port %1 (%2), %3.")
                              .arg(choice.port, port.description, origin_text(origin));
            return choice;
        }
    }
    // A stable name (a by-id link, a simulator's link) is never replaced by a guess.
    if (serial_port_device_exists(choice.port)) {
        choice.found = true;
        choice.note = QStringLiteral("Using port %1, %2.").arg(choice.port, origin_text(origin));
        return choice;
    }
    const QString missing = QStringLiteral("Port %1 not found; ").arg(choice.port);
    // Without a remembered identity there is nothing to search for. Here and in the refusals
    // below, choice.port keeps the missing name and found stays false.
    if (origin == PortOrigin::COMMAND_LINE || !remembered) {
        choice.note = missing + QStringLiteral("no other port is used in its place.");
        return choice;
    }
    const QString adapter = format_usb_identity(*remembered);
    // Every adapter of that model would match: another sterilizer's could be taken.
    if (remembered->serial_number.trimmed().isEmpty()) {
        choice.note = missing + QStringLiteral(
                                    "its USB adapter (%1) has no serial number to tell it from another of "
                                    "its model, so no other port is used in its place.")
                                    .arg(adapter);
        return choice;
    }
    QList<ComPortInfo> same;
    for (const ComPortInfo& port : ports) {
        // Vendor, product and serial number must all match, so a second adapter of the same model
        // is passed over, as is a port without USB data.
        if (port.usb && *port.usb == *remembered) {
            same << port;
        }
    }
    if (same.isEmpty()) {
        choice.note = missing + QStringLiteral(
                                    "its USB adapter (%1) is not listed either; no other port is used "
                                    "in its place.")
                                    .arg(adapter);
        return choice;
    }
    // One identity can belong to several ports, as on a multi-port adapter; taking the first would
    // be a guess.
    if (same.size() > 1) {
        choice.note =
            missing + QStringLiteral("%1 ports show its USB adapter (%2), so none is used in its place.")
                          .arg(same.size())
                          .arg(adapter);
        return choice;
    }
    // The note is built before choice.port is overwritten, since it names both ports: with COM4
    // configured and the adapter now on COM7, it says that COM4 was not found and COM7 is used.
    choice.note = QStringLiteral("Port %1 not found; using %2 (%3), the same USB adapter (%4).")
                      .arg(choice.port, same.first().device, same.first().description, adapter);
    choice.port = same.first().device;
    choice.found = true;
    choice.moved = true;
    choice.usb = same.first().usb;
    return choice;
}

}  // namespace orvidane
