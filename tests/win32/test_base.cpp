/*
 * Checks the Win32 helpers that the rest of the program builds on: system error texts, conversion
 * between UTF-8 and UTF-16, and thread names as the system itself reports them.
 */
#include "base/os_error_win32.h"
#include "base/thread_name_win32.h"
#include "base/utf16_win32.h"
#include "check.h"

#include <windows.h>

#include <thread>

WIN_TEST(error_texts_read_inside_a_sentence) {
    using orvidane::win32::error_text;
    for (const unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS}) {
        const std::string text = error_text(code);
        // A text that starts with "error " is the numeric fallback, so known codes must not give
        // it.
        CHECK_THAT(!text.empty() && text.back() != '.' && text.back() != '\n' && text.rfind("error ", 0) != 0,
                   code << " gave '" << text << "'");
    }
    CHECK(error_text(0x2FFFFFFF) == "error 805306367");
    const orvidane::win32::Error error(ERROR_ACCESS_DENIED);
    CHECK(error.code() == ERROR_ACCESS_DENIED && error_text(ERROR_ACCESS_DENIED) == error.what());
}

WIN_TEST(utf8_and_utf16_convert_both_ways) {
    using namespace orvidane::win32;
    // The literal is split because a hex escape takes in every hex digit after it: "\xbc" followed
    // directly by "f" would be read as one escape.
    const std::string text =
        "Pr\xc3\xbc"
        "fung 37 \xc2\xb0"
        "C \xe2\x9c\x93 \xf0\x9f\x98\x80";
    const std::wstring wide = to_utf16(text);
    CHECK(wide == L"Pr\u00fcfung 37 \u00b0C \u2713 \U0001F600");
    CHECK(to_utf8(wide) == text);
    CHECK(to_utf16("").empty() && to_utf8(L"").empty());
}

WIN_TEST(thread_names_reach_the_system) {
    using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, so the test program also starts where kernel32 lacks the function.
    const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    std::wstring seen;
    bool named = false;
    std::thread worker([&] {
        named = orvidane::win32::set_current_thread_name("SerialRxPump \xc2\xb0");
        PWSTR description = nullptr;
        if (get_description && SUCCEEDED(get_description(GetCurrentThread(), &description))) {
            seen = description;
            // The system allocates the description and the caller frees it.
            LocalFree(description);
        }
    });
    // Only after the join may this thread read what the worker wrote.
    worker.join();
    // Both calls exist from Windows 10 1607 on; where they are missing the name is quietly not set.
    CHECK_THAT(named == (get_description != nullptr), "named " << named);
    if (named) {
        CHECK(seen == L"SerialRxPump \u00b0");
    }
}
