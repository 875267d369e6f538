#include "base/durable_file_win32.h"
#include "base/os_error_win32.h"
#include "check.h"

#include <windows.h>

#include <string>

using namespace orvidane;

namespace {

std::string content(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE);
    char buffer[4096];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
}

void write_file(const std::wstring& path, const std::string& text, bool exclusive) {
    const win32::FileHandle file = win32::create_file(path, exclusive);
    win32::write_all(file, text.data(), text.size());
    win32::sync(file);
    win32::close(file);
}

unsigned long error_of(void (*action)(const std::wstring&), const std::wstring& path) {
    try {
        action(path);
    } catch (const win32::Error& error) {
        return error.code();
    }
    return ERROR_SUCCESS;
}

}  // namespace

WIN_TEST(durable_files_with_plain_and_non_ascii_names) {
    // Names as the cycle log makes them, and one with the characters a Windows user's folder can hold.
    for (const std::wstring name :
         {L"cycle_20240101_120000.active.csv", L"Pr\u00fcfung \u00b0C \u2713 \u6e2c.csv"}) {
        const std::wstring path = wintest::work_dir() + name;
        write_file(path, "TYPE,DATE\r\n", true);
        // A reader may look at the file while it is written.
        const win32::FileHandle file = win32::open_for_append(path);
        CHECK(content(path) == "TYPE,DATE\r\n");
        win32::write_all(file, "DATA,1\r\n", 8);
        win32::sync(file);
        win32::close(file);
        CHECK(content(path) == "TYPE,DATE\r\nDATA,1\r\n");
        DeleteFileW(path.c_str());
    }
}

WIN_TEST(exclusive_create_refuses_an_existing_name) {
    const std::wstring path = wintest::work_dir() + L"cycle_20240101_120001.csv";
    write_file(path, "first", true);
    const unsigned long code = error_of([](const std::wstring& p) { write_file(p, "second", true); }, path);
    CHECK_THAT(win32::name_taken(code), code);
    CHECK(content(path) == "first");
    // Without exclusive the name is replaced, as a settings save wants.
    write_file(path, "second", false);
    CHECK(content(path) == "second");
    CHECK(error_of([](const std::wstring& p) { win32::open_for_append(p + L".missing"); }, path) ==
          ERROR_FILE_NOT_FOUND);
}

WIN_TEST(a_move_without_replace_never_touches_an_existing_record) {
    const std::wstring dir = wintest::work_dir();
    const std::wstring active = dir + L"cycle_20240101_120002.active.csv";
    const std::wstring record = dir + L"cycle_20240101_120002.csv";
    write_file(active, "new", true);
    win32::move_file(active, record, false);
    CHECK(content(record) == "new" && GetFileAttributesW(active.c_str()) == INVALID_FILE_ATTRIBUTES);

    write_file(active, "later", true);
    const unsigned long code = error_of(
        [](const std::wstring& p) { win32::move_file(p, p.substr(0, p.size() - 11) + L".csv", false); },
        active);
    CHECK_THAT(win32::name_taken(code), code);
    CHECK(content(record) == "new" && content(active) == "later");

    // The settings file's replacement moves over its target.
    win32::move_file(active, record, true);
    CHECK(content(record) == "later");
}

WIN_TEST(a_torn_tail_is_cut_back_and_writing_goes_on_there) {
    const std::wstring path = wintest::work_dir() + L"cycle_20240101_120003.active.csv";
    write_file(path, "DATA,1\r\n", true);
    const win32::FileHandle file = win32::open_for_append(path);
    win32::write_all(file, "DATA,2\r\nDA", 10);
    win32::truncate(file, 16);
    win32::write_all(file, "DATA,3\r\n", 8);
    win32::close(file);
    CHECK_THAT(content(path) == "DATA,1\r\nDATA,2\r\nDATA,3\r\n", content(path));
}

// The ledger is opened as itself or not at all: a reparse point (a symbolic link) and a directory
// are named and closed again, never followed or read.
WIN_TEST(only_a_plain_file_is_opened_as_an_existing_file) {
    const std::wstring dir = wintest::work_dir();
    const std::wstring ledger = dir + L"ledger.csv";
    write_file(ledger, "SEQ\r\n1,a\r\n", true);
    win32::FileHandle file = nullptr;
    CHECK(win32::open_existing_regular(ledger, true, &file) == win32::Existing::OPENED);
    char buffer[64];
    const std::size_t got = win32::read_some(file, buffer, sizeof buffer);
    CHECK_THAT(std::string(buffer, got) == "SEQ\r\n1,a\r\n", std::string(buffer, got));
    // Writing goes on where reading stopped.
    win32::write_all(file, "2,b\r\n", 5);
    win32::close(file);
    CHECK(content(ledger) == "SEQ\r\n1,a\r\n2,b\r\n");

    win32::FileHandle untouched = nullptr;
    CHECK(win32::open_existing_regular(dir + L"none.csv", false, &untouched) == win32::Existing::MISSING);
    const std::wstring folder = dir + L"ledger_dir.csv";
    CHECK(CreateDirectoryW(folder.c_str(), nullptr));
    CHECK(win32::open_existing_regular(folder, false, &untouched) == win32::Existing::DIRECTORY);
    const std::wstring link = dir + L"ledger_link.csv";
    // Wine makes links that it cannot look at again; Windows, and a Wine that can, check the link.
    if (CreateSymbolicLinkW(link.c_str(), ledger.c_str(), 0x2 /* unprivileged create */) &&
        GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
        CHECK(win32::open_existing_regular(link, true, &untouched) == win32::Existing::LINK);
        CHECK(content(ledger) == "SEQ\r\n1,a\r\n2,b\r\n");
    }
    CHECK(untouched == nullptr);
}
