/*
 * Owns the controller and the archive link and fixes their order: settings load in the
 * constructor, then recovery, then start, and the destructor runs shutdown.
 */
#include "app/app_composition.h"

#include <QLoggingCategory>

#include <utility>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "app_composition")

}  // namespace

AppComposition::AppComposition(CompositionEnvironment env)
    : controller_(std::make_unique<AppController>(std::move(env.controller))) {
    if (env.console_echo) {
        controller_->set_console_echo(std::move(env.console_echo));
    }
    // env.controller was moved from above, so the data root comes from the settings the controller
    // loaded.
    if (env.start_file_logging) {
        env.start_file_logging(controller_->config().data_root);
    }
}

AppComposition::~AppComposition() { shutdown(); }

void AppComposition::recover_interrupted_cycles() {
    controller_->startup_recovery();
    QObject::connect(controller_.get(), &AppController::message, controller_.get(),
                     [](const QString& text) { qCInfo(lc).noquote() << text; });
}

void AppComposition::start() {
    controller_->start_serial();
    archive_link_.apply(controller_->config());
}

void AppComposition::shutdown() {
    // The link stops while the controller still exists; members are destroyed in reverse order, so
    // the controller goes first.
    archive_link_.stop();
    controller_->shutdown();
}

}  // namespace orvidane
