#include "settings/app_paths_win32.h"

#include <windows.h>

#include <vector>

namespace orvidane::win32 {

std::wstring current_executable_path() {
    // Long paths exceed MAX_PATH; a name that filled the buffer may have been cut, so grow and retry.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace orvidane::win32
