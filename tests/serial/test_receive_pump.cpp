/*
 * Runs a ReceivePump on a fake line or a pseudo-terminal and checks what it leaves behind. The
 * pump's thread moves bytes from the port into a shared HashFrameBuffer, from which the test takes
 * whole frames. Raising the shared halt flag ends the thread, and join() tells whether it is gone
 * within the given time. A lost device ends the thread as well, and that shows as a warning in the
 * log.
 */
#include "serial/port_opening.h"
#include "serial/receive_pump.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

namespace orvidane {
namespace {

using namespace std::chrono_literals;

// A pump on one port with the shares a session would give it.
struct PumpOnPort {
    // Members are initialised in the order of their declaration, so pump must stay last: its
    // constructor needs the buffer, the flag and the lock already made.
    explicit PumpOnPort(std::shared_ptr<SerialPortIo> port) : pump(std::move(port), buffer, halt, io_lock) {}
    // Raises the flag even when a failed ASSERT leaves the test early, before the members are
    // destroyed.
    ~PumpOnPort() { *halt = true; }

    std::shared_ptr<HashFrameBuffer> buffer = std::make_shared<HashFrameBuffer>();
    std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::mutex> io_lock = std::make_shared<std::mutex>();
    ReceivePump pump;
};

TEST(ReceivePump, FeedsWhatArrivesToTheBufferUntilHalted) {
    auto line = std::make_shared<test::FakeSerialLine>();
    PumpOnPort rig(open_port("COM4", 9600, line->factory()));
    rig.pump.start();
    // The first frame is cut in two, so "ETO be" and "gins" have to be joined before a line can be
    // handed out.
    line->send("ETO be");
    line->send("gins\r\nCYCLE NUMBER:7\r\n");
    EXPECT_EQ(rig.buffer->wait_frame({}, 5s), QString("ETO begins"));
    EXPECT_EQ(rig.buffer->wait_frame({}, 5s), QString("CYCLE NUMBER:7"));
    EXPECT_TRUE(rig.pump.is_alive());
    EXPECT_FALSE(rig.pump.join(0ms));
    *rig.halt = true;
    EXPECT_TRUE(rig.pump.join(5s));
    EXPECT_FALSE(rig.pump.is_alive());
}

TEST(ReceivePump, RunsOnItsOwnNamedThread) {
    test::PtyPair board;
    PumpOnPort rig(open_port(board.port_path(), 9600));
    rig.pump.start();
    // The thread names itself as it begins.
    const auto thread_names = [] {
        QStringList names;
        const QDir tasks("/proc/self/task");
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + "/comm"));
            if (comm.open(QIODevice::ReadOnly)) {
                names << QString::fromUtf8(comm.readAll()).trimmed();
            }
        }
        return names;
    };
    QStringList names = thread_names();
    // Up to 200 rounds of 10 ms give the new thread about two seconds to set its name.
    for (int i = 0; i < 200 && !names.contains("SerialRxPump"); ++i) {
        std::this_thread::sleep_for(10ms);
        names = thread_names();
    }
    EXPECT_TRUE(names.contains("SerialRxPump")) << names.join(',').toStdString();
}

// The log filter drops debug lines: a pump that dies must leave a warning; its own halt is no failure.
TEST(ReceivePump, PumpThatDiesIsWarnedAboutWithTheError) {
    test::LogCapture log;
    auto line = std::make_shared<test::FakeSerialLine>();
    PumpOnPort dying(open_port("COM4", 9600, line->factory()));
    dying.pump.start();
    line->unplug();
    ASSERT_TRUE(dying.pump.join(5s));
    const QString warning = "receive pump ended: Device disconnected";
    EXPECT_EQ(log.texts(QtWarningMsg, "receive_pump"), std::vector<QString>{warning});

    auto healthy = std::make_shared<test::FakeSerialLine>();
    PumpOnPort halted(open_port("COM4", 9600, healthy->factory()));
    halted.pump.start();
    *halted.halt = true;
    ASSERT_TRUE(halted.pump.join(5s));
    // The capture spans both pumps, so the count stays at the one warning of the dead pump.
    EXPECT_EQ(log.texts(QtWarningMsg, "receive_pump").size(), 1U);
}

}  // namespace
}  // namespace orvidane
