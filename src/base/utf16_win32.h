#pragma once

#include <string>

namespace orvidane::win32 {

// Win32 speaks UTF-16 and the program UTF-8; these convert at that border. Invalid sequences
// become U+FFFD rather than failing, as the texts are names and messages, never data.
std::wstring to_utf16(const std::string& utf8);
std::string to_utf8(const std::wstring& utf16);

}  // namespace orvidane::win32
