#pragma once

#include "records/record_verifier.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTableWidget;
class QThread;
class QTimer;

namespace orvidane {

struct RecordJob;

// The "Data & reports" tab: the finished cycle CSV files, newest first, each with buttons that open
// it and its PDF report, and buttons that open the two folders. It opens files through the desktop's
// default applications. "Verify records" checks the files against the ledger on a thread of its own
// and shows each cycle's status; "Seal existing files" enters the files from before the ledger.
class CycleDataPage : public QWidget {
    Q_OBJECT

public:
    explicit CycleDataPage(QWidget* parent = nullptr);
    // Stops a check under way and waits for the file being read.
    ~CycleDataPage() override;

    CycleDataPage(const CycleDataPage&) = delete;
    CycleDataPage& operator=(const CycleDataPage&) = delete;

    // Stores both folders, shows them and rebuilds the list; other folders forget the last check.
    void set_paths(const QString& cycles_dir, const QString& graphs_dir);
    // Whether this program may write the ledger of these folders: only the monitor recording there.
    void set_sealing_allowed(bool allowed);
    // Rebuilds the list from the folders as they are now, with the statuses of the last check.
    void refresh_table();
    // The "Verify records" button.
    void verify_records();
    // The "Seal existing files" button: asks first, then seals and checks again.
    void seal_existing_files();
    bool checking() const;

signals:
    // A check (after a sealing too) has ended and its statuses are shown.
    void records_checked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void on_open_cycles();
    void on_open_graphs();
    void start_job(bool seal);
    void show_progress();
    void on_job_finished();
    void stop_job();
    void sync_buttons();

    QString cycles_dir_;
    QString graphs_dir_;
    bool sealing_allowed_ = false;
    // The last check of these folders, and its outcome as shown.
    std::optional<VerifyReport> report_;
    std::shared_ptr<RecordJob> job_;
    std::unique_ptr<QThread> job_thread_;
    QTimer* progress_timer_;
    QLabel* path_label_;
    QPushButton* btn_cycles_;
    QPushButton* btn_graphs_;
    QPushButton* btn_refresh_;
    QPushButton* btn_verify_;
    QPushButton* btn_seal_;
    QProgressBar* progress_;
    QLabel* check_label_;
    QTableWidget* table_;
};

}  // namespace orvidane
