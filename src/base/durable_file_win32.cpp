/*
 * Makes the Win32 calls behind the Windows DurableFile and reports their failures as Error with
 * the code from GetLastError(). That code has to be fetched before any further system call, which
 * is why cleanup paths build the Error before they close the handle. The functions that open a
 * file give the handle to the caller, who must pass it to close(); on failure they have already
 * released it.
 */
#include "base/durable_file_win32.h"

#include "base/os_error_win32.h"

#include <windows.h>

namespace orvidane::win32 {

// CREATE_ALWAYS empties an existing file, CREATE_NEW refuses it. FILE_SHARE_READ keeps others from
// opening the file for writing while this handle is open.
FileHandle create_file(const std::wstring& path, bool exclusive) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw_last_error();
    }
    return handle;
}

// An exclusive create reports the first code, a move onto an existing name the second.
bool name_taken(unsigned long code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

FileHandle open_for_append(const std::wstring& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw_last_error();
    }
    // The pointer is moved to the end just once, here; later writes follow on from wherever it
    // stands.
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        const Error error(GetLastError());
        CloseHandle(handle);
        throw error;
    }
    return handle;
}

Existing open_existing_regular(const std::wstring& path, bool writable, FileHandle* file) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target; backup semantics let a
    // directory open so that it can be named rather than fail with "access denied".
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                    FILE_SHARE_READ | (writable ? 0 : FILE_SHARE_WRITE), nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing directory along the path counts as a missing file too.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return Existing::MISSING;
        }
        throw Error(code);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        const Error error(GetLastError());
        CloseHandle(handle);
        throw error;
    }
    Existing found = Existing::OPENED;
    // Tested before the directory flag because a junction carries both, and should be reported as
    // a link.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || tag.ReparseTag != 0) {
        found = Existing::LINK;
    } else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        found = Existing::DIRECTORY;
    } else if (GetFileType(handle) != FILE_TYPE_DISK) {
        found = Existing::NOT_A_FILE;
    }
    if (found != Existing::OPENED) {
        CloseHandle(handle);
        return found;
    }
    *file = handle;
    return found;
}

std::size_t read_some(FileHandle file, char* data, std::size_t size) {
    // ReadFile takes a 32-bit count, so a larger size_t is capped at 1 GiB instead of losing its
    // upper bits.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(file, data, chunk, &got, nullptr)) {
        throw_last_error();
    }
    return got;
}

// Goes on until nothing is left: 2.5 GiB takes chunks of 1, 1 and 0.5 GiB. After a throw, earlier
// chunks may already be in the file.
void write_all(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes at most 4 GiB at a time.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) {
            throw_last_error();
        }
        data += written;
        size -= written;
    }
}

void truncate(FileHandle file, long long size) {
    LARGE_INTEGER offset;
    offset.QuadPart = size;
    // SetEndOfFile cuts at the current pointer, so the pointer has to move first; if that fails,
    // || skips the cut.
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        throw_last_error();
    }
}

// FlushFileBuffers needs a handle with write access, so a file opened only for reading fails here.
void sync(FileHandle file) {
    if (!FlushFileBuffers(file)) {
        throw_last_error();
    }
}

void close(FileHandle file) {
    if (!CloseHandle(file)) {
        throw_last_error();
    }
}

void move_file(const std::wstring& source, const std::wstring& target, bool replace) {
    // Without MOVEFILE_COPY_ALLOWED, moving a file to another volume fails instead of turning into
    // a copy.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(source.c_str(), target.c_str(), flags)) {
        throw_last_error();
    }
}

}  // namespace orvidane::win32
