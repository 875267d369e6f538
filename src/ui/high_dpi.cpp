/*
 * Sets application-wide Qt switches through static calls, so it works before any application
 * object exists, as Qt 5 requires.
 */
#include "ui/high_dpi.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace orvidane {

void set_high_dpi_attributes() {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

}  // namespace orvidane
