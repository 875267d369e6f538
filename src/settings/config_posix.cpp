#include "settings/config.h"

#include <QDir>

namespace orvidane {

QString default_com_port() { return QStringLiteral("/dev/ttyUSB0"); }

QString fallback_local_app_data() {
    // XDG base directories: a relative XDG_DATA_HOME is invalid and ignored.
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return xdg;
    }
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/share"));
}

}  // namespace orvidane
