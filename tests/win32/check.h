#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

// A small test runner for the Win32 cores: no Qt and no GoogleTest, so that it cross-compiles with
// MinGW alone and runs under Wine.
namespace orvidane::wintest {

using TestFunction = void (*)();

struct Registration {
    Registration(const char* name, TestFunction function);
};

// Thrown by a failed CHECK: ends the test, which is then reported as failed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* file, int line, const std::string& what);

// A scratch directory of this run, as a Windows path with a trailing backslash.
std::wstring work_dir();

// The environment variable's value, or empty.
std::wstring environment(const wchar_t* name);

}  // namespace orvidane::wintest

#define WIN_TEST(name)                                                                      \
    static void test_##name();                                                              \
    static const ::orvidane::wintest::Registration registration_##name(#name, test_##name); \
    static void test_##name()

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            ::orvidane::wintest::fail(__FILE__, __LINE__, "CHECK(" #condition ")"); \
        }                                                                           \
    } while (false)

// CHECK with the values that made it fail: CHECK_THAT(a == b, "a=" << a << " b=" << b).
#define CHECK_THAT(condition, values)                                         \
    do {                                                                      \
        if (!(condition)) {                                                   \
            std::ostringstream what_failed;                                   \
            what_failed << "CHECK(" #condition "): " << values;               \
            ::orvidane::wintest::fail(__FILE__, __LINE__, what_failed.str()); \
        }                                                                     \
    } while (false)

namespace orvidane::wintest {

struct ProgramResult {
    unsigned long exit_code = 0;
    std::string output;  // standard output and error together
};

// Runs a command line to its end (bounded: 60 s) and collects what it printed.
ProgramResult run_program(const std::wstring& command_line);

// This program's own path.
std::wstring own_path();

}  // namespace orvidane::wintest
