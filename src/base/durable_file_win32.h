#pragma once

#include <cstddef>
#include <string>

namespace orvidane::win32 {

// A Windows file handle, without <windows.h> in this header.
using FileHandle = void*;

// Opens `path` for writing, readable by others meanwhile (the data page, a spreadsheet). With
// `exclusive` an existing file is refused (Error ERROR_FILE_EXISTS) instead of truncated.
FileHandle create_file(const std::wstring& path, bool exclusive);

// Opens an existing file so that every write lands at its end.
FileHandle open_for_append(const std::wstring& path);

// Hands every byte to the system before returning.
void write_all(FileHandle file, const char* data, std::size_t size);

// Waits until the file's content is on the storage device.
void sync(FileHandle file);

// Releases the handle; a failure is thrown after the handle is gone.
void close(FileHandle file);

// Moves `source` to `target` and returns once the move is on disk (write-through, the counterpart of
// syncing the directory on POSIX). Without `replace` an existing target is never touched: the move
// fails with ERROR_ALREADY_EXISTS, in one step, so no other writer can slip in between.
void move_file(const std::wstring& source, const std::wstring& target, bool replace);

}  // namespace orvidane::win32
