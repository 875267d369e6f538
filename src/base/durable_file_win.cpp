#include "base/durable_file.h"
#include "base/os_error.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace orvidane {

namespace {

std::wstring _native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

HANDLE _win(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void DurableFile::abandon() noexcept {
    if (is_open()) {
        CloseHandle(_win(_handle));
        _handle = CLOSED_HANDLE;
    }
}

void DurableFile::create(const QString& path) {
    if (is_open()) {
        close();
    }
    // Readers (the data page, a spreadsheet) may open the file while it is written.
    const HANDLE handle = CreateFileW(_native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw FileSystemError(QStringLiteral("Cannot create file"), path, os_error_text(GetLastError()));
    }
    _path = path;
    _handle = reinterpret_cast<std::intptr_t>(handle);
}

bool DurableFile::create_new(const QString& path) {
    if (is_open()) {
        close();
    }
    const HANDLE handle = CreateFileW(_native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return false;
        }
        throw FileSystemError(QStringLiteral("Cannot create file"), path, os_error_text(error));
    }
    _path = path;
    _handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

void DurableFile::open_for_append(const QString& path) {
    if (is_open()) {
        close();
    }
    // Full write access (not FILE_APPEND_DATA alone) so that truncate() can cut a torn tail; the
    // writes start at the end, and only this handle writes.
    const HANDLE handle = CreateFileW(_native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, os_error_text(GetLastError()));
    }
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        throw FileSystemError(QStringLiteral("Cannot open file"), path, os_error_text(error));
    }
    _path = path;
    _handle = reinterpret_cast<std::intptr_t>(handle);
}

void DurableFile::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    DWORD left = static_cast<DWORD>(bytes.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(_win(_handle), data, left, &written, nullptr)) {
            throw FileSystemError(QStringLiteral("Cannot write file"), _path, os_error_text(GetLastError()));
        }
        data += written;
        left -= written;
    }
}

void DurableFile::truncate(qint64 size) {
    LARGE_INTEGER offset;
    offset.QuadPart = size;
    if (!SetFilePointerEx(_win(_handle), offset, nullptr, FILE_BEGIN) || !SetEndOfFile(_win(_handle))) {
        throw FileSystemError(QStringLiteral("Cannot truncate file"), _path, os_error_text(GetLastError()));
    }
}

void DurableFile::sync() {
    if (!FlushFileBuffers(_win(_handle))) {
        throw FileSystemError(QStringLiteral("Cannot sync file"), _path, os_error_text(GetLastError()));
    }
}

void DurableFile::close() {
    const HANDLE handle = _win(_handle);
    _handle = CLOSED_HANDLE;
    if (!CloseHandle(handle)) {
        throw FileSystemError(QStringLiteral("Cannot close file"), _path, os_error_text(GetLastError()));
    }
}

void sync_directory(const QString&) {
    // NTFS journals directory changes, and durable_replace moves with write-through.
}

bool durable_move_new(const QString& source, const QString& target) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
    if (!MoveFileExW(_native(source).c_str(), _native(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            return false;
        }
        throw FileSystemError(QStringLiteral("Cannot move file"),
                              QStringLiteral("%1 to %2").arg(source, target), os_error_text(error));
    }
    return true;
}

void durable_replace(const QString& source, const QString& target) {
    // WRITE_THROUGH returns only once the move is on disk, the counterpart of syncing the directory.
    if (!MoveFileExW(_native(source).c_str(), _native(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw FileSystemError(QStringLiteral("Cannot move file"),
                              QStringLiteral("%1 to %2").arg(source, target), os_error_text(GetLastError()));
    }
}

}  // namespace orvidane
