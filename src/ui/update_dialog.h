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

    std::optional<QString> skipped_version() const { return _skipped; }
    // True until the download started here has delivered its outcome.
    bool downloading() const;

    // The dialog's steps; tests drive them directly.
    void _set_busy(bool busy);
    void _start_download();
    void _on_progress(qint64 received, qint64 total);

private:
    void _skip();
    void _on_downloaded(const QString& path);
    void _on_download_failed(const QString& message);

    ReleaseInfo _release;
    QPointer<UpdateDownloadWorker> _download_worker;
    QProgressBar* _progress;
    QLabel* _status;
    QPushButton* _btn_update;
    QPushButton* _btn_later;
    QPushButton* _btn_skip;
    std::optional<QString> _skipped;
    UpdaterOptions _options;
    QString _download_dir;
    bool _launched = false;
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
    void _on_found(const orvidane::ReleaseInfo& release);
    void _on_up_to_date(const QString& remote_version);
    void _on_failed(const QString& message);
    void _parent_on_skip(const QString& version);

    QWidget* _parent;
    QPointer<UpdateCheckWorker> _worker;
    bool _manual = false;
    QString _skipped;
    bool _enabled = true;
    UpdateSkipListener* _owner;
    UpdaterOptions _options;
};

}  // namespace orvidane
