/*
 * Checks which serial port gets picked for a configured name and a list of found ports, and how a
 * port is labelled. The parameterised cases feed choose_com_port fixed data and compare both
 * halves of its result: the port and a note about a replacement or an empty list. Separate tests
 * cover what a fixed table cannot hold, namely the default port name, known only at run time, and
 * device paths that have to exist on disk.
 */
#include "serial/serial_port_io.h"
#include "serial/serial_ports.h"
#include "support/pty_pair.h"
#include "support/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

struct ChoiceCase {
    const char* name;
    QString configured;
    QList<ComPortInfo> ports;
    QString port;
    // Empty when the configured port itself is used; otherwise the exact text that explains the
    // replacement or the empty list.
    std::optional<QString> note;
};

class ChooseComPort : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseComPort, PicksConfiguredOrLikelyAdapter) {
    const auto [port, note] = detail::choose_com_port(GetParam().configured, GetParam().ports);
    EXPECT_EQ(port, GetParam().port);
    EXPECT_EQ(note, GetParam().note);
}

const ComPortInfo COM1{"COM1", "Communications Port"};
const ComPortInfo COM4{"COM4", "USB-SERIAL CH340"};
const ComPortInfo COM5{"COM5", "USB Serial Device"};
const ComPortInfo COM6{"COM6", "Bluetooth link"};
const ComPortInfo COM9{"COM9", "Serial port"};

// In ListOrderDecides COM1 is passed over although it comes first, while COM9 beats COM5 just by
// standing earlier: both descriptions qualify and a USB one has no priority.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseComPort,
    ::testing::Values(
        ChoiceCase{"ConfiguredIsListed", "COM4", {COM1, COM4}, "COM4", std::nullopt},
        ChoiceCase{"BlanksTrimmed", "  COM4\t", {COM1, COM4}, "COM4", std::nullopt},
        ChoiceCase{"CaseMatters",
                   "com4",
                   {COM1, COM4},
                   "COM4",
                   "Configured port com4 is missing; using COM4 (USB-SERIAL CH340)."},
        ChoiceCase{"NoPorts", "COM7", {}, "COM7", "Port COM7 not found and no COM ports are available."},
        ChoiceCase{"UsbAdapterPreferred",
                   "COM7",
                   {COM1, COM5},
                   "COM5",
                   "Configured port COM7 is missing; using COM5 (USB Serial Device)."},
        ChoiceCase{"ListOrderDecides",
                   "COM7",
                   {COM1, COM9, COM5},
                   "COM9",
                   "Configured port COM7 is missing; using COM9 (Serial port)."},
        ChoiceCase{"NoKeywordTakesFirst",
                   "COM7",
                   {COM6},
                   "COM6",
                   "Configured port COM7 is missing; using COM6 (Bluetooth link)."}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(ChooseComPort, EmptyNameMeansTheDefaultPort) {
    const QString fallback = default_serial_port_name();
    EXPECT_EQ(detail::choose_com_port("", {{fallback, "USB"}}),
              std::make_pair(fallback, std::optional<QString>()));
    // Blanks trim down to an empty name, so the note has to quote the default port and not the
    // blanks.
    EXPECT_EQ(detail::choose_com_port("  ", {}).second,
              QString("Port %1 not found and no COM ports are available.").arg(fallback));
}

TEST(ChooseComPort, ExistingDeviceLinkIsKeptEvenWhenNotListed) {
    test::TempEnv env;
    test::PtyPair board;
    const QString link = env.path("serial-by-id-board");
    ASSERT_TRUE(QFile::link(board.port_path(), link));
    // The result is the link's own path, not the terminal behind it, and no note is given although
    // the list holds only COM5.
    EXPECT_EQ(detail::choose_com_port(link, {COM5}), std::make_pair(link, std::optional<QString>()));
    // A plain file is no serial device.
    const QString plain = env.path("plain");
    test::write_file(plain, "x");
    EXPECT_EQ(detail::choose_com_port(plain, {COM5}).first, "COM5");
}

TEST(ComPorts, LabelUsesAnEmDash) {
    EXPECT_EQ(format_port_label({"COM3", "USB-SERIAL CH340"}),
              QStringLiteral("COM3 \u2014 USB-SERIAL CH340"));
}

}  // namespace
}  // namespace orvidane
