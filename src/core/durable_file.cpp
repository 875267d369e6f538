#include "core/durable_file.h"

#include <filesystem>
#include <system_error>

namespace orvidane {

DurableFile::~DurableFile() {
    abandon();
}

void make_directories(const QString& dir) {
    std::error_code error;
    // u8path: the bytes are UTF-8 on every platform, turned into wide characters on Windows.
    std::filesystem::create_directories(std::filesystem::u8path(dir.toStdString()), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Cannot create directory"), dir,
                              QString::fromStdString(error.message()));
    }
}

}  // namespace orvidane
