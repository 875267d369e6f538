#pragma once

#include <QString>
#include <QStringList>

namespace orvidane {

// The cycle folders that may still hold an active cycle file of ours, one path a line in a small
// file kept beside the settings (not in them), so that the start-up recovery also looks where the
// data root used to be.

// The listed folders; none when the file is missing or cannot be read.
QStringList read_cycle_folders(const QString& list_path);
// Replaces the list atomically; failures are thrown.
void write_cycle_folders(const QString& list_path, const QStringList& folders);

}  // namespace orvidane
