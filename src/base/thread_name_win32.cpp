/*
 * Names the calling thread through SetThreadDescription, converting the UTF-8 name to UTF-16
 * first.
 */
#include "base/thread_name_win32.h"

#include "base/utf16_win32.h"

#include <windows.h>

namespace orvidane::win32 {

bool set_current_thread_name(const char* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Resolved on the first call and kept; a direct import would stop the program from loading
    // where it is missing.
    static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description == nullptr) {
        return false;
    }
    return SUCCEEDED(set_description(GetCurrentThread(), to_utf16(name).c_str()));
}

}  // namespace orvidane::win32
