// orvidane-headless: the monitor without a window, for kiosks, servers and tests. It loads the same
// settings, keeps the same operational log and cycle records as the desktop program, and prints every
// status message, time-stamped, on standard output until SIGINT or SIGTERM.

#include "app/logging_setup.h"
#include "app/single_instance.h"
#include "app/stop_requests.h"
#include "monitor/controller.h"
#include "settings/version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lc, "headless")

const QString CONSOLE_OPTION = QStringLiteral("--console");

void _print_line(const QString& text) {
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text + '\n')
            .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvidane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvidane"));
    QCoreApplication::setApplicationVersion(orvidane::APP_VERSION);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString& argument : arguments) {
        if (argument != CONSOLE_OPTION) {
            std::fprintf(stderr, "usage: orvidane-headless [--console]\n");
            return 2;
        }
    }
    const bool echo_console = arguments.contains(CONSOLE_OPTION);

    const std::unique_ptr<orvidane::SingleInstance> guard = orvidane::SingleInstance::acquire();
    if (!guard) {
        std::printf("Another copy of Orvidane is already running.\n");
        return 0;
    }

    // The settings are loaded (and on a first start written) here; a data root that cannot be
    // written is reported instead of ending in an uncaught exception.
    std::unique_ptr<orvidane::AppController> owned_controller;
    try {
        owned_controller = std::make_unique<orvidane::AppController>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvidane-headless: cannot load the settings: %s\n", error.what());
        return 1;
    }
    orvidane::AppController& controller = *owned_controller;
    orvidane::configure_file_logging(controller.config().data_root);

    // Standard output carries the time-stamped status lines; serial-console texts join them only
    // with --console, time-stamped the same way, never as the development echo's bare lines.
    QObject::connect(&controller, &orvidane::AppController::message, &controller, _print_line);
    if (echo_console) {
        QObject::connect(&controller, &orvidane::AppController::serial_console_line, &controller,
                         _print_line);
    }
    controller.startup_recovery();
    // As in the window: status messages from here on are also kept in the operational log; those of
    // the recovery are there already.
    QObject::connect(&controller, &orvidane::AppController::message, &controller,
                     [](const QString& text) { qCInfo(lc).noquote() << text; });

    orvidane::StopRequests stop_requests;
    QObject::connect(&stop_requests, &orvidane::StopRequests::requested, &app, [&controller] {
        controller.shutdown();
        QCoreApplication::quit();
    });

    controller.start_serial();
    return QCoreApplication::exec();
}
