/*
 * Declares the update dialog, the controller that opens it and the interface through which a
 * skipped version is reported. The controller keeps plain pointers to its parent window and
 * listener, so the listener must outlive it. Workers are held through QPointer because they delete
 * themselves after finishing.
 */
#pragma once

#include "update/updater.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace orvidane {

// Told when the user chooses to skip a release.
class UpdateSkipListener {
public:
    virtual ~UpdateSkipListener() = default;
    virtual void on_update_skipped(const QString& version) = 0;
};

class UpdateAvailableDialog : public QDialog {
    Q_OBJECT
public:
    UpdateAvailableDialog(const ReleaseInfo& release, QWidget* parent,
                          const UpdaterOptions& options = UpdaterOptions());
    ~UpdateAvailableDialog() override;

    // Empty unless the user pressed the skip button; closing the dialog or choosing Later leaves
    // it so.
    std::optional<QString> skipped_version() const { return skipped_; }
    // True until the download started here has delivered its outcome.
    bool downloading() const;

    // The dialog's steps; tests drive them directly.
    void set_busy(bool busy);
    void start_download();
    void on_progress(qint64 received, qint64 total);

private:
    void skip();
    void on_downloaded(const QString& path);
    void on_download_failed(const QString& message);

    ReleaseInfo release_;
    // Turns null when the worker is deleted, which is what downloading() tests.
    QPointer<UpdateDownloadWorker> download_worker_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* btn_update_;
    QPushButton* btn_later_;
    QPushButton* btn_skip_;
    std::optional<QString> skipped_;
    UpdaterOptions options_;
    // Empty until the first download attempt; removed by the destructor unless launched_ is set.
    QString download_dir_;
    bool launched_ = false;
};

class UpdateController : public QObject {
    Q_OBJECT
public:
    // parent hosts the dialogs, boxes and workers; owner hears about skipped versions.
    UpdateController(QWidget* parent, UpdateSkipListener* owner,
                     const UpdaterOptions& options = UpdaterOptions());
    ~UpdateController() override;

    void configure(bool enabled, const QString& skipped_version = QString());
    void schedule_startup_check(int delay_ms = 2500);
    void check(bool manual = false);

private:
    void on_found(const orvidane::ReleaseInfo& release);
    void on_up_to_date(const QString& remote_version);
    void on_failed(const QString& message);
    void parent_on_skip(const QString& version);

    QWidget* parent_;
    // May still point to a finished worker for a moment, so check() also asks whether it is
    // running.
    QPointer<UpdateCheckWorker> worker_;
    // Whether the user asked for the latest check; decides which outcomes are shown.
    bool manual_ = false;
    QString skipped_;
    bool enabled_ = true;
    UpdateSkipListener* owner_;
    UpdaterOptions options_;
};

}  // namespace orvidane
