#pragma once

// The module's internals that its platform parts and its tests reach; never included by a public
// header.

#include "app/logging_setup.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace orvidane {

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
