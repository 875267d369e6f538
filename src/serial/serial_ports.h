#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace orvidane {

// Which USB serial adapter a port is: it keeps these when Windows gives it another COM number or
// Linux another ttyUSB number. Adapters without a serial number of their own have an empty one.
struct UsbIdentity {
    quint16 vendor_id = 0;
    quint16 product_id = 0;
    QString serial_number;

    bool operator==(const UsbIdentity& other) const {
        return vendor_id == other.vendor_id && product_id == other.product_id &&
               serial_number == other.serial_number;
    }
    bool operator!=(const UsbIdentity& other) const { return !(*this == other); }
};

// "USB 0403:6001 serial A10K1ABC" (or "... without serial number").
QString format_usb_identity(const UsbIdentity& usb);

// The identity as the settings keep it, "0403:6001:A10K1ABC" ("0403:6001" without serial number),
// and back; text of another shape gives nothing.
QString usb_identity_text(const UsbIdentity& usb);
std::optional<UsbIdentity> parse_usb_identity(const QString& text);

struct ComPortInfo {
    QString device;
    QString description;
    // Only for a port on a USB adapter that tells its vendor and product.
    std::optional<UsbIdentity> usb;
};

// The serial ports the system offers, in its order.
QList<ComPortInfo> list_com_ports();

// "{device} — {description}".
QString format_port_label(const ComPortInfo& info);

// Where the name of the port to open comes from.
enum class PortOrigin {
    SETTINGS,      // may follow its USB adapter to another name
    COMMAND_LINE,  // used as given, or reported: never replaced
};

// The port to open and why.
struct PortChoice {
    QString port;
    // Which port is used and why, or that the wanted one is not there: for the status line.
    QString note;
    // The port of that name is listed or is a serial device.
    bool found = false;
    // Another name than the one configured: its USB adapter moved there.
    bool moved = false;
    // The chosen port's adapter, when the list knows it.
    std::optional<UsbIdentity> usb;
};

// Chooses among the given ports (the system's, or a test's). The configured name (the default port
// when empty) is used when it is listed or names a serial device. Otherwise a port from the settings
// is replaced only by the one listed port with the remembered USB identity, never by a port of
// another kind; a port from the command line is never replaced. A missing port is kept, so that
// the reader reports it and opens it once it is back.
PortChoice choose_port(const QString& configured, PortOrigin origin,
                       const std::optional<UsbIdentity>& remembered, const QList<ComPortInfo>& ports);

// The port to open for the configured name, and a note when it is not used as it is; never another
// port in its place (no USB identity is known here).
std::pair<QString, std::optional<QString>> resolve_com_port(const QString& configured);

}  // namespace orvidane
