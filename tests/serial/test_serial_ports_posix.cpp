// Port choice on POSIX, where a configured name that reaches a serial device by itself (a by-id
// link, a simulator's link) counts as present.
#include "serial/serial_ports.h"
#include "support/pty_pair.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvidane {
namespace {

const UsbIdentity FTDI_A{0x0403, 0x6001, "A10K1ABC"};
const ComPortInfo COM9{"COM9", "Serial port", std::nullopt};

// Whatever the name leads to, only a serial device counts; anything else is reported, not replaced
// (the built-in UART of the list is another kind of port).
TEST(ChoosePort, NamesOfThingsThatAreNoSerialPortAreKeptAndReported) {
    test::TempEnv env;
    test::PtyPair board;
    const QString link = env.path("serial-by-id-board");
    ASSERT_TRUE(QFile::link(board.port_path(), link));
    const PortChoice by_link = choose_port(link, PortOrigin::COMMAND_LINE, std::nullopt, {COM9});
    EXPECT_EQ(by_link.port, link);
    EXPECT_TRUE(by_link.found);

    const QString plain = env.path("plain");
    test::write_file(plain, "x");
    const QString fifo = env.path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dir = env.path("dir");
    ASSERT_TRUE(QDir().mkpath(dir));
    const ComPortInfo uart{"/dev/ttyS0", "ttyS0", std::nullopt};
    for (const PortOrigin origin : {PortOrigin::SETTINGS, PortOrigin::COMMAND_LINE}) {
        for (const QString& name : {env.path("missing"), plain, fifo, dir}) {
            SCOPED_TRACE(name.toStdString());
            const PortChoice choice = choose_port(name, origin, FTDI_A, {uart});
            EXPECT_EQ(choice.port, name);
            EXPECT_FALSE(choice.found);
            EXPECT_TRUE(choice.note.startsWith(QStringLiteral("Port %1 not found;").arg(name)));
        }
    }
}

}  // namespace
}  // namespace orvidane
