// orvidane: the desktop program. Brings the autostart entry in line with the settings, lets only one
// copy run, shows the maker's splash for five seconds, then builds the monitor and the main window
// that shows it.

#include "app/app_composition.h"
#include "app/console_printer.h"
#include "app/logging_setup.h"
#include "app/single_instance.h"
#include "app/stop_requests.h"
#include "app/terminal.h"
#include "settings/app_paths.h"
#include "settings/config.h"
#include "settings/version.h"
#include "settings/windows_startup.h"
#include "ui/high_dpi.h"
#include "ui/main_window.h"
#include "ui/platform_look.h"
#include "ui/splash.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Tests and measurements shorten the splash with this; the program itself always waits the full time.
const char SPLASH_OVERRIDE_VARIABLE[] = "ORVIDANE_SPLASH_MS";

int splash_duration_ms() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(SPLASH_OVERRIDE_VARIABLE, &ok);
    return ok && ms >= 0 ? ms : orvidane::SPLASH_DURATION_MS;
}

// Also the first load of the run, which writes the settings file on a first start; a second copy
// does it too. Only the operating system's refusal is ignored.
void ensure_autostart() {
    const orvidane::AppConfig cfg = orvidane::load_config();
    if (!cfg.start_with_windows) {
        return;  // the main window removes the entry
    }
    try {
        orvidane::apply_autostart(true, orvidane::application_executable());
    } catch (const orvidane::AutostartError&) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvidane::set_high_dpi_attributes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvidane"));
    QApplication::setApplicationVersion(orvidane::APP_VERSION);
    QApplication::setOrganizationName(QStringLiteral("Orvidane"));
    orvidane::apply_platform_look();

    try {
        ensure_autostart();
    } catch (const std::exception& error) {
        // Started from a menu there is no console: the reason goes where the user looks.
        std::fprintf(stderr, "orvidane: cannot load the settings: %s\n", error.what());
        QMessageBox::critical(nullptr, QStringLiteral("Orvidane"),
                              QStringLiteral("Orvidane cannot load its settings:\n\n%1").arg(error.what()));
        return 1;
    }
    if (!orvidane::is_installed_build()) {
        orvidane::ensure_terminal();
        orvidane::use_utf8_output();
        orvidane::start_console_echo();
    }

    const std::unique_ptr<orvidane::SingleInstance> guard = orvidane::SingleInstance::acquire();
    if (!guard) {
        return 0;
    }
    // The window goes before the monitor it shows.
    std::unique_ptr<orvidane::AppComposition> monitor;
    std::unique_ptr<orvidane::MainWindow> window;
    // Started again from the menu: the running window comes forward (from the tray too).
    guard->on_second_start([&window] {
        if (window) {
            window->show_from_tray();
        }
    });

    const std::unique_ptr<QSplashScreen> splash = orvidane::build_splash();
    splash->show();
    QApplication::processEvents();

    const QString executable = orvidane::application_executable();
    QTimer::singleShot(splash_duration_ms(), &app, [&] {
        orvidane::CompositionEnvironment env;
        env.start_file_logging = orvidane::configure_file_logging;
        env.console_echo = orvidane::enqueue_console_line;
        try {
            monitor = std::make_unique<orvidane::AppComposition>(std::move(env));
            monitor->recover_interrupted_cycles();
            window = std::make_unique<orvidane::MainWindow>(executable, monitor->controller(),
                                                            monitor->archive_link());
        } catch (const std::exception& error) {
            // A data root that cannot be made: said where the user looks, instead of a silent end.
            std::fprintf(stderr, "orvidane: cannot start: %s\n", error.what());
            splash->close();
            QMessageBox::critical(nullptr, QStringLiteral("Orvidane"),
                                  QStringLiteral("Orvidane cannot start:\n\n%1").arg(error.what()));
            QApplication::exit(1);
            return;
        }
        monitor->start();
        window->show();
        splash->finish(window.get());
    });

    // The session's end (SIGTERM, a closed console) quits like Exit: the window's shutdown runs.
    orvidane::StopRequests stop_requests;
    QObject::connect(&stop_requests, &orvidane::StopRequests::requested, &app, &QApplication::quit);
    return QApplication::exec();
}
