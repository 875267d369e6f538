/*
 * Builds the stamp from one attribute query, made without opening the file; any failure gives
 * nothing.
 */
#include "base/file_stamp.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace orvidane {

std::optional<FileStamp> file_stamp(const QString& path) {
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // FILETIME counts 100 ns steps since 1601.
    constexpr qint64 EPOCH_1970_MS = 11644473600000;
    // The halves are unsigned 32-bit values, so the low one cannot spill a sign into the high one:
    // high 1 and low 5 give 4294967301.
    const qint64 ticks =
        (qint64(data.ftLastWriteTime.dwHighDateTime) << 32) | qint64(data.ftLastWriteTime.dwLowDateTime);
    const qint64 size = (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
    // 10,000 steps of 100 ns make one millisecond.
    return FileStamp{size, ticks / 10000 - EPOCH_1970_MS};
}

}  // namespace orvidane
