#pragma once

#include "device/device_line.h"
#include "records/csv_cycle_logger.h"
#include "records/cycle_check.h"
#include "records/cycle_file_reader.h"
#include "records/cycle_summary.h"
#include "records/data_root_lock.h"
#include "settings/config.h"
#include "workflows/cycle_finisher.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvidane {

// Records the cycles: each in its CSV file, handed to the finisher once it ends (its ledger row, check
// and report), in a data root that only this monitor records in. Tells every step and failure as a
// status message and never throws on a file-system failure. Lives on the GUI thread; a cycle's last
// words are told when its report is done.
class CycleRecorder : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<QDateTime()>;

    // `cfg` gives the folders; it must outlive the recorder. `wall_clock` names the files and stamps
    // the events (the logger's own when empty); `clock` times the live plot.
    CycleRecorder(const AppConfig& cfg, std::shared_ptr<LedgerWriters> ledgers, Clock clock,
                  WallClock wall_clock, QObject* parent = nullptr);
    // Waits for the rows being entered: they are written whole.
    ~CycleRecorder() override;

    CycleRecorder(const CycleRecorder&) = delete;
    CycleRecorder& operator=(const CycleRecorder&) = delete;

    bool cycle_active() const;
    bool holds_data_root() const;
    // A begin marker: an open cycle is saved as incomplete and a new one opens.
    void begin_cycle();
    // Opens the rest of a cycle found incomplete at start when the line continues it; true when so.
    bool resume_with(const DeviceLine& line);
    // A line of the open cycle.
    void record(const DeviceLine& line);
    void startup_recovery();
    // The files that the start-up recovery finalized as incomplete: cycles cut short when the
    // program ended.
    const QStringList& recovered_at_start() const { return recovered_; }
    // The settings' cycle folder changed: an open cycle is saved as incomplete where it is, and the
    // new data root is claimed.
    void move_cycles_folder();
    void reset_live_plot();
    // The link failed (the reason says how): an open cycle records the outage, until its data
    // comes again.
    void note_link_lost(const QString& reason);
    // Closes an open cycle's file under its active name, for the next start's recovery, after the
    // reports being built are done.
    void close();
    // True while a finished cycle's report is being built or its outcome is still to be told.
    bool report_pending() const;
    // Waits for the reports being built and tells how each went, now: for the program's end.
    void finish_reports();

signals:
    void message(const QString& text);
    void cycle_summary_ready(const orvidane::CycleSummary& summary);
    void live_plot_sample(double seconds, double pressure, double temperature, double humidity);
    void live_plot_clear();
    // No line is to be drawn from the last sample to the next: the link was lost in between.
    void live_plot_gap();
    // The open cycle's link was lost: no line of it has come since `no_data_since` (the PC's
    // wall-clock time); and its data came again.
    void link_outage_began(const QDateTime& no_data_since);
    void link_outage_ended();
    // A cycle is being recorded, or has just ended.
    void cycle_opened();
    void cycle_closed();
    // A finished file has entered the ledger of the data root.
    void ledger_grown();
    // How the cycle that just closed ended, as its end line or the reason it was cut short says.
    void cycle_ended(orvidane::CycleResult result);
    // The board's own line that ended the cycle with an abort or an error, just before cycle_ended.
    void cycle_fault(const QString& line);
    // Records could not be written or entered (the text says which and why); and written again
    // after such a failure.
    void records_failed(const QString& text);
    void records_written();
    // The finished cycle file has been checked against its profile and the check entered in the
    // ledger; comes after the file's other messages.
    void cycle_checked(const QString& csv_path, orvidane::CheckOutcome outcome, const QStringList& reasons);

private:
    // How a cycle end went, for the last words of a state-7 completion.
    enum class CycleEnd { still_open, not_saved, saved_without_report, saved, report_started };

    void open_cycle(QString resumed_from);
    void apply_metadata(const DeviceLine& line);
    void finish_on_state7(const DeviceLine& line);
    void tell_cycle_complete(CycleEnd end);
    // `state7`: the cycle's last words are told once its report is done.
    CycleEnd finish_cycle(const std::optional<QString>& suffix, bool with_report, bool state7 = false);
    void save_open_cycle_incomplete(const QString& reason);
    void emit_cycle_summary(const CycleSummary& summary);
    void emit_live_plot(const TelemetrySample& sample);
    // A line of the open cycle arrived: an outage of its link ends here.
    void note_cycle_line();
    QDateTime wall_now() const;

    // Logger calls that touch the file system: a failure is logged and shown, never thrown on.
    void write_event(const QString& line);
    void write_row(const TelemetrySample& sample);
    bool start_file(bool resumed);
    bool finalize_file(const std::optional<QString>& suffix, std::optional<QString>* final_path);
    void report_file_error(const QString& what_failed, const std::exception& error);
    void report_write_error(const std::exception& error);
    void note_write_ok();

    // The data root: one monitor records there at a time, and every folder that may still hold an
    // active file of ours is remembered for the recovery.
    void claim_data_root();
    QString refusal_text() const;
    void tell_not_recording();
    void remember_cycle_folder();
    void save_cycle_folders();
    QStringList recover_cycle_folder(const QString& cycles_dir);
    std::unique_ptr<CycleCsvLogger> make_logger() const;

    void tell(const QString& text);
    void tell_critical(const QString& text);

    const AppConfig& cfg_;
    Clock clock_;
    WallClock wall_clock_;
    std::unique_ptr<CycleCsvLogger> csv_;
    std::optional<std::chrono::steady_clock::time_point> live_t0_;
    // The live plot's time of the last sample, in seconds since the cycle's first: a row with the
    // board's time is placed from the last such row by the board's clock, one without from the
    // last row by the PC's.
    std::optional<double> live_elapsed_;
    std::chrono::steady_clock::time_point live_last_mono_;
    std::optional<QDateTime> live_last_board_;
    double live_board_elapsed_ = 0.0;
    // The PC's time of the open cycle's last line, and whether its link is lost since.
    QDateTime last_line_at_;
    bool outage_open_ = false;
    bool completed_normally_ = false;
    bool finishing_ = false;
    // The incomplete file found by the start-up recovery, until the rest of its cycle is recorded
    // (its rows or state lines arrive before a begin marker) or a new cycle begins.
    QString resume_after_;
    // For a cycle recorded after a restart: the file of its earlier part.
    QString resumed_from_;
    std::shared_ptr<DataRootLock> root_lock_;
    bool root_refused_ = false;
    QStringList cycle_folders_;
    QStringList recovered_;
    // Set after a row or event could not be written, so a full disk gives one message, not one a row.
    bool write_failing_ = false;
    // Declared last, so destroyed first: it waits for the rows being entered.
    CycleFinisher finisher_;
};

}  // namespace orvidane
