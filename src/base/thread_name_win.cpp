#include "base/thread_name.h"

#include <QString>

#include <windows.h>

#include <string>

namespace orvidane {

void set_current_thread_name(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so older systems still run.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) {
        const std::wstring wide = QString::fromUtf8(name).toStdWString();
        set_description(GetCurrentThread(), wide.c_str());
    }
}

}  // namespace orvidane
