#pragma once

#include "base/durable_file.h"
#include "device/eto_serial_format.h"
#include "records/cycle_file_reader.h"
#include "records/cycle_summary.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace orvidane {

// The end of a cycle file's name while the cycle is written.
extern const QString ACTIVE_CSV_SUFFIX;

// The two names of a cycle file, fixed when the cycle starts.
struct CyclePaths {
    QString active_csv_path;  // while the cycle is written
    QString final_csv_path;   // after a normal end
};

// Records one sterilization cycle at a time in a CSV file of its own. Used from one thread.
class CycleCsvLogger {
public:
    // `clock` gives the local wall-clock time for stamps, events and state arrivals; the system's
    // when empty.
    explicit CycleCsvLogger(QString cycles_dir, std::function<QDateTime()> clock = {});

    // The open cycle's names, or nothing when no cycle is open.
    std::optional<CyclePaths> paths() const { return paths_; }
    // Opens a new cycle file (header written and synced); call only when no cycle is open. The file
    // is created only under a name that no record of the folder uses: a stamp already taken (two
    // cycles in one second, a clock set back) gets a counter, "cycle_{stamp}_2". When the file cannot
    // be made, the error is thrown but the cycle is open all the same: its rows are kept and the
    // file is tried again with each of them.
    CyclePaths start_cycle();
    // The same for the rest of a cycle whose beginning was recorded before a restart:
    // "cycle_{stamp}resumed.active.csv".
    CyclePaths start_resumed_cycle();
    // Whether the open cycle's file exists on disk (false while it could not be created).
    bool has_file() const { return created_; }
    // Forgets the open cycle without touching any file: for a cycle whose file never came to be.
    void forget_cycle();

    void set_cycle_name(const QString& name);
    void set_cycle_no(const QString& value);
    void set_department(const QString& value);
    void set_customer_name(const QString& value);

    // Notes that a state line arrived now; lines not beginning with STATE are ignored.
    void note_state_line(const QString& state_line);
    // Appends an EVENT row stamped with the current local time; dropped when no cycle is recorded. The
    // message is written as spreadsheet_text: a spreadsheet never evaluates it.
    void write_event(const QString& message);
    // Appends a DATA row; pressure is the raw MCU value. Dropped when no cycle is recorded.
    // A sample without valid time is stamped with the current local time.
    void write_row(const TelemetrySample& sample);
    // A row that cannot be written (a full disk, a folder gone) is never left torn in the file: the
    // file is cut back to its last whole row, the row is kept in memory (up to MAX_KEPT_ROWS) and
    // written, in order, before the next row; rows beyond that are counted and marked by the event
    // "Recording gap: {n} rows not saved ({error})" once writing works again. The error is thrown.

    // Syncs and closes the active file; the cycle stays open under its active name.
    void close();
    CycleSummary cycle_summary() const;
    // Writes the kept rows, closes the file and gives it its final name ("cycle_{stamp}{suffix}.csv",
    // with a counter after the stamp when that name is taken: a record is never replaced); nothing
    // when no cycle is open or its active file has gone. On a failure the cycle stays open.
    std::optional<QString> finalize(const std::optional<QString>& suffix = std::nullopt);

    static constexpr int MAX_KEPT_ROWS = 50000;

private:
    struct TimeRange {
        std::optional<QDateTime> start;
        std::optional<QDateTime> end;
        bool has_row = false;  // from the first row on, both ends are the board's time
    };

    QDateTime now() const;
    CyclePaths start(const QString& tag);
    void set_stem(const QString& stem);
    void write_fields(const QStringList& fields);
    void write_whole(const QByteArray& row);
    void catch_up();
    void create_file();
    void note_failure(const std::exception& error);
    void extend_range(const QString& key, const QDateTime& at);
    QString range_value(const QString& key, bool start) const;

    QString cycles_dir_;
    DurableFile csv_file_;
    std::optional<CyclePaths> paths_;
    QString base_;            // "{stamp}" or "{stamp}resumed"
    QString stem_;            // base_, or with the counter that made it free
    bool recording_ = false;  // rows are taken (from start_cycle to close or finalize)
    bool created_ = false;    // the active file exists
    qint64 size_ = 0;         // bytes of whole rows in the active file
    QList<QByteArray> kept_;  // rows not yet in the file, oldest first (the header too, until created)
    qint64 dropped_ = 0;      // rows lost after kept_ filled up
    QString failure_;         // why writing fails; empty while it works
    QString cycle_name_;
    QString cycle_no_;
    QString department_;
    QString customer_name_;
    std::optional<QDateTime> first_ts_;
    std::optional<QDateTime> last_ts_;
    std::optional<QString> current_state_;
    QMap<QString, TimeRange> state_ranges_;
    std::function<QDateTime()> clock_;
};

// Finalizes every "cycle_*.active.csv" left by an earlier run as "{stem}incomplete.csv" (with a
// counter, "{stem}_2_incomplete.csv", when that name is taken), in name order, after deleting stale
// "cycle_*.active.xlsx" files; gives the new paths.
QStringList recover_orphan_active_files(const QString& cycles_dir);

// Internal to the module; here so that its tests can reach them.
namespace detail {

// A DATA row number: rounded to three decimals (ties to even on the exact value), then the shortest
// text that reads back as the same double, "37.0" for whole values, exponent form from 1e16 up.
QString format_csv_number(double value);

// A text cell as a spreadsheet must show it: one that it would read as a formula (beginning with =,
// +, -, @, a tab or a CR) gets a leading apostrophe and stays text.
QString spreadsheet_text(const QString& text);

// One CSV row with minimal quoting, ended by CR LF.
QByteArray csv_row(const QStringList& fields);

}  // namespace detail

}  // namespace orvidane
