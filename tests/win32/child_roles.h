#pragma once

namespace orvidane::wintest {

// The test program started again as a helper process: win32_tests --child ROLE [args...].
int run_child_role(const char* role, int argc, char** argv);

}  // namespace orvidane::wintest
