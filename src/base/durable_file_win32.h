#pragma once

#include <cstddef>
#include <string>

namespace orvidane::win32 {

// A Windows file handle, without <windows.h> in this header.
using FileHandle = void*;

// Opens `path` for writing, readable by others meanwhile (the data page, a spreadsheet). With
// `exclusive` an existing file is refused in the same step (an Error for which name_taken() holds)
// instead of truncated, so a file made meanwhile by anyone is never touched.
FileHandle create_file(const std::wstring& path, bool exclusive);

// True for the error of an exclusive create or a move without replace whose name is taken.
bool name_taken(unsigned long code);

// Opens an existing file for writing at its end (with full write access, so that truncate() can
// cut a torn tail; only this handle writes).
FileHandle open_for_append(const std::wstring& path);

// What open_existing_regular found at a name.
enum class Existing { OPENED, MISSING, LINK, DIRECTORY, NOT_A_FILE };

// Opens an existing plain file for reading (and writing, at the offset reached) without following a
// reparse point (a symbolic link, a junction) at its name; `*file` is set only for OPENED. Anything
// but a plain file on a disk is closed again at once and named; other failures are thrown.
Existing open_existing_regular(const std::wstring& path, bool writable, FileHandle* file);

// Reads up to `size` bytes at the current offset; 0 at the end of the file.
std::size_t read_some(FileHandle file, char* data, std::size_t size);

// Hands every byte to the system before returning.
void write_all(FileHandle file, const char* data, std::size_t size);

// Cuts the file back to `size` bytes; the next write lands there.
void truncate(FileHandle file, long long size);

// Waits until the file's content is on the storage device.
void sync(FileHandle file);

// Releases the handle; a failure is thrown after the handle is gone.
void close(FileHandle file);

// Moves `source` to `target` and returns once the move is on disk (write-through, the counterpart of
// syncing the directory on POSIX). Without `replace` an existing target is never touched: the move
// fails (name_taken()) in one step, so no other writer can slip in between.
void move_file(const std::wstring& source, const std::wstring& target, bool replace);

}  // namespace orvidane::win32
