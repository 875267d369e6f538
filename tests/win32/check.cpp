/*
 * Runs the registered Win32 tests one after another and gives them helpers for paths, environment
 * variables and child processes. Registration objects fill one shared list during static
 * initialisation, before main walks it. A failed check travels as an exception from fail() to the
 * loop in main, which prints the result and goes on with the next test. With --child the same
 * program plays a helper process instead and runs no tests.
 */
#include "check.h"

#include "base/os_error_win32.h"
#include "base/utf16_win32.h"
#include "child_roles.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvidane::wintest {

namespace {

struct Test {
    const char* name;
    TestFunction function;
};

// A function-local static is built on first use, so registrations from other source files work
// whatever order their static objects are constructed in.
std::vector<Test>& tests() {
    static std::vector<Test> all;
    return all;
}

}  // namespace

Registration::Registration(const char* name, TestFunction function) { tests().push_back({name, function}); }

void fail(const char* file, int line, const std::string& what) {
    const char* base = std::strrchr(file, '/');
    throw Failure(std::string(base ? base + 1 : file) + ":" + std::to_string(line) + ": " + what);
}

std::wstring environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    // The first call counts the terminating null, the second does not: for "abc" they return 4 and
    // 3, and the resize drops the extra character.
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::wstring work_dir() {
    std::wstring dir = environment(L"ORVIDANE_WINE_WORK_DIR");
    if (dir.empty()) {
        // fail() throws, so the back() below never meets an empty string.
        fail(__FILE__, __LINE__, "ORVIDANE_WINE_WORK_DIR is not set (run the program through wine_host)");
    }
    if (dir.back() != L'\\') {
        dir += L'\\';
    }
    return dir;
}

}  // namespace orvidane::wintest

// win32_tests [name-part...]   runs the tests whose names contain one of the parts (all without any)
// win32_tests --child ROLE ... plays a second process for a test (see child_roles.h)
int main(int argc, char** argv) {
    using namespace orvidane::wintest;
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        return run_child_role(argv[2], argc - 3, argv + 3);
    }
    int failed = 0;
    int ran = 0;
    for (const Test& test : tests()) {
        bool selected = argc < 2;
        for (int i = 1; i < argc; ++i) {
            selected = selected || std::strstr(test.name, argv[i]) != nullptr;
        }
        if (!selected) {
            continue;
        }
        ++ran;
        const auto start = std::chrono::steady_clock::now();
        // Empty means passed. Both handlers leave text here even for an exception without a
        // message, as fail() adds the place and the other handler a prefix.
        std::string problem;
        try {
            test.function();
        } catch (const Failure& failure) {
            problem = failure.what();
        } catch (const std::exception& error) {
            problem = std::string("unexpected exception: ") + error.what();
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (problem.empty()) {
            std::printf("[ OK ] %s (%lld ms)\n", test.name, static_cast<long long>(ms));
        } else {
            ++failed;
            std::printf("[FAIL] %s (%lld ms)\n       %s\n", test.name, static_cast<long long>(ms),
                        problem.c_str());
        }
        // Keeps the results so far visible if a later test crashes the process.
        std::fflush(stdout);
    }
    std::printf("%d of %d Win32 tests passed\n", ran - failed, ran);
    // A run that selected nothing also fails, so a mistyped name part cannot pass for success.
    return failed == 0 && ran > 0 ? 0 : 1;
}

namespace orvidane::wintest {

ProgramResult run_program(const std::wstring& command_line) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        fail(__FILE__, __LINE__, "CreatePipe failed");
    }
    // Only the write end is meant for the child; this end stays with the parent.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a modifiable copy.
    std::wstring line = command_line;
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // Read before CloseHandle, which could overwrite the error code.
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    // The parent must drop its own write end, or the read loop below would never see the pipe end.
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        fail(__FILE__, __LINE__,
             "cannot start " + win32::to_utf8(command_line) + ": " + win32::error_text(error));
    }
    ProgramResult result;
    char buffer[4096];
    DWORD got = 0;
    // Drained before waiting for the exit: a child that fills the pipe would block, and neither
    // side would get on.
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        result.output.append(buffer, got);
    }
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

std::wstring own_path() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace orvidane::wintest
