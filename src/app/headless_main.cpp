// orvidane-headless: the monitor without a window, for kiosks, servers and tests. It loads the same
// settings, keeps the same operational log and cycle records as the desktop program, and prints every
// status message, time-stamped, on standard output until SIGINT or SIGTERM.

#include "app/logging_setup.h"
#include "app/single_instance.h"
#include "app/stop_requests.h"
#include "monitor/controller.h"
#include "records/record_verifier.h"
#include "settings/config.h"
#include "settings/version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lc, "headless")

const QString CONSOLE_OPTION = QStringLiteral("--console");
const QString VERIFY_OPTION = QStringLiteral("--verify");
const QString SEAL_OPTION = QStringLiteral("--seal");

void _print_line(const QString& text) {
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text + '\n')
            .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void _print_plain(const QString& text) {
    const QByteArray line = (text + '\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

// --verify and --seal: the records of the data root (the settings' one when none is given) against
// their ledger. Verifying only reads; sealing writes the ledger, so it needs the single-instance
// guard that makes the running monitor the ledger's only writer.
int _check_records(bool seal, const QString& data_root) {
    orvidane::AppConfig cfg;
    try {
        cfg = data_root.isEmpty() ? orvidane::load_config() : orvidane::AppConfig();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvidane-headless: cannot load the settings: %s\n", error.what());
        return 1;
    }
    if (!data_root.isEmpty()) {
        cfg.data_root = QDir(data_root).absolutePath();
    }
    if (!seal) {
        const orvidane::VerifyReport report = orvidane::verify_records(cfg.cycles_dir(), cfg.graphs_dir());
        for (const QString& line : report.lines()) {
            _print_plain(line);
        }
        return report.exit_code();
    }
    const std::unique_ptr<orvidane::SingleInstance> guard = orvidane::SingleInstance::acquire();
    if (!guard) {
        std::fprintf(stderr, "orvidane-headless: Orvidane is running; stop it before sealing.\n");
        return 1;
    }
    try {
        const QList<orvidane::LedgerRow> sealed = orvidane::seal_records(cfg.cycles_dir(), cfg.graphs_dir());
        for (const orvidane::LedgerRow& row : sealed) {
            _print_plain(QStringLiteral("sealed: %1").arg(row.file));
        }
        _print_plain(QStringLiteral("Files sealed: %1.").arg(sealed.size()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvidane-headless: %s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvidane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvidane"));
    QCoreApplication::setApplicationVersion(orvidane::APP_VERSION);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString command = arguments.value(0);
    if ((command == VERIFY_OPTION || command == SEAL_OPTION) && arguments.size() <= 2) {
        return _check_records(command == SEAL_OPTION, arguments.value(1));
    }
    for (const QString& argument : arguments) {
        if (argument != CONSOLE_OPTION) {
            std::fprintf(
                stderr, "usage: orvidane-headless [--console] | --verify [DATA_ROOT] | --seal [DATA_ROOT]\n");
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
