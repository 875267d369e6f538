#pragma once

namespace orvidane::win32 {

// Names the calling thread (UTF-8) for debuggers and crash dumps. SetThreadDescription exists from
// Windows 10 1607 on and is looked up at run time; false where it is missing or refuses the name.
bool set_current_thread_name(const char* name);

}  // namespace orvidane::win32
