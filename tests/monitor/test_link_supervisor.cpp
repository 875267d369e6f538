// Which port the link opens, told by a port list of the test's own, and the USB adapter that the
// settings remember once the board answers: through the controller with real reader threads, on an
// in-memory line and on a pseudo-terminal. Then the program's timers behind the link's timer seam.

#include "monitor/controller.h"
#include "monitor/link_supervisor.h"
#include "monitor/link_timer.h"
#include "serial/serial_ports.h"
#include "serial/serial_reader.h"
#include "settings/config.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

const UsbIdentity FTDI_A{0x0403, 0x6001, "A10K1ABC"};
const UsbIdentity FTDI_B{0x0403, 0x6001, "B20Z9XYZ"};
const UsbIdentity CP2102{0x10c4, 0xea60, "0001"};

const ComPortInfo UART{"/dev/ttyS0", "ttyS0", std::nullopt};
const ComPortInfo USB0_A{"/dev/ttyUSB0", "FT232R USB UART", FTDI_A};
const ComPortInfo USB0_B{"/dev/ttyUSB0", "FT232R USB UART", FTDI_B};
const ComPortInfo USB1_A{"/dev/ttyUSB1", "FT232R USB UART", FTDI_A};
const ComPortInfo USB1_CP{"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller", CP2102};
const ComPortInfo ACM0{"/dev/ttyACM0", "Arduino Uno", UsbIdentity{0x2341, 0x0043, "75735"}};

// Where the test puts the settings' port and the command line's.
struct Ports {
    QString settings;
    QString remembered;
    std::optional<QString> command_line;
};

// A controller whose readers open the given factory's ports and whose port list is the test's.
struct Monitor {
    std::unique_ptr<AppController> controller;
    QStringList messages;
    QStringList console;

