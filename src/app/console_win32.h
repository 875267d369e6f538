#pragma once

namespace orvidane::win32 {

// The console of a development run, as the entry point sets it up before anything is written:
// nothing when standard output is already a terminal (a console, or a terminal emulator's pipe is
// not one) or the process has a console window; otherwise a new console, with standard output and
// error (the C and C++ streams too) written to its "CONOUT$" as UTF-8. Every failure is ignored;
// true when a console was made.
bool ensure_console();

}  // namespace orvidane::win32
