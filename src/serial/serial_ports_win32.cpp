/*
 * Lists the COM ports Windows knows and works out which USB adapter each one sits on.
 * list_com_ports() asks the setup API for the devices of two classes, then adds the names found
 * only in the registry's device map. For a device of those classes, the instance ids of the device
 * and its nearest ancestors are collected, and usb_identity_of() reads vendor, product and serial
 * number out of them. No state is kept between calls.
 */
#include "serial/serial_ports_win32.h"

#include "base/os_error_win32.h"
#include "base/utf16_win32.h"

#include <windows.h>

#include <algorithm>
#include <cfgmgr32.h>
#include <cwctype>
#include <devguid.h>
#include <memory>
#include <setupapi.h>

namespace orvidane::win32 {
namespace {

// A port's adapter is at most this far up: port -> interface -> composite device.
constexpr int MAX_ANCESTORS = 2;

// Empty parts are kept, so the result has at least one element even for empty text. For the last
// part end is npos, and substr() cuts the oversized length down to what is left.
std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end - begin));
        if (end == std::wstring::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

bool equal_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

bool starts_with_ignoring_case(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// "VID_0403" with tag "VID_": exactly four hex digits.
std::optional<std::uint16_t> tagged_hex(const std::wstring& part, const std::wstring& tag) {
    if (part.size() != tag.size() + 4 || !starts_with_ignoring_case(part, tag)) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (std::size_t i = tag.size(); i < part.size(); ++i) {
        const wchar_t c = part[i];
        int digit = -1;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else if (c >= L'A' && c <= L'F') {
            digit = c - L'A' + 10;
        } else {
            return std::nullopt;
        }
        // With exactly four digits the value cannot outgrow 16 bits. "VID_0403" runs through 0, 4,
        // 64 and 1027, which is 0x0403.
        value = std::uint16_t(value * 16 + digit);
    }
    return value;
}

// A serial number as the id carries it, or empty when Windows made the instance part up.
std::string own_serial(const std::wstring& instance) {
    // An ampersand marks an instance part that Windows generated, such as "6&1a2b3c&0&2". It
    // depends on where the device is plugged in, so it cannot identify the adapter.
    if (instance.empty() || instance.find(L'&') != std::wstring::npos) {
        return {};
    }
    return to_utf8(instance);
}

// Reads an id such as "USB\VID_0403&PID_6001\A10K1ABC", already split at the backslashes. It uses
// parts[2], so the caller must have checked that there are three parts.
std::optional<UsbInstance> parse_usb(const std::vector<std::wstring>& parts) {
    const std::vector<std::wstring> ids = split(parts[1], L'&');
    if (ids.size() < 2) {
        return std::nullopt;
    }
    const auto vendor = tagged_hex(ids[0], L"VID_");
    const auto product = tagged_hex(ids[1], L"PID_");
    if (!vendor || !product) {
        return std::nullopt;
    }
    UsbInstance usb{*vendor, *product, {}, false};
    for (std::size_t i = 2; i < ids.size(); ++i) {
        usb.composite_function = usb.composite_function || starts_with_ignoring_case(ids[i], L"MI_");
    }
    // With an MI_ field the id names one function of a composite device, and its instance part is
    // not the adapter's serial number. It stays empty here, and usb_identity_of() looks for it
    // further up.
    if (!usb.composite_function) {
        usb.serial_number = own_serial(parts[2]);
    }
    return usb;
}

// FTDI's driver appends the port's letter (A, or A to D on a multi-port chip) to the serial number
// that the device reports; without it the number is the one Linux and the USB id show.
std::optional<UsbInstance> parse_ftdibus(const std::vector<std::wstring>& parts) {
    const std::vector<std::wstring> ids = split(parts[1], L'+');
    // The serial number is the third field of the middle part here, as in
    // "VID_0403+PID_6001+A10K1ABCA", not the instance part.
    if (ids.size() != 3) {
        return std::nullopt;
    }
    const auto vendor = tagged_hex(ids[0], L"VID_");
    const auto product = tagged_hex(ids[1], L"PID_");
    if (!vendor || !product) {
        return std::nullopt;
    }
    UsbInstance usb{*vendor, *product, {}, false};
    const std::wstring& serial = ids[2];
    const wchar_t letter = serial.empty() ? L'\0' : serial.back();
    // "A10K1ABCA" gives "A10K1ABC". The size check makes sure something is left once the letter is
    // gone; with another ending the serial number stays empty and may still come from an ancestor.
    if (serial.size() > 1 && letter >= L'A' && letter <= L'D') {
        usb.serial_number = own_serial(serial.substr(0, serial.size() - 1));
    }
    return usb;
}

std::wstring registry_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    // The buffer is zeroed and its last character is withheld from the call, so the text is
    // terminated even if the stored value is not. A property that is missing, too long or not a
    // string gives an empty result.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return buffer;
}

std::wstring port_name_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buffer) : std::wstring();
}

// Returns the device's own id first, then its parent's and grandparent's, so three at most.
// usb_identity_of() relies on this order. A failed step upwards ends the walk but keeps the ids
// already found.
std::vector<std::wstring> instance_ids_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
    std::vector<std::wstring> ids;
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, buffer, MAX_DEVICE_ID_LEN, nullptr)) {
        return ids;
    }
    ids.emplace_back(buffer);
    DEVINST node = device.DevInst;
    for (int i = 0; i < MAX_ANCESTORS; ++i) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
            CM_Get_Device_IDW(parent, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            break;
        }
        ids.emplace_back(buffer);
        node = parent;
    }
    return ids;
}

