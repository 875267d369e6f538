/*
 * Checks how a port is chosen from a configured name, the origin of that name, a remembered USB
 * identity and the list of present ports. A listed name wins; failing that, a name from the
 * settings may follow its adapter to a new port name, provided exactly one listed port carries the
 * same identity with a serial number. In the other cases of the table the configured name is kept
 * and reported as not found. Further tests cover the text form of an identity and the label of a
 * port.
 */
#include "serial/serial_port_io.h"
#include "serial/serial_ports.h"

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// A and B share vendor and product numbers and differ in the serial number alone, so only that
// number can keep one from being taken for the other.
const UsbIdentity FTDI_A{0x0403, 0x6001, "A10K1ABC"};
const UsbIdentity FTDI_B{0x0403, 0x6001, "B20Z9XYZ"};
const UsbIdentity CH340{0x1a86, 0x7523, ""};

// COM7 and COM8 carry the same identity, for the case where an adapter cannot be pinned to one
// port. COM1 and COM9 have none and so can be chosen by name only.
const ComPortInfo COM1{"COM1", "Communications Port", std::nullopt};
const ComPortInfo COM4{"COM4", "USB-SERIAL CH340", CH340};
const ComPortInfo COM5{"COM5", "USB Serial Port", FTDI_B};
const ComPortInfo COM7{"COM7", "USB Serial Port", FTDI_A};
const ComPortInfo COM8{"COM8", "USB Serial Port", FTDI_A};
const ComPortInfo COM9{"COM9", "Serial port", std::nullopt};

// One row of the table: a test name, the four arguments of choose_port(), then the four fields
// expected in its answer.
struct ChoiceCase {
    const char* name;
    QString configured;
    PortOrigin origin;
    std::optional<UsbIdentity> remembered;
    QList<ComPortInfo> ports;
    // When no port is found this is still the configured name, so the answer can be shown or tried
    // again.
    QString port;
    QString note;
    bool found;
    // True only for a port found under another name than the configured one, so a moved port is a
    // found one too.
    bool moved;
};

class ChoosePort : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoosePort, UsesTheNamedPortOrTheSameAdapterNeverAnotherKind) {
    const ChoiceCase& c = GetParam();
    const PortChoice choice = choose_port(c.configured, c.origin, c.remembered, c.ports);
    EXPECT_EQ(choice.port, c.port);
    // Compared word for word: a change of wording in choose_port() has to be made in the table as
    // well.
    EXPECT_EQ(choice.note, c.note);
    EXPECT_EQ(choice.found, c.found);
    EXPECT_EQ(choice.moved, c.moved);
}

