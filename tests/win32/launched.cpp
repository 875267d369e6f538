// Started by the launch test through start_detached, without arguments: it writes "started" to the
// file named by ORVIDANE_WINE_MARKER, then stays a few seconds so that the test can see whether it
// holds any of the starting process's handles.
#include <windows.h>

#include <string>

int main() {
    wchar_t marker[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"ORVIDANE_WINE_MARKER", marker, MAX_PATH) == 0) {
        return 2;
    }
    const std::string text = "started";
    const HANDLE file =
        CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    Sleep(3000);
    return 0;
}
