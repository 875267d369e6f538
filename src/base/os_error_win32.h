#pragma once

#include <stdexcept>
#include <string>

namespace orvidane::win32 {

// The system's text for a GetLastError or LSTATUS code, in UTF-8, without a closing full stop so
// that it reads well inside a sentence; "error {code}" when the system has none.
std::string error_text(unsigned long code);

// A Win32 call failed: what() is the system's text, code() the number it came with.
class Error : public std::runtime_error {
public:
    explicit Error(unsigned long code) : std::runtime_error(error_text(code)), code_(code) {}
    unsigned long code() const { return code_; }

private:
    unsigned long code_;
};

// Throws Error for GetLastError().
[[noreturn]] void throw_last_error();

}  // namespace orvidane::win32
