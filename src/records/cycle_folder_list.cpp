/*
 * Loads and saves a list of folder paths as UTF-8 text, one a line; the reader and the writer
 * share only this format.
 */
#include "records/cycle_folder_list.h"

#include "base/durable_file.h"

#include <QFile>

namespace orvidane {

QStringList read_cycle_folders(const QString& list_path) {
    QFile file(list_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList folders;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A CR before the LF is dropped, and of two equal paths the first keeps its place.
        const QString folder = QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders << folder;
        }
    }
    return folders;
}

void write_cycle_folders(const QString& list_path, const QStringList& folders) {
    QByteArray bytes;
    for (const QString& folder : folders) {
        bytes += folder.toUtf8() + '\n';
    }
    write_file_atomically(list_path, bytes);
}

}  // namespace orvidane
