#pragma once

#include "records/link_outage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <stdexcept>

namespace orvidane {

// The columns of a cycle file, by name, and the header that lists them in order.
extern const QString TYPE_COLUMN;
extern const QString TEMP_COLUMN;
extern const QString RH_COLUMN;
extern const QString PRESS_COLUMN;
extern const QString DATE_COLUMN;
extern const QString TIME_COLUMN;
extern const QString MESSAGE_COLUMN;
extern const QStringList CSV_HEADER;

// A cycle file could not be read; the text says why.
class CycleFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The samples of a cycle file, one entry per accepted row in file order.
struct CycleSeries {
    QVector<qint64> seconds;      // the row's wall-clock date and time, in seconds since 1970 as if UTC
    QVector<double> hours;        // since the first row; negative when the clock went back
    QVector<double> pressure;     // as shown (shown_pressure of the raw column)
    QVector<double> temperature;  // °C
    QVector<double> humidity;     // %
    QByteArray sha256;            // of the file's bytes as they were read, lower-case hex
    // The link's outages that the monitor recorded, in file order, and the samples that came first
    // after each (an index into the columns above): no line is to be drawn across such a gap.
    QVector<LinkOutage> outages;
    QVector<int> gaps;

    // The wall-clock date and time of row `i` (Qt::UTC holds it unchanged by any time zone).
    QDateTime time_at(int i) const { return QDateTime::fromSecsSinceEpoch(seconds[i], Qt::UTC); }
};

// One row of a cycle file as the recorder wrote it.
struct CycleFileRow {
    bool event = false;
    QString message;      // an event's text, trimmed
    qint64 seconds = 0;   // a data row's wall-clock date and time (the board's), as in CycleSeries
    double pressure = 0;  // raw, as the file keeps it
    double temperature = 0;
    double humidity = 0;
};

// Every event row and every data row of a cycle file's bytes, in file order, read as
// read_cycle_series reads them; a file without data rows is not an error here. `csv_path` names the
// file in errors.
QVector<CycleFileRow> read_cycle_rows(const QByteArray& bytes, const QString& csv_path);

// Reads the data rows of a cycle file (UTF-8 CSV with a header naming its columns). Event rows,
// rows lacking a value and rows whose date or time is not a calendar moment are skipped; a value
// that is not a number, a file without a header or without a data row throws CycleFileError. The
// file is read once: the hash is of the very bytes the series comes from.
CycleSeries read_cycle_series(const QString& csv_path);

// How a cycle ended, as the final name of its file says.
enum class CycleResult { complete, aborted, error, incomplete, resumed };

// "complete", "aborted", "error", "incomplete" or "resumed".
QString cycle_result_text(CycleResult result);

// The ending of a finished cycle file's name: "aborted", "error", "incomplete" (an unfinished
// file finalized at start), "resumed_" (the rest of a cycle after a restart), else complete. An
// ending that stopped the cycle wins over "resumed_".
CycleResult cycle_result_of(const QString& file_name);

// What a list of cycles shows of one cycle file, from its own rows.
struct CycleFacts {
    CycleResult result = CycleResult::complete;
    // The first and last data row's date and time, the board's clock where its rows carry one; the
    // event rows' (the PC's clock) only in a file without data rows.
    std::optional<QDateTime> started;
    std::optional<QDateTime> ended;
    // From the board's description lines (event rows); the last one of each wins, like the
    // summary; empty when the cycle had none.
    QString cycle_name;
    QString cycle_number;
    QString customer;
    QString department;
};

// Reads a cycle file's facts in one pass. A file that cannot be read or is not UTF-8 throws
// CycleFileError; rows it cannot place in time are skipped.
CycleFacts read_cycle_facts(const QString& csv_path);

}  // namespace orvidane
