/*
 * Writes a whole file in one step through QSaveFile, turning each failed step before the final
 * directory sync into a FileWriteError.
 */
#include "app/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace orvidane {

void write_file_atomically(const QString& path, const QByteArray& bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        throw FileWriteError(QStringLiteral("Cannot create the directory %1")
                                 .arg(QDir::toNativeSeparators(dir))
                                 .toStdString());
    }
    // Without a successful commit() the destructor discards the temporary file, so a throw below
    // leaves the old target untouched.
    QSaveFile file(path);
    // commit() flushes the temporary file to disk before it renames it over the target.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileWriteError(QStringLiteral("Cannot write %1: %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString())
                                 .toStdString());
    }
    // The result is ignored because the new content is already in place.
    sync_directory(dir);
}

}  // namespace orvidane
