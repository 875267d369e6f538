/*
 * Takes the user from an update check to a started installer. UpdateController runs the check on a
 * worker thread, whose queued signals bring the outcome back to the controller's thread; a newer
 * release opens an UpdateAvailableDialog. That dialog runs its own worker for the download, shows
 * the progress and passes the finished file to launch_installer_and_exit. A skipped version
 * travels from the dialog through its finished signal to the controller and on to the listener.
 * Both classes stop and wait for their worker on destruction, so no thread outlives the object it
 * reports to.
 */
#include "ui/update_dialog.h"

#include "base/whitespace.h"
#include "settings/version.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace orvidane {

namespace {

const double BYTES_PER_MB = 1048576.0;

}  // namespace

UpdateAvailableDialog::UpdateAvailableDialog(const ReleaseInfo& release, QWidget* parent,
                                             const UpdaterOptions& options)
    : QDialog(parent),
      release_(release),
      progress_(new QProgressBar(this)),
      status_(new QLabel(this)),
      // "&&" draws one ampersand; a lone "&" would hide itself and make the blank a mnemonic.
      btn_update_(new QPushButton(QStringLiteral("Download && install"), this)),
      btn_later_(new QPushButton(QStringLiteral("Later"), this)),
      btn_skip_(new QPushButton(QStringLiteral("Skip this version"), this)),
      options_(options) {
    setWindowTitle(QStringLiteral("Update available"));
    setMinimumWidth(480);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Version %1 is available").arg(release.version), this);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    layout->addWidget(heading);
    auto* running = new QLabel(QStringLiteral("You are running %1.").arg(APP_VERSION), this);
    running->setStyleSheet(QStringLiteral("color: #475569;"));
    layout->addWidget(running);
    auto* notes = new QTextEdit(this);
    notes->setReadOnly(true);
    notes->setPlainText(release.notes);
    notes->setMinimumHeight(160);
    layout->addWidget(notes, 1);
    // The bar and the status line stay hidden until set_busy(true) shows them.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->hide();
    layout->addWidget(progress_);
    status_->setStyleSheet(QStringLiteral("color: #64748b;"));
    status_->hide();
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btn_skip_);
    buttons->addStretch();
    buttons->addWidget(btn_later_);
    buttons->addWidget(btn_update_);
    layout->addLayout(buttons);

    connect(btn_skip_, &QPushButton::clicked, this, &UpdateAvailableDialog::skip);
    connect(btn_later_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_update_, &QPushButton::clicked, this, &UpdateAvailableDialog::start_download);
}

// The worker must have stopped before its download folder is removed, or it could still be writing
// there. The folder stays once an installer has been launched from it; after a failed or abandoned
// download it goes. The worker itself is a child of the dialog and is deleted with it if its
// deferred deletion has not run yet.
UpdateAvailableDialog::~UpdateAvailableDialog() {
    if (download_worker_) {
        // quit() ends the transfer's local event loop, so the worker returns promptly.
        download_worker_->quit();
        download_worker_->wait();
    }
    if (!launched_ && !download_dir_.isEmpty()) {
        QDir(download_dir_).removeRecursively();
    }
}

// The worker deletes itself only after its outcome has been delivered here.
bool UpdateAvailableDialog::downloading() const { return !download_worker_.isNull(); }

void UpdateAvailableDialog::skip() {
    // Set before reject(), because reject() emits finished and the controller's handler reads
    // skipped_version() at that moment.
    skipped_ = release_.version;
    reject();
}

// Busy locks all three buttons, so a second download can't start beside the first. Leaving the
// busy state unlocks them again for another try and hides the bar and status line.
void UpdateAvailableDialog::set_busy(bool busy) {
    btn_update_->setEnabled(!busy);
    btn_later_->setEnabled(!busy);
    btn_skip_->setEnabled(!busy);
    progress_->setVisible(busy);
    status_->setVisible(busy);
}

