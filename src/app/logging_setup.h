#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvidane {

// Attaches monitor.log in `data_root` to the process-wide log: every record of level INFO and above,
// from any thread and any logging category, is appended there as one whole, flushed record, and still
// goes on to the previous message handler (standard error). The first call that opens a file wins;
// a later call only creates its directory. When the file cannot be opened there, the default data
// root is tried, and failing that the program carries on without a file and says so on standard
// error. The file rolls over at 10 MiB to monitor.log.1 ... monitor.log.5.
void configure_file_logging(const QString& data_root);

struct LogFileOptions {
    qint64 max_bytes = qint64(10) * 1024 * 1024;  // roll over before a record would take the file past this
    int backup_count = 5;
    std::function<QDateTime()> clock;  // time stamp of each record; the local time when empty
};

}  // namespace orvidane
