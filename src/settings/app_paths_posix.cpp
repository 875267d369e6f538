#include "settings/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvidane {

QString detail::current_executable_path() {
    // Linux names the running image here even before an application object exists.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString installed_layout_dir(const QString& executable_path) {
    // <prefix>/bin/orvidane keeps its resources in <prefix>/share/orvidane.
    return QDir::cleanPath(
        QFileInfo(executable_path).absoluteDir().absoluteFilePath(QStringLiteral("../share/orvidane")));
}

}  // namespace orvidane
