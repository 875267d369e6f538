#include "settings/config.h"

#include <QDir>

namespace orvidane {

QString _default_com_port() { return QStringLiteral("COM4"); }

QString _fallback_local_app_data() {
    return QDir::toNativeSeparators(QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Local")));
}

}  // namespace orvidane
