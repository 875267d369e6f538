/*
 * Gives the Windows defaults, building the fallback folder from the home directory with native
 * separators.
 */
#include "settings/config.h"

#include <QDir>

namespace orvidane {

QString default_com_port() { return QStringLiteral("COM4"); }

QString fallback_local_app_data() {
    return QDir::toNativeSeparators(QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Local")));
}

}  // namespace orvidane