    Monitor(const Ports& ports, std::function<QList<ComPortInfo>()> list, SerialPortFactory factory,
            const std::optional<QString>& data_root = std::nullopt) {
        AppConfig cfg = load_config();
        cfg.com_port = ports.settings;
        cfg.com_port_usb_id = ports.remembered;
        save_config(cfg);

        ControllerEnvironment env = ControllerEnvironment::program_default();
        env.list_ports = std::move(list);
        env.make_reader = [factory] {
            auto* reader = new SerialReaderThread();
            reader->set_port_factory(factory);
            return reader;
        };
        const std::optional<QString> port = ports.command_line;
        env.adjust_settings = [port, data_root](AppConfig& settings) {
            if (port) {
                settings.com_port = *port;
            }
            if (data_root) {
                settings.data_root = *data_root;
            }
        };
        if (port) {
            env.port_origin = PortOrigin::COMMAND_LINE;
        }
        controller = std::make_unique<AppController>(std::move(env));
        QObject::connect(controller.get(), &AppController::message,
                         [this](const QString& text) { messages << text; });
        QObject::connect(controller.get(), &AppController::serial_console_line,
                         [this](const QString& text) { console << text; });
        controller->start_serial();
    }
    ~Monitor() {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool wait_for(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }
    bool wait_for_state(MachineState state) {
        return wait_for([this, state] { return controller->state() == state; });
    }
};

struct ChoiceCase {
    const char* name;
    Ports ports;
    QList<ComPortInfo> listed;
    // The port the reader was given, and what the window was told before anything else (nothing
    // when the port is used as named).
    QString opened;
    QString first_message;
};

class SupervisorChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SupervisorChoice, OpensTheNamedPortOrItsAdapterNeverAnotherKind) {
    const ChoiceCase& c = GetParam();
    test::TempEnv env;
    test::LogCapture log;
    const auto line = std::make_shared<test::FakeSerialLine>();
    const QList<ComPortInfo> listed = c.listed;
    Monitor monitor(
        c.ports, [listed] { return listed; }, line->factory());
    ASSERT_TRUE(monitor.wait_for([&] { return line->open_count() > 0; }));
    EXPECT_EQ(line->opened_names(), QList<QString>{c.opened});
    if (QString(c.first_message).isEmpty()) {
        EXPECT_TRUE(monitor.messages.isEmpty() || monitor.messages.first().startsWith("Connected on"))
            << monitor.messages.join('|').toStdString();
    } else {
        ASSERT_FALSE(monitor.messages.isEmpty());
        EXPECT_EQ(monitor.messages.first(), c.first_message);
        EXPECT_TRUE(log.contains(QtWarningMsg, "link_supervisor", c.first_message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupervisorChoice,
    ::testing::Values(
        ChoiceCase{"SettingsPortListed",
                   {"/dev/ttyUSB0", "0403:6001:A10K1ABC", std::nullopt},
                   {UART, USB0_A},
                   "/dev/ttyUSB0",
                   ""},
        ChoiceCase{"CommandLinePortListed",
                   {"/dev/ttyUSB0", "0403:6001:A10K1ABC", "/dev/ttyUSB1"},
                   {UART, USB1_CP},
                   "/dev/ttyUSB1",
                   ""},
        // The adapter that answered on ttyUSB0 came back as ttyUSB1.
        ChoiceCase{"SettingsPortMissingItsAdapterElsewhere",
                   {"/dev/ttyUSB0", "0403:6001:A10K1ABC", std::nullopt},
                   {UART, USB1_A},
                   "/dev/ttyUSB1",
                   "Port /dev/ttyUSB0 not found; using /dev/ttyUSB1 (FT232R USB UART), the same USB adapter "
                   "(USB 0403:6001 serial A10K1ABC)."},
        ChoiceCase{
            "SettingsPortMissingOnlyOtherKinds",
            {"/dev/ttyUSB0", "0403:6001:A10K1ABC", std::nullopt},
            {UART, USB1_CP, ACM0},
            "/dev/ttyUSB0",
            "Port /dev/ttyUSB0 not found; its USB adapter (USB 0403:6001 serial A10K1ABC) is not listed "
            "either; no other port is used in its place."},
        ChoiceCase{"SettingsPortMissingNothingRemembered",
                   {"/dev/ttyUSB0", "", std::nullopt},
                   {UART, USB1_A},
                   "/dev/ttyUSB0",
                   "Port /dev/ttyUSB0 not found; no other port is used in its place."},
        // Given on the command line: that port or none, even with its settings' adapter listed.
        ChoiceCase{"CommandLinePortMissing",
                   {"/dev/ttyUSB0", "0403:6001:A10K1ABC", "/dev/ttyUSB3"},
                   {UART, USB0_A, USB1_A},
                   "/dev/ttyUSB3",
                   "Port /dev/ttyUSB3 not found; no other port is used in its place."}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

struct RememberCase {
    const char* name;
    Ports ports;
    QList<ComPortInfo> listed;
    // Whether the board answers after the port has opened.
    bool board_answers;
    // What the settings file holds afterwards.
    QString remembered;
    // What the system lists after the port was chosen; the same list when empty.
    QList<ComPortInfo> listed_later = {};
};

class AdapterRemembered : public ::testing::TestWithParam<RememberCase> {};

// Only the first answer on a port from the settings ties it to its adapter, and only that member of
// the settings file changes: the run's own data root (as --data-root gives it) is not written.
TEST_P(AdapterRemembered, OnTheFirstAnswerOfASettingsPort) {
    const RememberCase& c = GetParam();
    test::TempEnv env;
    test::LogCapture log;
    const auto line = std::make_shared<test::FakeSerialLine>();
    const QList<ComPortInfo> listed = c.listed;
    const QList<ComPortInfo> later = c.listed_later.isEmpty() ? c.listed : c.listed_later;
    auto lists = std::make_shared<int>(0);
    const QString run_root = env.path(QStringLiteral("run-root"));
    Monitor monitor(
        c.ports, [listed, later, lists] { return (*lists)++ == 0 ? listed : later; }, line->factory(),
        run_root);
    const QString file_root = load_config().data_root;
    ASSERT_TRUE(monitor.wait_for_state(MachineState::CONNECTED));
    ASSERT_TRUE(line->wait_for_writes(1, 20000));
    if (c.board_answers) {
        line->send("TEMP RH% PRESS TIME\r\n");
        ASSERT_TRUE(monitor.wait_for(
            [&] { return monitor.console.contains(QStringLiteral("RECV: TEMP RH% PRESS TIME")); }));
        // The reader hands the line on before its next poll; then the line's notice is queued.
        ASSERT_TRUE(line->wait_for_writes(line->writes().size() + 1, 20000));
        QCoreApplication::sendPostedEvents();
    }
    const AppConfig stored = load_config();
    EXPECT_EQ(stored.com_port_usb_id, c.remembered);
    EXPECT_EQ(stored.com_port, c.ports.settings);
    EXPECT_EQ(stored.data_root, file_root);
    EXPECT_EQ(monitor.controller->config().data_root, run_root);
    EXPECT_EQ(monitor.controller->config().com_port_usb_id, c.remembered);
    const std::vector<QString> told = log.texts(QtInfoMsg, "controller");
    const bool learned = c.remembered != c.ports.remembered;
    EXPECT_EQ(
        std::count_if(told.cbegin(), told.cend(),
                      [](const QString& text) { return text.startsWith("Remembered the USB adapter"); }),
        learned ? 1 : 0);
    if (learned) {
        EXPECT_TRUE(
            log.contains(QtInfoMsg, "controller",
                         QStringLiteral("Remembered the USB adapter of port %1: %2.")
                             .arg(c.ports.settings, format_usb_identity(*parse_usb_identity(c.remembered)))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterRemembered,
    ::testing::Values(
        RememberCase{
            "FirstAnswer", {"/dev/ttyUSB0", "", std::nullopt}, {UART, USB0_A}, true, "0403:6001:A10K1ABC"},
        // The adapter was replaced: the one that answers now is the sterilizer's.
        RememberCase{"AnotherAdapterAnswersOnThePort",
                     {"/dev/ttyUSB0", "0403:6001:A10K1ABC", std::nullopt},
                     {UART, USB0_B},
                     true,
                     "0403:6001:B20Z9XYZ"},
        // Missing when the link started; the reader opened it once it was there.
        RememberCase{"PluggedInAfterTheChoice",
                     {"/dev/ttyUSB0", "", std::nullopt},
                     {UART},
                     true,
                     "0403:6001:A10K1ABC",
                     {UART, USB0_A}},
        RememberCase{"OpenedButSilent", {"/dev/ttyUSB0", "", std::nullopt}, {UART, USB0_A}, false, ""},
        RememberCase{"NoUsbAdapter", {"/dev/ttyS0", "", std::nullopt}, {UART, USB0_A}, true, ""},
        RememberCase{"CommandLinePort", {"/dev/ttyUSB0", "", "/dev/ttyUSB1"}, {UART, USB1_A}, true, ""}),
    [](const ::testing::TestParamInfo<RememberCase>& info) { return std::string(info.param.name); });

// The real path: a board on a pseudo-terminal listed with the remembered adapter is found and
// answers while the settings' port is gone; a port from the command line is waited for instead.
TEST(SupervisorOnAPseudoTerminal, FollowsTheAdapterFromTheSettingsOnly) {
    test::TempEnv env;
    test::PtyPair board;
    board.answer_polls_with({"TEMP RH% PRESS TIME\r\n"});
    const QString gone = env.path(QStringLiteral("ttyUSB-gone"));
    const QList<ComPortInfo> listed{UART, {board.port_path(), "FT232R USB UART", FTDI_A}};
    const auto list = [listed] { return listed; };
    {
        Monitor monitor({gone, "0403:6001:A10K1ABC", std::nullopt}, list, make_serial_port_io);
        ASSERT_TRUE(monitor.wait_for_state(MachineState::CONNECTED));
        ASSERT_TRUE(board.wait_for_polls(1, std::chrono::seconds(20)));
        EXPECT_TRUE(board.held_exclusively());
        EXPECT_TRUE(monitor.messages.contains(QStringLiteral("Connected on %1").arg(board.port_path())));
        EXPECT_TRUE(monitor.messages.first().startsWith(
            QStringLiteral("Port %1 not found; using %2 (FT232R USB UART)").arg(gone, board.port_path())));
    }
    const int polls = board.poll_count();
    Monitor monitor({gone, "0403:6001:A10K1ABC", gone}, list, make_serial_port_io);
    ASSERT_TRUE(monitor.wait_for([&] {
        return monitor.messages.filter(QStringLiteral("Cannot open %1").arg(gone)).size() > 0;
    })) << monitor.messages.join('|').toStdString();
    EXPECT_EQ(monitor.messages.first(),
              QStringLiteral("Port %1 not found; no other port is used in its place.").arg(gone));
    EXPECT_EQ(board.poll_count(), polls);
    EXPECT_EQ(monitor.controller->state(), MachineState::NOT_CONNECTED);
}

// ---- the program's timers ---------------------------------------------------------------------

using namespace std::chrono_literals;

// A reader that opens nothing and ends at once.
class IdleReader : public SerialReaderThread {
protected:
    void run() override {}
};

TEST(LinkTimers, TheProgramsAreQtTimersOfTheSupervisorNamedForTheirRole) {
    test::TempEnv env;
    AppConfig cfg;
    const QList<ComPortInfo> listed{{cfg.com_port, QStringLiteral("USB Serial Port"), std::nullopt}};
    LinkSupervisor link(
        cfg, PortOrigin::SETTINGS, [] { return std::chrono::steady_clock::now(); },
        [] { return new IdleReader(); }, [listed] { return listed; });
    const QList<QTimer*> timers = link.findChildren<QTimer*>();
    QStringList names;
    for (const QTimer* timer : timers) {
        names << timer->objectName();
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    }
    names.sort();
    EXPECT_EQ(names, QStringList({"connect_delay_timer", "reconnect_timer", "watchdog_timer"}));

    link.start();
    const auto* watchdog = link.findChild<QTimer*>(QStringLiteral("watchdog_timer"));
    ASSERT_NE(watchdog, nullptr);
    EXPECT_TRUE(watchdog->isActive());
    EXPECT_FALSE(watchdog->isSingleShot());
    EXPECT_EQ(watchdog->interval(), 500);
    EXPECT_TRUE(link.findChild<QTimer*>(QStringLiteral("reconnect_timer"))->isSingleShot());
    EXPECT_TRUE(link.findChild<QTimer*>(QStringLiteral("connect_delay_timer"))->isSingleShot());
    link.shutdown();
    EXPECT_FALSE(watchdog->isActive());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(LinkTimers, AQtTimerCallsItsOwnerOnTheEventLoopAndGoesWithEitherOfThem) {
    for (const bool repeating : {false, true}) {
        QObject owner;
        int timeouts = 0;
        std::unique_ptr<LinkTimer> timer = make_qt_link_timer(
            owner, {QStringLiteral("probe_timer"), repeating, [&timeouts] { ++timeouts; }});
        auto* qt_timer = owner.findChild<QTimer*>(QStringLiteral("probe_timer"));
        ASSERT_NE(qt_timer, nullptr);
        timer->start(0ms);
        EXPECT_EQ(timeouts, 0) << "never from within start";
        ASSERT_TRUE(QTest::qWaitFor([&timeouts] { return timeouts > 0; }, 20000));
        EXPECT_EQ(qt_timer->isActive(), repeating);
        timer->stop();
        EXPECT_FALSE(qt_timer->isActive());
        const int stopped_at = timeouts;
        QCoreApplication::processEvents();
        EXPECT_EQ(timeouts, stopped_at);
        timer.reset();
        EXPECT_EQ(owner.findChild<QTimer*>(QStringLiteral("probe_timer")), nullptr);
    }
    // An owner that goes first takes its timer along; the seam's end then has nothing to delete.
    auto owner = std::make_unique<QObject>();
    std::unique_ptr<LinkTimer> timer =
        make_qt_link_timer(*owner, {QStringLiteral("probe_timer"), false, [] {}});
    owner.reset();
    timer.reset();
}

}  // namespace
}  // namespace orvidane
