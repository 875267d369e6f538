#include "peer.h"

#include "base/os_error_win32.h"

#include <windows.h>

#include <stdexcept>

namespace orvidane::wintest {

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[64] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 64);
    if (length == 0 || length >= 64) {
        throw std::runtime_error("run the program through wine_host: a COM port variable is missing");
    }
    return value;
}

}  // namespace

std::wstring Peer::port() { return variable(L"ORVIDANE_WINE_PORT"); }

Peer::Peer() {
    // The control line is plain blocking I/O, independent of the serial code under test.
    const std::wstring path = L"\\\\.\\" + variable(L"ORVIDANE_WINE_CONTROL");
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        win32::throw_last_error();
    }
    // A one-byte read returns when the byte is there, or after 10 s. (Wine does not honour the
    // "return at the first byte" form, MAXDWORD interval and multiplier, for larger reads.)
    COMMTIMEOUTS timeouts{0, 0, 10000, 0, 10000};
    SetCommTimeouts(handle, &timeouts);
    control_ = handle;
}

Peer::~Peer() { CloseHandle(static_cast<HANDLE>(control_)); }

void Peer::command(const std::string& text) {
    const HANDLE handle = static_cast<HANDLE>(control_);
    const std::string line = text + "\n";
    DWORD written = 0;
    if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        win32::throw_last_error();
    }
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        char buffer[1];
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            win32::throw_last_error();
        }
        if (got == 0) {
            throw std::runtime_error("the peer did not answer '" + text + "'");
        }
        reply.append(buffer, got);
    }
    if (reply != "done\n") {
        throw std::runtime_error("the peer answered '" + reply + "' to '" + text + "'");
    }
}

}  // namespace orvidane::wintest
