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
      _release(release),
      _progress(new QProgressBar(this)),
      _status(new QLabel(this)),
      // "&&" draws one ampersand; a lone "&" would hide itself and make the blank a mnemonic.
      _btn_update(new QPushButton(QStringLiteral("Download && install"), this)),
      _btn_later(new QPushButton(QStringLiteral("Later"), this)),
      _btn_skip(new QPushButton(QStringLiteral("Skip this version"), this)),
      _options(options) {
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
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->hide();
    layout->addWidget(_progress);
    _status->setStyleSheet(QStringLiteral("color: #64748b;"));
    _status->hide();
    layout->addWidget(_status);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(_btn_skip);
    buttons->addStretch();
    buttons->addWidget(_btn_later);
    buttons->addWidget(_btn_update);
    layout->addLayout(buttons);

    connect(_btn_skip, &QPushButton::clicked, this, &UpdateAvailableDialog::_skip);
    connect(_btn_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_update, &QPushButton::clicked, this, &UpdateAvailableDialog::_start_download);
}

UpdateAvailableDialog::~UpdateAvailableDialog() {
    if (_download_worker) {
        // quit() ends the transfer's local event loop, so the worker returns promptly.
        _download_worker->quit();
        _download_worker->wait();
    }
    if (!_launched && !_download_dir.isEmpty()) {
        QDir(_download_dir).removeRecursively();
    }
}

// The worker deletes itself only after its outcome has been delivered here.
bool UpdateAvailableDialog::downloading() const { return !_download_worker.isNull(); }

void UpdateAvailableDialog::_skip() {
    _skipped = _release.version;
    reject();
}

void UpdateAvailableDialog::_set_busy(bool busy) {
    _btn_update->setEnabled(!busy);
    _btn_later->setEnabled(!busy);
    _btn_skip->setEnabled(!busy);
    _progress->setVisible(busy);
    _status->setVisible(busy);
}

void UpdateAvailableDialog::_start_download() {
    _set_busy(true);
    _status->setText(QStringLiteral("Downloading installer…"));
    _progress->setRange(0, 100);
    _progress->setValue(0);
    if (_download_dir.isEmpty()) {
        try {
            _download_dir = detail::make_private_download_dir();
        } catch (const std::exception& error) {
            _on_download_failed(QString::fromUtf8(error.what()));
            return;
        }
    }
    _download_worker = new UpdateDownloadWorker(_release.download_url, _download_dir, this, _options);
    connect(_download_worker, &UpdateDownloadWorker::progress, this, &UpdateAvailableDialog::_on_progress,
            Qt::QueuedConnection);
    connect(_download_worker, &UpdateDownloadWorker::finished_ok, this,
            &UpdateAvailableDialog::_on_downloaded, Qt::QueuedConnection);
    connect(_download_worker, &UpdateDownloadWorker::failed, this,
            &UpdateAvailableDialog::_on_download_failed, Qt::QueuedConnection);
    connect(_download_worker, &QThread::finished, _download_worker, &QObject::deleteLater);
    _download_worker->start();
}

void UpdateAvailableDialog::_on_progress(qint64 received, qint64 total) {
    const QString mb = QString::number(received / BYTES_PER_MB, 'f', 1);
    if (total > 0) {
        _progress->setRange(0, 100);
        _progress->setValue(static_cast<int>(qMin<qint64>(100, received * 100 / total)));
        _status->setText(
            QStringLiteral("Downloading… %1 / %2 MB").arg(mb, QString::number(total / BYTES_PER_MB, 'f', 1)));
    } else {
        _progress->setRange(0, 0);
        _status->setText(QStringLiteral("Downloading… %1 MB").arg(mb));
    }
}

void UpdateAvailableDialog::_on_downloaded(const QString& path) {
    _status->setText(QStringLiteral("Starting installer…"));
    try {
        launch_installer_and_exit(path, _options);
        _launched = true;
    } catch (const std::exception& error) {
        _on_download_failed(QString::fromUtf8(error.what()));
    }
}