void add_class(const GUID& device_class, std::vector<ComPortEntry>& ports) {
    // DIGCF_PRESENT leaves out devices that are installed but not connected now.
    const HDEVINFO set = SetupDiGetClassDevsW(&device_class, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        throw_last_error();
    }
    // Releases the device set on every way out, also when building an entry throws.
    const std::unique_ptr<void, decltype(&SetupDiDestroyDeviceInfoList)> owned(set,
                                                                               SetupDiDestroyDeviceInfoList);
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // The index after the last device makes this call fail, which is the regular end of the
        // loop.
        if (!SetupDiEnumDeviceInfo(set, i, &device)) {
            break;
        }
        const std::wstring name = port_name_of(set, device);
        // The Ports class also holds printer ports (LPTn).
        if (!starts_with_ignoring_case(name, L"COM")) {
            continue;
        }
        std::wstring friendly = registry_property(set, device, SPDRP_FRIENDLYNAME);
        if (friendly.empty()) {
            friendly = registry_property(set, device, SPDRP_DEVICEDESC);
        }
        ports.push_back(
            {name, port_description(friendly, name), usb_identity_of(instance_ids_of(set, device))});
    }
}

bool listed(const std::vector<ComPortEntry>& ports, const std::wstring& name) {
    return std::any_of(ports.begin(), ports.end(),
                       [&](const ComPortEntry& port) { return equal_ignoring_case(port.name, name); });
}

// Virtual ports (and Wine's mappings) are in the device map without a device of the Ports class. A
// port is never opened to see whether it answers: opening one can reset the board behind it.
void add_device_map(std::vector<ComPortEntry>& ports) {
    HKEY key = nullptr;
    // A key that cannot be opened is not an error: the list stays as add_class() left it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t value_name[256] = {};
        // This size counts characters, while data_size counts bytes. The call overwrites both, so
        // they are set anew on each pass.
        DWORD value_name_size = 255;
        wchar_t data[64] = {};
        DWORD data_size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, i, value_name, &value_name_size, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &data_size);
        // An entry too long for the buffers is skipped; another failure, or the end of the values,
        // ends the loop.
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            break;
        }
        const std::wstring name = data;
        // A port already listed keeps its entry, which may have a description and a USB identity;
        // the device map offers only the name.
        if (type == REG_SZ && starts_with_ignoring_case(name, L"COM") && !listed(ports, name)) {
            ports.push_back({name, {}, std::nullopt});
        }
    }
    RegCloseKey(key);
}

}  // namespace

std::optional<UsbInstance> parse_usb_instance_id(const std::wstring& id) {
    const std::vector<std::wstring> parts = split(id, L'\\');
    // Both parsers index into the parts without checking, so an id of another shape must be turned
    // away here.
    if (parts.size() != 3) {
        return std::nullopt;
    }
    if (equal_ignoring_case(parts[0], L"USB")) {
        return parse_usb(parts);
    }
    if (equal_ignoring_case(parts[0], L"FTDIBUS")) {
        return parse_ftdibus(parts);
    }
    return std::nullopt;
}

// The first id that parses, the one nearest the port, supplies vendor and product. If it has no
// serial number, ancestors are asked, but only those with the same vendor and product, so that a
// hub above does not lend its own. For example, "USB\VID_0403&PID_6010&MI_00\6&1a&0&0000" takes
// "FT123" from its parent "USB\VID_0403&PID_6010\FT123". When no ancestor helps, the identity is
// returned without a serial number.
std::optional<UsbInstance> usb_identity_of(const std::vector<std::wstring>& instance_ids) {
    for (std::size_t i = 0; i < instance_ids.size(); ++i) {
        std::optional<UsbInstance> usb = parse_usb_instance_id(instance_ids[i]);
        if (!usb) {
            continue;
        }
        for (std::size_t j = i + 1; j < instance_ids.size() && usb->serial_number.empty(); ++j) {
            const std::optional<UsbInstance> ancestor = parse_usb_instance_id(instance_ids[j]);
            if (ancestor && ancestor->vendor_id == usb->vendor_id &&
                ancestor->product_id == usb->product_id) {
                usb->serial_number = ancestor->serial_number;
            }
        }
        return usb;
    }
    return std::nullopt;
}

std::string port_description(const std::wstring& friendly_name, const std::wstring& port_name) {
    const std::wstring suffix = L" (" + port_name + L")";
    std::wstring text = friendly_name;
    // "USB Serial Port (COM3)" on COM3 becomes "USB Serial Port". The size must be strictly
    // greater, which keeps the subtraction from wrapping and leaves a name that is nothing but the
    // suffix as it is.
    if (text.size() > suffix.size() &&
        equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix)) {
        text.resize(text.size() - suffix.size());
    }
    return to_utf8(text);
}

std::vector<ComPortEntry> list_com_ports() {
    std::vector<ComPortEntry> ports;
    add_class(GUID_DEVCLASS_PORTS, ports);
    add_class(GUID_DEVCLASS_MODEM, ports);
    // Must come last: it compares names with the ports found so far, while add_class() does not,
    // so the other order would list ports twice.
    add_device_map(ports);
    return ports;
}

}  // namespace orvidane::win32