// With COM4 set, FTDI_A remembered and COM1, COM5 and COM7 listed, COM5 is passed over for its
// other serial number and COM7 is taken, with found and moved both true. With COM7 and COM8 listed
// two ports match, so none is taken. With COM4 given on the command line the matching COM7 is left
// alone and the note does not mention the adapter. The function at the end makes the row's name
// part of the test name, so names must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosePort,
    ::testing::Values(
        ChoiceCase{"ConfiguredIsListed",
                   "COM4",
                   PortOrigin::SETTINGS,
                   FTDI_A,
                   {COM1, COM4, COM7},
                   "COM4",
                   "Using port COM4 (USB-SERIAL CH340), as set in the settings.",
                   true,
                   false},
        ChoiceCase{"BlanksTrimmed",
                   "  COM4\t",
                   PortOrigin::COMMAND_LINE,
                   std::nullopt,
                   {COM1, COM4},
                   "COM4",
                   "Using port COM4 (USB-SERIAL CH340), as given on the command line.",
                   true,
                   false},
        // Names are compared exactly; com4 is not COM4, and COM4 is another kind of port.
        ChoiceCase{"CaseMatters",
                   "com4",
                   PortOrigin::SETTINGS,
                   std::nullopt,
                   {COM1, COM4},
                   "com4",
                   "Port com4 not found; no other port is used in its place.",
                   false,
                   false},
        ChoiceCase{
            "NoPorts",
            "COM7",
            PortOrigin::SETTINGS,
            FTDI_A,
            {},
            "COM7",
            "Port COM7 not found; its USB adapter (USB 0403:6001 serial A10K1ABC) is not listed either; "
            "no other port is used in its place.",
            false,
            false},
        // A USB adapter of another make, or of the same make with another serial number, is another
        // sterilizer's, or none.
        ChoiceCase{
            "AnotherAdapterIsNotTaken",
            "COM7",
            PortOrigin::SETTINGS,
            FTDI_A,
            {COM1, COM4, COM5, COM9},
            "COM7",
            "Port COM7 not found; its USB adapter (USB 0403:6001 serial A10K1ABC) is not listed either; "
            "no other port is used in its place.",
            false,
            false},
        ChoiceCase{"NothingRememberedTakesNothing",
                   "COM7",
                   PortOrigin::SETTINGS,
                   std::nullopt,
                   {COM1, COM9},
                   "COM7",
                   "Port COM7 not found; no other port is used in its place.",
                   false,
                   false},
        ChoiceCase{"TheSameAdapterUnderANewName",
                   "COM4",
                   PortOrigin::SETTINGS,
                   FTDI_A,
                   {COM1, COM5, COM7},
                   "COM7",
                   "Port COM4 not found; using COM7 (USB Serial Port), the same USB adapter (USB 0403:6001 "
                   "serial A10K1ABC).",
                   true,
                   true},
        // Without a serial number any adapter of the model matches, one alone in the list too: it
        // may be another sterilizer's.
        ChoiceCase{"AnAdapterWithoutSerialNumberIsNeverFollowed",
                   "COM3",
                   PortOrigin::SETTINGS,
                   CH340,
                   {COM1, COM4},
                   "COM3",
                   "Port COM3 not found; its USB adapter (USB 1a86:7523 without serial number) has no serial "
                   "number to tell it from another of its model, so no other port is used in its place.",
                   false,
                   false},
        ChoiceCase{
            "ABlankSerialNumberIsNone",
            "COM3",
            PortOrigin::SETTINGS,
            UsbIdentity{0x1a86, 0x7523, " "},
            {COM1, ComPortInfo{"COM4", "USB-SERIAL CH340", UsbIdentity{0x1a86, 0x7523, " "}}},
            "COM3",
            "Port COM3 not found; its USB adapter (USB 1a86:7523 serial  ) has no serial number to tell it "
            "from another of its model, so no other port is used in its place.",
            false,
            false},
        ChoiceCase{"AnAdapterWithoutSerialNumberIsStillUsedUnderItsOwnName",
                   "COM4",
                   PortOrigin::SETTINGS,
                   CH340,
                   {COM1, COM4},
                   "COM4",
                   "Using port COM4 (USB-SERIAL CH340), as set in the settings.",
                   true,
                   false},
        ChoiceCase{
            "TwoPortsWithTheIdentityAreAmbiguous",
            "COM4",
            PortOrigin::SETTINGS,
            FTDI_A,
            {COM7, COM8},
            "COM4",
            "Port COM4 not found; 2 ports show its USB adapter (USB 0403:6001 serial A10K1ABC), so none is "
            "used in its place.",
            false,
            false},
        // A port named on the command line is that port, or reported: never its adapter elsewhere.
        ChoiceCase{"CommandLineIsNeverReplaced",
                   "COM4",
                   PortOrigin::COMMAND_LINE,
                   FTDI_A,
                   {COM1, COM7},
                   "COM4",
                   "Port COM4 not found; no other port is used in its place.",
                   false,
                   false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(ChoosePort, EmptyNameMeansTheDefaultPort) {
    const QString fallback = default_serial_port_name();
    // The list holds just the default port, so the empty name can only find it if it was replaced
    // by the default first.
    EXPECT_EQ(choose_port("", PortOrigin::SETTINGS, std::nullopt, {{fallback, "USB", std::nullopt}}).port,
              fallback);
    // Blanks alone count as empty after trimming, and the note names the default port, not the
    // blanks.
    EXPECT_EQ(choose_port("  ", PortOrigin::SETTINGS, std::nullopt, {}).note,
              QString("Port %1 not found; no other port is used in its place.").arg(fallback));
}

// The settings keep the adapter as text; what is not that text is no adapter.
TEST(UsbIdentity, SettingsTextRoundTrips) {
    // The third identity tests the edges: 0x0001 needs its leading zeros, 0xfffe nearly the full
    // 16 bits, and the colon in a:b must stay in the serial number and not be taken for a
    // separator.
    for (const UsbIdentity& usb : {FTDI_A, CH340, UsbIdentity{0x0001, 0xfffe, "a:b"}}) {
        EXPECT_EQ(parse_usb_identity(usb_identity_text(usb)), usb) << usb_identity_text(usb).toStdString();
    }
    EXPECT_EQ(usb_identity_text(FTDI_A), "0403:6001:A10K1ABC");
    EXPECT_EQ(usb_identity_text(CH340), "1a86:7523");
    // Both numbers must be there, with exactly four hexadecimal digits each and a colon between:
    // 403 is one digit short, 60011 one too long, and xyzw is not hexadecimal.
    for (const char* text : {"", "0403", "0403:", "403:6001", "0403:60011", "xyzw:6001", "0403 6001"}) {
        EXPECT_EQ(parse_usb_identity(QString::fromLatin1(text)), std::nullopt) << text;
    }
}

TEST(ComPorts, LabelUsesAnEmDash) {
    EXPECT_EQ(format_port_label({"COM3", "USB-SERIAL CH340", std::nullopt}),
              QStringLiteral("COM3 \u2014 USB-SERIAL CH340"));
}

}  // namespace
}  // namespace orvidane