void UpdateAvailableDialog::_on_download_failed(const QString& message) {
    _set_busy(false);
    qCWarning(lc_updater, "Update download failed: %s", qUtf8Printable(message));
    QMessageBox::warning(this, QStringLiteral("Update failed"),
                         QStringLiteral("Could not download the update:\n\n%1").arg(message));
}

UpdateController::UpdateController(QWidget* parent, UpdateSkipListener* owner, const UpdaterOptions& options)
    : QObject(parent), _parent(parent), _owner(owner), _options(options) {}

UpdateController::~UpdateController() {
    if (_worker) {
        // quit() ends the query's local event loop, so the worker returns promptly.
        _worker->quit();
        _worker->wait();
        delete _worker;
    }
}

void UpdateController::configure(bool enabled, const QString& skipped_version) {
    _enabled = enabled;
    _skipped = skipped_version;
}

void UpdateController::schedule_startup_check(int delay_ms) {
    if (!_enabled) {
        return;
    }
    const QString skip = trim_whitespace(qEnvironmentVariable("ETO_SKIP_UPDATE"));
    if (skip == QLatin1String("1") || skip == QLatin1String("yes") || skip == QLatin1String("true")) {
        return;
    }
    QTimer::singleShot(delay_ms, this, [this] { check(false); });
}

void UpdateController::check(bool manual) {
    if (_worker && _worker->isRunning()) {
        if (manual) {
            QMessageBox::information(_parent, QStringLiteral("Updates"),
                                     QStringLiteral("Already checking for updates…"));
        }
        return;
    }
    _manual = manual;
    _worker = new UpdateCheckWorker(APP_VERSION, _parent, _options);
    connect(_worker, &UpdateCheckWorker::found, this, &UpdateController::_on_found, Qt::QueuedConnection);
    connect(_worker, &UpdateCheckWorker::up_to_date, this, &UpdateController::_on_up_to_date,
            Qt::QueuedConnection);
    connect(_worker, &UpdateCheckWorker::failed, this, &UpdateController::_on_failed, Qt::QueuedConnection);
    connect(_worker, &QThread::finished, _worker, &QObject::deleteLater);
    _worker->start();
}

void UpdateController::_on_found(const ReleaseInfo& release) {
    if (!_manual && !_skipped.isEmpty() && release.version == _skipped) {
        qCInfo(lc_updater, "Skipping update %s (user previously skipped)", qUtf8Printable(release.version));
        return;
    }
    // Opened without a nested event loop: a quit from the tray while the dialog is up deletes the
    // dialog and its window, and no code of this call is left to run on them afterwards.
    auto* dialog = new UpdateAvailableDialog(release, _parent, _options);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        const std::optional<QString> skipped = dialog->skipped_version();
        // A download still running keeps its dialog, which shows the outcome and starts the installer.
        if (!dialog->downloading()) {
            dialog->deleteLater();
        }
        if (skipped) {
            _parent_on_skip(*skipped);
        }
    });
    dialog->open();
}

void UpdateController::_on_up_to_date(const QString& remote_version) {
    qCInfo(lc_updater, "Up to date (local=%s remote=%s)", qUtf8Printable(APP_VERSION),
           qUtf8Printable(remote_version));
    if (_manual) {
        QMessageBox::information(_parent, QStringLiteral("Updates"),
                                 QStringLiteral("You are running the latest version (%1).").arg(APP_VERSION));
    }
}

void UpdateController::_on_failed(const QString& message) {
    qCWarning(lc_updater, "Update check failed: %s", qUtf8Printable(message));
    if (_manual) {
        QMessageBox::warning(_parent, QStringLiteral("Updates"),
                             QStringLiteral("Could not check for updates:\n\n%1").arg(message));
    }
}

void UpdateController::_parent_on_skip(const QString& version) {
    if (_owner) {
        _owner->on_update_skipped(version);
    }
}

}  // namespace orvidane
