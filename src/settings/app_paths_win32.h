#pragma once

#include <string>

namespace orvidane::win32 {

// The running executable's full path as Windows reports it; empty if it cannot be had.
std::wstring current_executable_path();

}  // namespace orvidane::win32