void UpdateAvailableDialog::start_download() {
    set_busy(true);
    status_->setText(QStringLiteral("Downloading installer…"));
    // An earlier attempt of unknown size may have left the range at 0 to 0, so a retry sets it
    // again.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    // The folder is made on the first attempt and reused by later ones, so the destructor has just
    // one to remove. If it can't be made, no worker is created and the failure is shown like that
    // of a download.
    if (download_dir_.isEmpty()) {
        try {
            download_dir_ = detail::make_private_download_dir();
        } catch (const std::exception& error) {
            on_download_failed(QString::fromUtf8(error.what()));
            return;
        }
    }
    // The signals are connected before start(), so no outcome is missed. The worker's outcome is
    // queued ahead of its deferred deletion, which is why the pointer is still set while the
    // outcome is handled.
    download_worker_ = new UpdateDownloadWorker(release_.download_url, download_dir_, this, options_);
    connect(download_worker_, &UpdateDownloadWorker::progress, this, &UpdateAvailableDialog::on_progress,
            Qt::QueuedConnection);
    connect(download_worker_, &UpdateDownloadWorker::finished_ok, this, &UpdateAvailableDialog::on_downloaded,
            Qt::QueuedConnection);
    connect(download_worker_, &UpdateDownloadWorker::failed, this, &UpdateAvailableDialog::on_download_failed,
            Qt::QueuedConnection);
    connect(download_worker_, &QThread::finished, download_worker_, &QObject::deleteLater);
    download_worker_->start();
}

void UpdateAvailableDialog::on_progress(qint64 received, qint64 total) {
    const QString mb = QString::number(double(received) / BYTES_PER_MB, 'f', 1);
    // With 5242880 of 20971520 bytes the bar stands at 25 and the text reads 5.0 / 20.0 MB. The
    // cap at 100 covers a transfer that delivers more than the announced total.
    if (total > 0) {
        progress_->setRange(0, 100);
        progress_->setValue(static_cast<int>(qMin<qint64>(100, received * 100 / total)));
        status_->setText(QStringLiteral("Downloading… %1 / %2 MB")
                             .arg(mb, QString::number(double(total) / BYTES_PER_MB, 'f', 1)));
    } else {
        // A range of 0 to 0 turns the bar into a busy indicator, as no percentage can be worked
        // out without a total.
        progress_->setRange(0, 0);
        status_->setText(QStringLiteral("Downloading… %1 MB").arg(mb));
    }
}

void UpdateAvailableDialog::on_downloaded(const QString& path) {
    status_->setText(QStringLiteral("Starting installer…"));
    try {
        // Set only after the launch returns without an exception; a failed launch leaves launched_
        // false, so the destructor still clears the folder, and the user can try again.
        launch_installer_and_exit(path, options_);
        launched_ = true;
    } catch (const std::exception& error) {
        on_download_failed(QString::fromUtf8(error.what()));
    }
}

void UpdateAvailableDialog::on_download_failed(const QString& message) {
    // The buttons are unlocked first, so the dialog is ready for a retry once the message box
    // closes.
    set_busy(false);
    qCWarning(lc_updater, "Update download failed: %s", qUtf8Printable(message));
    QMessageBox::warning(this, QStringLiteral("Update failed"),
                         QStringLiteral("Could not download the update:\n\n%1").arg(message));
}

UpdateController::UpdateController(QWidget* parent, UpdateSkipListener* owner, const UpdaterOptions& options)
    : QObject(parent), parent_(parent), owner_(owner), options_(options) {}

// The worker is a child of parent_, not of this object, so it would otherwise live on. It is
// deleted directly, since its deferred deletion needs an event loop that may no longer run.
UpdateController::~UpdateController() {
    if (worker_) {
        // quit() ends the query's local event loop, so the worker returns promptly.
        worker_->quit();
        worker_->wait();
        delete worker_;
    }
}

