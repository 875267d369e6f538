#include "base/thread_name.h"
#include "base/thread_name_win32.h"

namespace orvidane {

// A name is a debugging aid: a system without SetThreadDescription simply shows none.
void set_current_thread_name(const char* name) { win32::set_current_thread_name(name); }

}  // namespace orvidane
