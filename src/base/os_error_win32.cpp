/*
 * Fetches and trims the system's error messages and throws them as Error.
 */
#include "base/os_error_win32.h"

#include "base/utf16_win32.h"

#include <windows.h>

namespace orvidane::win32 {

std::string error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer, so
    // LocalFree() must release it; on failure it stays null, which LocalFree() accepts.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? to_utf8(std::wstring(buffer, length)) : std::string();
    LocalFree(buffer);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    const auto last = text.find_last_not_of(" \t\r\n.");
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text.empty() ? "error " + std::to_string(code) : text;
}

void throw_last_error() { throw Error(GetLastError()); }

}  // namespace orvidane::win32
