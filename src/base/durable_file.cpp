#include "base/durable_file.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace orvidane {

DurableFile::~DurableFile() { abandon(); }

void make_directories(const QString& dir) {
    std::error_code error;
    // u8path: the bytes are UTF-8 on every platform, turned into wide characters on Windows.
    std::filesystem::create_directories(std::filesystem::u8path(dir.toStdString()), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Cannot create directory"), dir,
                              QString::fromStdString(error.message()));
    }
}

namespace {

// Writes `bytes` into a sibling temporary file and hands it to `place`, which gives it its name.
template <typename Place>
auto write_then_place(const QString& path, const QByteArray& bytes, Place place) {
    make_directories(QFileInfo(path).absolutePath());
    // A fixed sibling name: a leftover from a crash is simply overwritten by the next save.
    const QString temporary = path + QStringLiteral(".saving");
    DurableFile file;
    try {
        file.create(temporary);
        file.write(bytes);
        file.sync();
        file.close();
        return place(temporary);
    } catch (...) {
        file.abandon();
        QFile::remove(temporary);
        throw;
    }
}

}  // namespace

void write_file_atomically(const QString& path, const QByteArray& bytes) {
    write_then_place(path, bytes, [&path](const QString& temporary) { durable_replace(temporary, path); });
}

bool write_new_file(const QString& path, const QByteArray& bytes) {
    return write_then_place(path, bytes, [&path](const QString& temporary) {
        const bool placed = durable_move_new(temporary, path);
        if (!placed) {
            QFile::remove(temporary);
        }
        return placed;
    });
}

QByteArray read_file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
    }
    return bytes;
}

}  // namespace orvidane