// Takes effect for later calls: enabled is read when a start-up check is scheduled, and the
// skipped version when a release is found.
void UpdateController::configure(bool enabled, const QString& skipped_version) {
    enabled_ = enabled;
    skipped_ = skipped_version;
}

// Neither the setting nor the environment variable holds back check() itself, so a manual check
// still works when start-up checks are off. The comparison is case-sensitive: "yes" suppresses the
// check, "YES" does not.
void UpdateController::schedule_startup_check(int delay_ms) {
    if (!enabled_) {
        return;
    }
    const QString skip = trim_whitespace(qEnvironmentVariable("ETO_SKIP_UPDATE"));
    if (skip == QLatin1String("1") || skip == QLatin1String("yes") || skip == QLatin1String("true")) {
        return;
    }
    // With this as the context object, the timer does nothing if the controller is destroyed
    // before it fires.
    QTimer::singleShot(delay_ms, this, [this] { check(false); });
}

void UpdateController::check(bool manual) {
    // One check runs at a time. The null test comes first because the pointer clears itself once a
    // finished worker has been deleted.
    if (worker_ && worker_->isRunning()) {
        if (manual) {
            QMessageBox::information(parent_, QStringLiteral("Updates"),
                                     QStringLiteral("Already checking for updates…"));
        }
        return;
    }
    // Remembered for the outcome handlers, which run later and stay silent towards the user about
    // failures and up-to-date results unless the check was manual.
    manual_ = manual;
    worker_ = new UpdateCheckWorker(APP_VERSION, parent_, options_);
    connect(worker_, &UpdateCheckWorker::found, this, &UpdateController::on_found, Qt::QueuedConnection);
    connect(worker_, &UpdateCheckWorker::up_to_date, this, &UpdateController::on_up_to_date,
            Qt::QueuedConnection);
    connect(worker_, &UpdateCheckWorker::failed, this, &UpdateController::on_failed, Qt::QueuedConnection);
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
}

void UpdateController::on_found(const ReleaseInfo& release) {
    // A manual check offers even the skipped release. The match is exact, so skipping 1.2.0 does
    // not hold back 1.2.1.
    if (!manual_ && !skipped_.isEmpty() && release.version == skipped_) {
        qCInfo(lc_updater, "Skipping update %s (user previously skipped)", qUtf8Printable(release.version));
        return;
    }
    // Opened without a nested event loop: a quit from the tray while the dialog is up deletes the
    // dialog and its window, and no code of this call is left to run on them afterwards.
    auto* dialog = new UpdateAvailableDialog(release, parent_, options_);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Copied out of the dialog before the listener is called. The choice does not change
        // skipped_ here; that happens through configure().
        const std::optional<QString> skipped = dialog->skipped_version();
        // A download still running keeps its dialog, which shows the outcome and starts the installer.
        if (!dialog->downloading()) {
            dialog->deleteLater();
        }
        if (skipped) {
            parent_on_skip(*skipped);
        }
    });
    dialog->open();
}

void UpdateController::on_up_to_date(const QString& remote_version) {
    qCInfo(lc_updater, "Up to date (local=%s remote=%s)", qUtf8Printable(APP_VERSION),
           qUtf8Printable(remote_version));
    if (manual_) {
        QMessageBox::information(parent_, QStringLiteral("Updates"),
                                 QStringLiteral("You are running the latest version (%1).").arg(APP_VERSION));
    }
}

void UpdateController::on_failed(const QString& message) {
    qCWarning(lc_updater, "Update check failed: %s", qUtf8Printable(message));
    if (manual_) {
        QMessageBox::warning(parent_, QStringLiteral("Updates"),
                             QStringLiteral("Could not check for updates:\n\n%1").arg(message));
    }
}

void UpdateController::parent_on_skip(const QString& version) {
    // The listener is optional; without one the choice is dropped.
    if (owner_) {
        owner_->on_update_skipped(version);
    }
}

}  // namespace orvidane
