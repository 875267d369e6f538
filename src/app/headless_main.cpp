// orvidane-headless: the monitor without a window, for kiosks, servers and tests. It loads the same
// settings, keeps the same operational log and cycle records as the desktop program, and prints every
// status message, time-stamped, on standard output until SIGINT or SIGTERM. With --verify it checks
// the cycle records against their ledger instead, and with --seal it enters those from before it;
// --check and --release check a cycle against its profile and enter a decision on its load.

#include "app/app_composition.h"
#include "app/headless_options.h"
#include "app/logging_setup.h"
#include "app/release_commands.h"
#include "app/single_instance.h"
#include "app/stop_requests.h"
#include "archive/archive_connection.h"
#include "archive/archive_schema.h"
#include "archive/archive_verifier.h"
#include "monitor/alarm_board.h"
#include "monitor/controller.h"
#include "records/data_root_lock.h"
#include "records/record_verifier.h"
#include "settings/config.h"
#include "settings/version.h"
#include "workflows/ledger_writers.h"
#include "workflows/record_sealing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace {

void write_text(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void print_line(const QString& text) {
    write_text(stdout, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
                           text + QLatin1Char('\n'));
}

// --verify and --seal: the records of the data root (the settings' one unless given) against their
// ledger. Verifying only reads. Sealing writes the ledger, so it first takes the guards of a monitor
// on the settings and of one given this data root, and the data root's records lock: while it holds
// them no monitor can write there.
int check_records(const orvidane::HeadlessOptions& options) {
    orvidane::AppConfig cfg;
    try {
        cfg = options.data_root ? orvidane::AppConfig() : orvidane::read_config();
    } catch (const std::exception& error) {
        write_text(stderr,
                   QStringLiteral("orvidane-headless: cannot load the settings: %1\n").arg(error.what()));
        return 1;
    }
    if (options.data_root) {
        cfg.data_root = *options.data_root;
    }
    if (const std::optional<QString> problem = orvidane::data_root_problem(cfg.data_root)) {
        write_text(stderr, QStringLiteral("orvidane-headless: %1\n").arg(*problem));
        return 1;
    }
    if (options.action == orvidane::HeadlessOptions::Action::VERIFY) {
        const orvidane::VerifyReport report = orvidane::verify_records(cfg.cycles_dir(), cfg.graphs_dir());
        write_text(stdout, report.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return report.exit_code();
    }
    const std::unique_ptr<orvidane::SingleInstance> settings_guard = orvidane::SingleInstance::acquire();
    const std::unique_ptr<orvidane::SingleInstance> root_guard =
        settings_guard ? orvidane::SingleInstance::acquire(orvidane::data_root_instance_key(cfg.data_root))
                       : nullptr;
    // A monitor with settings of its own may still record in this data root: its records lock says so.
    orvidane::DataRootLock records_lock(cfg.data_root);
    if (!root_guard || !records_lock.acquire()) {
        write_text(stderr,
                   QStringLiteral("orvidane-headless: Orvidane is running; stop it before sealing.\n"));
        return 1;
    }
    try {
        QString text;
        orvidane::LedgerWriters ledgers;
        const QList<orvidane::LedgerRow> sealed =
            orvidane::seal_records(*ledgers.for_cycles_dir(cfg.cycles_dir()), cfg.graphs_dir());
        for (const orvidane::LedgerRow& row : sealed) {
            text += QStringLiteral("sealed: %1\n").arg(row.file);
        }
        write_text(stdout, text + QStringLiteral("Files sealed: %1.\n").arg(sealed.size()));
    } catch (const std::exception& error) {
        write_text(stderr, QStringLiteral("orvidane-headless: %1\n").arg(error.what()));
        return 1;
    }
    return 0;
}

// --archive-init, --archive-add-sterilizer and --archive-verify: the department archive, set up, its
// sterilizers given to their logins, or compared with the records.
int archive_action(const orvidane::HeadlessOptions& options) {
    QString url = options.archive_url;
    try {
        if (options.action == orvidane::HeadlessOptions::Action::ARCHIVE_INIT) {
            orvidane::ArchiveConnection archive(url);
            const int found = orvidane::init_archive_schema(archive);
            write_text(stdout,
                       QStringLiteral("Archive %1: schema version %2 (%3); roles %4 and %5 granted.\n")
                           .arg(orvidane::redact_archive_url(url))
                           .arg(orvidane::ARCHIVE_SCHEMA_VERSION)
                           .arg(found == 0 ? QStringLiteral("created") : QStringLiteral("was %1").arg(found))
                           .arg(QLatin1String(orvidane::ARCHIVE_WRITER_ROLE),
                                QLatin1String(orvidane::ARCHIVE_READER_ROLE)));
            return 0;
        }
        if (options.action == orvidane::HeadlessOptions::Action::ARCHIVE_ADD_STERILIZER) {
            orvidane::ArchiveConnection archive(url);
            const std::optional<QString> previous = orvidane::add_archive_sterilizer(
                archive, options.archive_sterilizer_id, options.archive_login);
            write_text(stdout, QStringLiteral("Archive %1: the records of \"%2\" are written by the login %3 "
                                              "only (%4).\n")
                                   .arg(orvidane::redact_archive_url(url), options.archive_sterilizer_id,
                                        options.archive_login,
                                        !previous ? QStringLiteral("new")
                                        : *previous == options.archive_login
                                            ? QStringLiteral("unchanged")
                                            : QStringLiteral("was the login %1").arg(*previous)));
            return 0;
        }
        orvidane::AppConfig cfg;
        try {
            cfg = orvidane::read_config();
        } catch (const orvidane::ConfigReadError& error) {
            write_text(stderr,
                       QStringLiteral("orvidane-headless: cannot load the settings: %1\n").arg(error.what()));
            return 1;
        }
        if (options.data_root) {
            cfg.data_root = *options.data_root;
        }
        url = cfg.archive_url;
        if (url.trimmed().isEmpty()) {
            write_text(stderr, QStringLiteral("orvidane-headless: no archive: archive_url is empty in %1\n")
                                   .arg(orvidane::config_path()));
            return 1;
        }
        orvidane::ArchiveConnection archive(url);
        const orvidane::ArchiveVerifyReport report = orvidane::verify_archive(
            archive, cfg.archive_sterilizer_id(), cfg.cycles_dir(), cfg.graphs_dir());
        write_text(stdout, report.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return report.exit_code();
    } catch (const std::exception& error) {
        write_text(stderr, QStringLiteral("orvidane-headless: archive %1: %2\n")
                               .arg(orvidane::redact_archive_url(url), QString::fromUtf8(error.what())));
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvidane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvidane"));
    QCoreApplication::setApplicationVersion(orvidane::APP_VERSION);

    const orvidane::HeadlessOptions options = orvidane::parse_headless_options(QCoreApplication::arguments());
    switch (options.action) {
        case orvidane::HeadlessOptions::Action::HELP:
        case orvidane::HeadlessOptions::Action::VERSION:
            write_text(stdout, options.text);
            return 0;
        case orvidane::HeadlessOptions::Action::USAGE_ERROR:
            write_text(stderr, options.text + QLatin1Char('\n'));
            return orvidane::USAGE_ERROR_EXIT;
        case orvidane::HeadlessOptions::Action::VERIFY:
        case orvidane::HeadlessOptions::Action::SEAL:
            return check_records(options);
        case orvidane::HeadlessOptions::Action::ARCHIVE_INIT:
        case orvidane::HeadlessOptions::Action::ARCHIVE_ADD_STERILIZER:
        case orvidane::HeadlessOptions::Action::ARCHIVE_VERIFY:
            return archive_action(options);
        case orvidane::HeadlessOptions::Action::CHECK:
        case orvidane::HeadlessOptions::Action::RELEASE: {
            const orvidane::CommandOutcome outcome =
                options.action == orvidane::HeadlessOptions::Action::CHECK
                    ? orvidane::run_check_command(options)
                    : orvidane::run_release_command(options);
            write_text(stdout, outcome.out);
            write_text(stderr, outcome.err);
            return outcome.exit_code;
        }
        case orvidane::HeadlessOptions::Action::RUN:
            break;
    }

    const std::unique_ptr<orvidane::SingleInstance> guard = orvidane::SingleInstance::acquire(
        options.data_root ? orvidane::data_root_instance_key(*options.data_root)
                          : orvidane::SINGLE_INSTANCE_KEY);
    if (!guard) {
        std::printf("Another copy of Orvidane is already running.\n");
        return 0;
    }

    // The settings are loaded (and on a first start written) here; a data root that cannot be
    // written is reported instead of ending in an uncaught exception.
    std::unique_ptr<orvidane::AppComposition> monitor;
    try {
        orvidane::CompositionEnvironment env;
        env.controller.adjust_settings = [&options](orvidane::AppConfig& cfg) {
            if (options.data_root) {
                cfg.data_root = *options.data_root;
            }
            if (options.port) {
                cfg.com_port = *options.port;
            }
        };
        if (options.port) {
            env.controller.port_origin = orvidane::PortOrigin::COMMAND_LINE;
        }
        env.start_file_logging = orvidane::configure_file_logging;
        monitor = std::make_unique<orvidane::AppComposition>(std::move(env));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvidane-headless: cannot load the settings: %s\n", error.what());
        return 1;
    }
    orvidane::AppController& controller = monitor->controller();

    // Standard output carries the time-stamped status lines, those of the recovery included;
    // serial-console texts join them only with --console, time-stamped the same way, never as the
    // development echo's bare lines.
    QObject::connect(&controller, &orvidane::AppController::message, &controller, print_line);
    if (options.echo_console) {
        QObject::connect(&controller, &orvidane::AppController::serial_console_line, &controller, print_line);
    }
    // The window's alarms as status lines: records that cannot be written must not go unseen here
    // either.
    orvidane::AlarmBoard alarms;
    QObject::connect(
        &alarms, &orvidane::AlarmBoard::raised, &controller,
        [](orvidane::Alarm, const QString& text) { print_line(QStringLiteral("Alarm: ") + text); });
    QObject::connect(
        &alarms, &orvidane::AlarmBoard::cleared, &controller,
        [](orvidane::Alarm, const QString& text) { print_line(QStringLiteral("Alarm cleared: ") + text); });
    alarms.watch(controller);
    alarms.check_data_root(controller.config());
    monitor->recover_interrupted_cycles();

    orvidane::StopRequests stop_requests;
    QObject::connect(&stop_requests, &orvidane::StopRequests::requested, &app, [&monitor] {
        monitor->shutdown();
        QCoreApplication::quit();
    });

    monitor->start();
    return QCoreApplication::exec();
}
