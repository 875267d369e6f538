#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvidane::win32 {

// What a device instance id says of the USB device behind it.
struct UsbInstance {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    // The device's own serial number; empty when the id holds none (Windows then makes up an
    // instance part with '&' in it, from the device's place on the bus).
    std::string serial_number;
    // "&MI_nn": one function of a composite device, whose serial number is its parent's.
    bool composite_function = false;
};

// Reads USB\VID_vvvv&PID_pppp[&MI_nn]\<instance> and FTDI's FTDIBUS\VID_vvvv+PID_pppp+<serial><port
// letter>\0000; any other id, or one with malformed ids, gives nothing.
std::optional<UsbInstance> parse_usb_instance_id(const std::wstring& id);

// The adapter behind a port, from its own instance id followed by its ancestors' (nearest first):
// the ids of the first USB device in the chain, with the serial number of an ancestor of the same
// ids when the device itself names none (a composite device's function, an FTDI port).
std::optional<UsbInstance> usb_identity_of(const std::vector<std::wstring>& instance_ids);

// "USB Serial Port (COM3)" for COM3 gives "USB Serial Port": the list shows the name already.
std::string port_description(const std::wstring& friendly_name, const std::wstring& port_name);

struct ComPortEntry {
    std::wstring name;        // COMn
    std::string description;  // UTF-8
    std::optional<UsbInstance> usb;
};

// The present ports of the Ports and Modem classes (SetupAPI), then the names in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM that no device listed (virtual ports, Wine's mappings), each
// once. Throws win32::Error when SetupAPI cannot be asked at all.
std::vector<ComPortEntry> list_com_ports();

}  // namespace orvidane::win32
