#pragma once

#include "base/durable_file.h"
#include "records/cycle_summary.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvidane {

// Column names of a cycle file, in order.
extern const QStringList CSV_HEADER;

// The two names of a cycle file, fixed when the cycle starts.
struct CyclePaths {
    QString active_csv_path;  // while the cycle is written
    QString final_csv_path;   // after a normal end
};

// Records one sterilization cycle at a time in a CSV file of its own. Used from one thread.
class CycleCsvLogger {
public:
    explicit CycleCsvLogger(QString cycles_dir);

    // The open cycle's names, or nothing when no cycle is open.
    std::optional<CyclePaths> paths() const { return _paths; }
    // Opens a new cycle file (header written and synced); call only when no cycle is open.
    CyclePaths start_cycle();

    void set_cycle_name(const QString& name);
    void set_cycle_no(const QString& value);
    void set_department(const QString& value);
    void set_customer_name(const QString& value);

    // Notes that a state line arrived now; lines not beginning with STATE are ignored.
    void note_state_line(const QString& state_line);
    // Appends an EVENT row stamped with the current local time; dropped when no file is open.
    void write_event(const QString& message);
    // Appends a DATA row; pressure is the raw MCU value. Dropped when no file is open.
    void write_row(const QString& timestamp_iso, double pressure, double temperature, double humidity);

    // Syncs and closes the active file; the cycle stays open under its active name.
    void close();
    CycleSummary cycle_summary() const;
    // Closes the file and gives it its final name ("cycle_{stamp}{suffix}.csv"); nothing when no
    // cycle is open or its active file has gone.
    std::optional<QString> finalize(const std::optional<QString>& suffix = std::nullopt);

    // Replaces the clock (local wall-clock time) used for stamps, events and state arrivals.
    void _set_clock(std::function<QDateTime()> clock) { _clock = std::move(clock); }

private:
    struct TimeRange {
        std::optional<QDateTime> start;
        std::optional<QDateTime> end;
    };

    QDateTime _now() const;
    void _write_fields(const QStringList& fields);
    void _extend_range(const QString& key, const QDateTime& at);
    QString _range_value(const QString& key, bool start) const;

    QString _cycles_dir;
    DurableFile _csv_file;
    std::optional<CyclePaths> _paths;
    QString _cycle_name;
    QString _cycle_no;
    QString _department;
    QString _customer_name;
    std::optional<QDateTime> _first_ts;
    std::optional<QDateTime> _last_ts;
    std::optional<QString> _current_state;
    QMap<QString, TimeRange> _state_ranges;
    std::function<QDateTime()> _clock;
};

// Finalizes every "cycle_*.active.csv" left by an earlier run as "{stem}_incomplete.csv", in name
// order, after deleting stale "cycle_*.active.xlsx" files; gives the new paths.
QStringList recover_orphan_active_files(const QString& cycles_dir);

// Internal to the module; here so that its tests can reach them.
namespace detail {

// A DATA row number: rounded to three decimals (ties to even on the exact value), then the shortest
// text that reads back as the same double, "37.0" for whole values, exponent form from 1e16 up.
QString format_csv_number(double value);

// One CSV row with minimal quoting, ended by CR LF.
QByteArray csv_row(const QStringList& fields);

}  // namespace detail

}  // namespace orvidane
