#pragma once

#include <QByteArray>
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

// Internal to the module; here so that its tests can reach them.
namespace detail {

// configure_file_logging with other limits and clock.
void configure_file_logging(const QString& data_root, const LogFileOptions& options);

// Path of the file records go to; empty when there is none.
QString log_file_path();

// Detaches the file and the message handler, so a test can start over.
void reset_file_logging();

// One record as it is written: "2024-03-05 14:07:09,042 INFO Connected on COM4" and CR LF, each
// further line of a message on a line of its own.
QByteArray format_log_record(const QDateTime& time, QtMsgType type, const QString& message);

}  // namespace detail

}  // namespace orvidane
