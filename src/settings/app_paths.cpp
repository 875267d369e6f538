/*
 * Finds the resource directory by testing for a marker file in the place where an installation
 * would keep it, and falls back to the source tree's directory fixed at build time.
 */
#include "settings/app_paths.h"

#include "build_info.h"

#include <QDir>
#include <QFileInfo>

namespace orvidane {

namespace {

// The installed resources are recognised by the file that every installation carries.
const char MARKER_FILE[] = "VERSION";

}  // namespace

std::optional<QString> detail::installed_resource_dir(const QString& executable_path) {
    if (executable_path.isEmpty()) {
        return std::nullopt;
    }
    const QString dir = installed_layout_dir(executable_path);
    // A directory of that name does not count.
    if (!QFileInfo(QDir(dir).filePath(QString::fromLatin1(MARKER_FILE))).isFile()) {
        return std::nullopt;
    }
    return dir;
}

bool is_installed_build() { return detail::installed_resource_dir(application_executable()).has_value(); }

QString project_root() {
    if (const auto installed = detail::installed_resource_dir(application_executable())) {
        return *installed;
    }
    return QString::fromUtf8(build_info::SOURCE_RESOURCES_DIR);
}

QString resource_path(const QStringList& parts) {
    QString path = project_root();
    for (const QString& part : parts) {
        // An absolute part would replace everything joined before it, so parts must be relative.
        path = QDir(path).filePath(part);
    }
    return QDir::cleanPath(path);
}

QString application_executable() {
    const QString path = detail::current_executable_path();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() is empty when the file does not exist; the absolute path then serves,
    // with links unresolved.
    return resolved.isEmpty() ? QFileInfo(path).absoluteFilePath() : resolved;
}

}  // namespace orvidane
