/*
 * Adapts the Windows signature check and process start to Qt strings and to the exceptions the
 * updater expects. Both functions build the path with native_path, because the file held open by
 * verify_and_hold is found again by its exact path when start_detached releases it.
 */
#include "base/os_error_win32.h"
#include "update/installer_win32.h"
#include "update/updater.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>
#include <string>

namespace orvidane {

namespace {

std::wstring native_path(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

}  // namespace

// The system's trust store decides here; options.signature_ca_file applies to the osslsigncode check only.
void verify_installer_signature(const QString& path, const UpdaterOptions& options) {
    // A rejected file has already been deleted by this call, so only logging and throwing remain.
    const std::string problem = win32::verify_and_hold(native_path(path), options.publisher.toStdWString());
    if (problem.empty()) {
        qCInfo(lc_updater, "Installer signature verified (signer %s)", qUtf8Printable(options.publisher));
        return;
    }
    qCWarning(lc_updater, "Installer rejected and deleted: %s", problem.c_str());
    throw std::runtime_error(problem);
}

void detail::start_installer_process(const QString& path) {
    const std::wstring native = native_path(path);
    try {
        win32::start_detached(native);
    } catch (const win32::Error& error) {
        // Adds the path to the system's error text and turns it into a runtime_error.
        throw std::runtime_error(QStringLiteral("Cannot start %1: %2")
                                     .arg(QString::fromStdWString(native), QString::fromUtf8(error.what()))
                                     .toStdString());
    }
}

}  // namespace orvidane
