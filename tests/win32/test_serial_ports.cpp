/*
 * Checks how COM ports are found and described: parsing device instance ids, choosing the serial
 * number along a device's chain of parents, trimming descriptions and listing the ports. The first
 * three work on fixed strings and need no device. The last one writes entries of its own into the
 * registry's device map, lists the ports, removes the entries and lists again. The expected
 * identities are IdCase values, which `same` compares with what the code under test gives.
 */
#include "check.h"
#include "serial/serial_ports_win32.h"

#include <windows.h>

#include <algorithm>
#include <iomanip>

using namespace orvidane::win32;

namespace {

// One instance id and what it should give. With `usb` false no identity is expected, and the
// fields after it are not compared.
struct IdCase {
    const wchar_t* id;
    bool usb;
    std::uint16_t vendor;
    std::uint16_t product;
    const char* serial;
    bool composite;
};

// Writes an identity for failure messages, the ids as four hex digits each, such as 0403:6001. The
// stream is put back to decimal afterwards, but its fill character stays '0'.
std::ostream& operator<<(std::ostream& out, const std::optional<UsbInstance>& usb) {
    if (!usb) {
        return out << "none";
    }
    return out << std::hex << std::setfill('0') << std::setw(4) << usb->vendor_id << ':' << std::setw(4)
               << usb->product_id << std::dec << " '" << usb->serial_number << "'"
               << (usb->composite_function ? " function" : "");
}

bool same(const std::optional<UsbInstance>& usb, const IdCase& expected) {
    if (!expected.usb) {
        // For an id that is not a USB adapter's, the only right result is an empty optional.
        return !usb;
    }
    return usb && usb->vendor_id == expected.vendor && usb->product_id == expected.product &&
           usb->serial_number == expected.serial && usb->composite_function == expected.composite;
}

// Cuts each character down to one byte, so it suits only ASCII text such as ids and port names in
// messages.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

const HKEY DEVICE_MAP = HKEY_LOCAL_MACHINE;
const wchar_t* const SERIALCOMM = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Registers a port in the device map as a virtual port driver (and Wine's mount manager) does.
void register_port(const wchar_t* device, const wchar_t* name) {
    HKEY key = nullptr;
    // Opens the key if it exists. One created here is volatile: it is held in memory and gone
    // after a restart.
    CHECK(RegCreateKeyExW(DEVICE_MAP, SERIALCOMM, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                          &key, nullptr) == ERROR_SUCCESS);
    // The size is in bytes and takes in the closing zero: COM59 is six wide characters of two
    // bytes, 12 in all.
    RegSetValueExW(key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   DWORD((wcslen(name) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Does nothing when the key or the value is missing.
void unregister_port(const wchar_t* device) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(DEVICE_MAP, SERIALCOMM, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, device);
        RegCloseKey(key);
    }
}

// The pointer leads into `ports`, so it holds only while that vector lives unchanged; null means
// that the name is not listed.
const ComPortEntry* find(const std::vector<ComPortEntry>& ports, const std::wstring& name) {
    const auto it =
        std::find_if(ports.begin(), ports.end(), [&](const ComPortEntry& p) { return p.name == name; });
    return it == ports.end() ? nullptr : &*it;
}

}  // namespace

// Instance ids as Windows shows them for the adapters met in the field.
WIN_TEST(usb_instance_ids_give_the_adapter) {
    // The accepted rows show when a serial number counts: A10K1ABCA on FTDIBUS loses its last
    // letter, while an instance part such as 5&2B0A4B1B&0&1 gives none. Lower-case ids are read
    // like upper-case ones. Among the refused rows are a vendor id of five digits, one with a G in
    // it, vendor and product in the wrong order, and ids that lack a part.
    const IdCase cases[] = {
        {L"USB\\VID_0403&PID_6001\\A10K1ABC", true, 0x0403, 0x6001, "A10K1ABC", false},
        // FTDI's own bus driver: the port letter follows the device's serial number.
        {L"FTDIBUS\\VID_0403+PID_6001+A10K1ABCA\\0000", true, 0x0403, 0x6001, "A10K1ABC", false},
        {L"FTDIBUS\\VID_0403+PID_6010+FT4XYZ12B\\0000", true, 0x0403, 0x6010, "FT4XYZ12", false},
        // CH340 has no serial number: Windows makes up the instance part from the bus position.
        {L"USB\\VID_1A86&PID_7523\\5&2B0A4B1B&0&1", true, 0x1a86, 0x7523, "", false},
        {L"USB\\VID_10C4&PID_EA60\\0001", true, 0x10c4, 0xea60, "0001", false},
        {L"USB\\VID_10C4&PID_EA60\\5&1D6C7B2F&0&3", true, 0x10c4, 0xea60, "", false},
        // One function of a composite device: its serial number is the parent's.
        {L"USB\\VID_2341&PID_8036&MI_00\\6&3A2B1C0D&0&0000", true, 0x2341, 0x8036, "", true},
        {L"usb\\vid_067b&pid_2303\\abc123", true, 0x067b, 0x2303, "abc123", false},
        {L"FTDIBUS\\VID_0403+PID_6001+5&2D1C3A0&0&2\\0000", true, 0x0403, 0x6001, "", false},
        {L"ACPI\\PNP0501\\1", false, 0, 0, "", false},
        {L"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0", false, 0, 0, "", false},
        {L"USB\\VID_04030&PID_6001\\A10K1ABC", false, 0, 0, "", false},
        {L"USB\\VID_04G3&PID_6001\\A10K1ABC", false, 0, 0, "", false},
        {L"USB\\PID_6001&VID_0403\\A10K1ABC", false, 0, 0, "", false},
        {L"USB\\VID_0403&PID_6001", false, 0, 0, "", false},
        {L"FTDIBUS\\VID_0403+PID_6001\\0000", false, 0, 0, "", false},
        {L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F3C&0&000000000000_00000000",
         false, 0, 0, "", false},
        {L"", false, 0, 0, "", false},
    };
    for (const IdCase& c : cases) {
        const std::optional<UsbInstance> usb = parse_usb_instance_id(c.id);
        CHECK_THAT(same(usb, c), narrow(c.id) << " gave " << usb);
    }
}

WIN_TEST(a_port_takes_the_serial_number_of_its_own_device_only) {
    // The id field plays no role in these expected values, as `same` does not look at it.
    const IdCase composite{L"", true, 0x2341, 0x8036, "85739313036351F0E1A1", true};
    // The list runs from the port's own device up to its parents. Here the second id has the same
    // vendor and product, 2341:8036, so its serial number is taken over, while the result still
    // counts as a function of a composite device.
    CHECK(same(usb_identity_of({L"USB\\VID_2341&PID_8036&MI_00\\6&3A2B1C0D&0&0000",
                                L"USB\\VID_2341&PID_8036\\85739313036351F0E1A1"}),
               composite));
    const IdCase ftdi{L"", true, 0x0403, 0x6001, "A10K1ABC", false};
    CHECK(same(
        usb_identity_of({L"FTDIBUS\\VID_0403+PID_6001+A10K1ABCA\\0000", L"USB\\VID_0403&PID_6001\\A10K1ABC"}),
        ftdi));
    // A hub's serial number is never the adapter's.
    const IdCase unnamed{L"", true, 0x2341, 0x8036, "", true};
    // The parent is 05E3:0610 and the device 2341:8036, so HUB1 must not be taken over.
    CHECK(same(usb_identity_of(
                   {L"USB\\VID_2341&PID_8036&MI_00\\6&3A2B1C0D&0&0000", L"USB\\VID_05E3&PID_0610\\HUB1"}),
               unnamed));
    const IdCase ch340{L"", true, 0x1a86, 0x7523, "", false};
    CHECK(
        same(usb_identity_of({L"USB\\VID_1A86&PID_7523\\5&2B0A4B1B&0&1", L"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0"}),
             ch340));
    // With no USB device in the chain, or with no chain at all, there is no identity.
    CHECK(!usb_identity_of({L"ACPI\\PNP0501\\1", L"ACPI\\PNP0A03\\0"}));
    CHECK(!usb_identity_of({}));
}

WIN_TEST(a_description_does_not_repeat_the_port_name) {
    CHECK(port_description(L"USB Serial Port (COM3)", L"COM3") == "USB Serial Port");
    // The port name is matched without regard to case.
    CHECK(port_description(L"USB-SERIAL CH340 (com12)", L"COM12") == "USB-SERIAL CH340");
    // The whole name in the brackets has to match: COM1 is only the beginning of COM10, so nothing
    // is cut.
    CHECK(port_description(L"Prolific USB-to-Serial (COM10)", L"COM1") == "Prolific USB-to-Serial (COM10)");
    CHECK(port_description(L"Port s\u00e9rie USB (COM3)", L"COM3") == "Port s\xc3\xa9rie USB");
    // Cutting the name here would leave no description, so the text stays as it is.
    CHECK(port_description(L"(COM3)", L"COM3") == "(COM3)");
    CHECK(port_description(L"", L"COM3").empty());
}

// What Wine offers: no device of the Ports class, and its mappings in the device map, where a
// virtual port driver registers its ports too. A name leaves the list with its entry.
WIN_TEST(ports_of_the_device_map_are_listed_once) {
    const std::wstring port = orvidane::wintest::environment(L"ORVIDANE_WINE_PORT");
    CHECK_THAT(!port.empty(), "ORVIDANE_WINE_PORT is not set");
    // Two devices claim the same port name, which the list must still show once; the third brings
    // a name that only this test registers.
    register_port(L"\\Device\\OrvidaneTest0", port.c_str());
    register_port(L"\\Device\\OrvidaneTest1", port.c_str());
    register_port(L"\\Device\\OrvidaneTest2", L"COM59");
    const std::vector<ComPortEntry> ports = list_com_ports();
    // The entries go before the first check of the list, so that a failed check does not leave
    // them in the registry.
    unregister_port(L"\\Device\\OrvidaneTest0");
    unregister_port(L"\\Device\\OrvidaneTest1");
    unregister_port(L"\\Device\\OrvidaneTest2");

    const ComPortEntry* mapped = find(ports, port);
    CHECK_THAT(mapped != nullptr, narrow(port) << " is not listed");
    // The device map gives only a name, so a port known from there alone has neither description
    // nor USB identity.
    CHECK(mapped->description.empty() && !mapped->usb);
    CHECK(std::count_if(ports.begin(), ports.end(), [&](const ComPortEntry& p) { return p.name == port; }) ==
          1);
    CHECK(find(ports, L"COM59") != nullptr);
    // Listed afresh, so a COM59 that was remembered from the first call would show up here.
    const std::vector<ComPortEntry> after = list_com_ports();
    CHECK(find(after, L"COM59") == nullptr);
}
