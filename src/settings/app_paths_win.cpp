#include "settings/app_paths.h"
#include "settings/app_paths_win32.h"

#include <QFileInfo>

namespace orvidane {

QString detail::current_executable_path() {
    return QString::fromStdWString(win32::current_executable_path());
}

QString installed_layout_dir(const QString& executable_path) {
    // The installer unpacks the resources beside the executable.
    return QFileInfo(executable_path).absolutePath();
}

}  // namespace orvidane
