#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>
#include <stdexcept>

namespace orvidane {

Q_DECLARE_LOGGING_CATEGORY(lc_updater)

// A release on offer.
struct ReleaseInfo {
    QString version;
    QString notes;
    QString download_url;
};

// The publisher that a downloaded installer must be signed by (set when the program is built).
extern const QString UPDATE_PUBLISHER;

// Where the updater talks to and what it trusts. The defaults are the program's; tests point the
// workers at a loopback server with their own certificate authority, signer and process starter.
struct UpdaterOptions {
    QString api_base_url = QStringLiteral("https://api.github.com");
    QList<QSslCertificate> extra_ca_certificates;
    int api_timeout_ms = 15000;
    int download_timeout_ms = 120000;
    QString publisher = UPDATE_PUBLISHER;
    // A PEM bundle of roots trusted for the installer's signature; empty means the system's.
    QString signature_ca_file;
    // Starts the verified installer; empty means the platform's detached start.
    std::function<void(const QString& path)> start_process;
    // Ends the application once the installer runs; empty means QCoreApplication::quit.
    std::function<void()> quit;
};

// An HTTP answer whose final status lies outside 200-299.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const QString& text);
    int status() const { return status_; }

private:
    int status_;
};

// A number too big for an int comes out as INT_MAX; is_newer compares such numbers exactly.
QList<int> normalize_version(const QString& value);
bool is_newer(const QString& remote, const QString& local);
QString format_update_notes(const QString& raw, const QString& version);

// Throws with a text when the latest release cannot be had or has no installer.
ReleaseInfo fetch_latest_release(const UpdaterOptions& options = UpdaterOptions());

// Downloads over HTTPS into dest and returns dest; progress_cb(received, total) follows every chunk,
// total being -1 when the server gives no size. Throws with a text on any failure.
QString download_installer(const QString& url, const QString& dest,
                           const std::function<void(qint64, qint64)>& progress_cb = {},
                           const UpdaterOptions& options = UpdaterOptions());

// Throws with the reason when the file is not signed by the configured publisher through a trusted
// chain; the file is then deleted.
void verify_installer_signature(const QString& path, const UpdaterOptions& options = UpdaterOptions());

// Starts the installer with none of our handles and asks the application to quit. Throws with the
// launcher's text when the process cannot be started (the application then keeps running).
void launch_installer_and_exit(const QString& installer_path,
                               const UpdaterOptions& options = UpdaterOptions());

class UpdateCheckWorker : public QThread {
    Q_OBJECT
public:
    UpdateCheckWorker(const QString& local_version, QObject* parent,
                      const UpdaterOptions& options = UpdaterOptions());

signals:
    void found(const orvidane::ReleaseInfo& release);
    void up_to_date(const QString& remote_version);
    void failed(const QString& message);

protected:
    void run() override;

private:
    QString local_version_;
    UpdaterOptions options_;
};

class UpdateDownloadWorker : public QThread {
    Q_OBJECT
public:
    // The installer is written into dest_dir, which must be a private directory.
    UpdateDownloadWorker(const QString& download_url, const QString& dest_dir, QObject* parent,
                         const UpdaterOptions& options = UpdaterOptions());

signals:
    void progress(qint64 received, qint64 total);
    void finished_ok(const QString& path);
    void failed(const QString& message);

protected:
    void run() override;

private:
    QString download_url_;
    QString dest_dir_;
    UpdaterOptions options_;
};

// Internal to the module; here so that its tests can reach them.
namespace detail {

// A fresh directory only this user can enter, for one update's download. Throws when it cannot be made.
QString make_private_download_dir();

// The platform's detached start of a verified installer (no arguments, no inherited handles).
void start_installer_process(const QString& path);

}  // namespace detail

}  // namespace orvidane

Q_DECLARE_METATYPE(orvidane::ReleaseInfo)
