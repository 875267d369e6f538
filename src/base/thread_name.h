#pragma once

namespace orvidane {

// Names the calling thread for debuggers, ps and crash dumps. Linux keeps at most 15 bytes.
void set_current_thread_name(const char* name);

}  // namespace orvidane
