#pragma once

#include "archive/archive_publisher.h"
#include "records/cycle_check.h"
#include "records/record_verifier.h"
#include "workflows/ledger_writers.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPoint;
class QLineEdit;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTableView;
class QThread;
class QTimer;

namespace orvidane {

struct CycleRow;
struct ReleaseWithSlip;
class CycleScanner;
class CycleFilterProxy;
class CycleTableModel;
struct RecordJob;

// The "Data & reports" tab: one line per finished cycle (when it started, its name, number,
// customer, department, result, duration, report and record status), sortable by any column and
// searched over all of them. The folder is read on a thread of its own, the list filled as files
// are read and merged line by line on each refresh, so that thousands of cycles never hold up the
// window. Enter or a double-click opens the cycle's report, else its CSV file, through the desktop's
// default applications. "Verify records" checks the files against the ledger on a thread of its own
// and shows each cycle's status; "Seal existing files" enters the files from before the ledger.
class CycleDataPage : public QWidget {
    Q_OBJECT

public:
    explicit CycleDataPage(QWidget* parent = nullptr);
    // Stops a check and a scan under way and waits for the file being read.
    ~CycleDataPage() override;

    CycleDataPage(const CycleDataPage&) = delete;
    CycleDataPage& operator=(const CycleDataPage&) = delete;

    // Stores both folders, shows them and lists them; other folders forget the last check.
    void set_paths(const QString& cycles_dir, const QString& graphs_dir);
    // The ledger writers that a sealing and a release append through (the page's own until given).
    void set_ledgers(std::shared_ptr<LedgerWriters> ledgers);
    // Whether this program may write the ledger of these folders: only the monitor recording there.
    void set_sealing_allowed(bool allowed);
    // The profiles that a release checks the cycle against.
    void set_cycle_profiles(const CycleProfiles& profiles);
    // The "Release…" button and menu entry: a decision on the selected cycle's load.
    void release_selected();
    // Reads the folders again in the background: new cycles are added, changed ones updated, gone
    // ones removed; the statuses of the last check stay.
    void refresh_table();
    // The "Verify records" button.
    void verify_records();
    // The "Seal existing files" button: asks first, then seals and checks again.
    void seal_existing_files();
    // Whether a department archive is configured: the Archived column is blank without one.
    void set_archive_active(bool active);
    // The archive's progress: cycles whose ledger rows it holds read "archived", the others "waiting".
    void show_archive_state(const orvidane::ArchiveLinkState& state);
    bool checking() const;
    // Whether a scan of the folders is under way.
    bool scanning() const;

signals:
    // A check (after a sealing too) has ended and its statuses are shown.
    void records_checked();
    // A scan of the folders has ended and every file read is shown.
    void scan_finished();
    // "Seal existing files" has entered files in the ledger.
    void ledger_grown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void on_open_cycles();
    void on_open_graphs();
    void on_listed(quint64 generation, const std::shared_ptr<const std::vector<CycleRow>>& rows);
    // Merges the next part of the listing; one part per turn of the event loop.
    void merge_listing_step(quint64 generation);
    void on_read(quint64 generation, const std::vector<CycleRow>& rows);
    void on_scan_finished(quint64 generation);
    // What opening a row opens: its report ("Open report", which says so when there is none), the
    // report or else the cycle file (Enter, a double click), or the cycle file.
    enum class OpenWhat { report, report_or_csv, csv };
    void open_row(const QModelIndex& index, OpenWhat what);
    void open_selected(OpenWhat what);
    void show_row_menu(const QPoint& at);
    void on_released(const QString& csv_path, const ReleaseWithSlip& release);
    // The selected line's finished cycle file; empty when there is none.
    QString selected_cycle_file() const;
    void start_job(bool seal);
    void show_progress();
    void on_job_finished();
    void stop_job();
    void sync_buttons();

    QString cycles_dir_;
    QString graphs_dir_;
    bool sealing_allowed_ = false;
    std::shared_ptr<LedgerWriters> ledgers_ = std::make_shared<LedgerWriters>();
    CycleProfiles profiles_;
    // The last check of these folders, and its outcome as shown.
    std::optional<VerifyReport> report_;
    std::shared_ptr<RecordJob> job_;
    std::unique_ptr<QThread> job_thread_;
    std::unique_ptr<QThread> scan_thread_;
    CycleScanner* scanner_;  // lives on scan_thread_
    quint64 generation_ = 0;
    bool scanning_ = false;
    // The listing being merged, and how far.
    std::shared_ptr<const std::vector<CycleRow>> listing_;
    size_t listing_at_ = 0;
    // The scan ended while its listing was still being merged.
    bool finish_pending_ = false;
    QTimer* progress_timer_;
    QLabel* path_label_;
    QPushButton* btn_cycles_;
    QPushButton* btn_graphs_;
    QPushButton* btn_refresh_;
    QPushButton* btn_verify_;
    QPushButton* btn_seal_;
    QPushButton* btn_open_report_;
    QPushButton* btn_open_csv_;
    QPushButton* btn_release_;
    QProgressBar* progress_;
    QLabel* check_label_;
    QLineEdit* search_;
    QLabel* count_label_;
    CycleTableModel* model_;
    CycleFilterProxy* proxy_;
    QTableView* view_;
};

}  // namespace orvidane
