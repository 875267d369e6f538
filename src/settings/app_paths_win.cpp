#include "settings/app_paths.h"

#include <QFileInfo>

#include <windows.h>

#include <vector>

namespace orvidane {

QString detail::current_executable_path() {
    // Long paths exceed MAX_PATH; grow the buffer until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return QString::fromWCharArray(buffer.data(), static_cast<int>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

QString _installed_layout_dir(const QString& executable_path) {
    // The installer unpacks the resources beside the executable.
    return QFileInfo(executable_path).absolutePath();
}

}  // namespace orvidane
