/*
 * Asks the GitHub releases API for the latest release, compares version numbers, downloads the
 * installer asset and starts it. Both worker threads end up in https_get, which turns Qt's
 * asynchronous request into a blocking call by running an event loop on the calling thread, and
 * which feeds body chunks to a sink. Failures travel as exceptions up to the run methods, which
 * turn them into failed signals. The steps must keep their order: the download worker announces a
 * path only after verify_installer_signature has returned, and launch_installer_and_exit expects
 * such a path.
 */
#include "update/updater.h"

#include "base/whitespace.h"
#include "settings/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <exception>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(orvidane::lc_updater, "updater")

namespace orvidane {

// The macro must expand to a string literal, since QStringLiteral accepts nothing else.
// UpdaterOptions takes this value as its default publisher.
const QString UPDATE_PUBLISHER = QStringLiteral(ORVIDANE_UPDATE_PUBLISHER);

namespace {

const char RELEASE_WEB_HOST[] = "github.com";
const char GITHUB_API_VERSION[] = "2022-11-28";
// Upper bound of one read, in bytes. If 600000 bytes are waiting, the sink gets 262144, 262144 and
// then 75712.
const qint64 CHUNK_SIZE = 262144;
// In bytes, checked after the transfer: 1023 is refused, 1024 passes.
const qint64 MIN_INSTALLER_SIZE = 1024;

// Removes the whole run of leading letters, so "v1.4" and "vV1.4" both give "1.4".
QString strip_leading_v(const QString& text) {
    int i = 0;
    while (i < text.size() && (text.at(i) == QLatin1Char('v') || text.at(i) == QLatin1Char('V'))) {
        ++i;
    }
    return text.mid(i);
}

// The same characters at which Python's str.splitlines breaks a line, so more than LF and CR
// alone.
bool is_line_boundary(QChar c) {
    const ushort u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || (u >= 0x1C && u <= 0x1E) || u == 0x85 ||
           u == 0x2028 || u == 0x2029;
}

// CR LF counts as one boundary; the empty pieces this can leave are dropped by the caller anyway.
QStringList split_lines(const QString& text) {
    QStringList lines;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!is_line_boundary(text.at(i))) {
            continue;
        }
        lines << text.mid(start, i - start);
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        start = i + 1;
    }
    lines << text.mid(start);
    return lines;
}

// The numbers of a version as digit strings without leading zeros, so that comparison stays exact
// however long a number is.
QStringList version_digits(const QString& value) {
    // "v1.02.0-rc1" splits into 1, 02, 0 and rc1 and yields 1, 2, 0, because rc1 does not begin
    // with a digit. A pre-release therefore compares equal to its final version, while "1.2.0-1"
    // has a fourth number and counts as newer than "1.2.0".
    const QString text = strip_leading_v(trim_whitespace(value));
    static const QRegularExpression separators(QStringLiteral("[.\\-+_]"));
    QStringList numbers;
    for (const QString& piece : text.split(separators)) {
        if (piece.isEmpty()) {
            continue;
        }
        int digits = 0;
        while (digits < piece.size() && piece.at(digits) >= QLatin1Char('0') &&
               piece.at(digits) <= QLatin1Char('9')) {
            ++digits;
        }
        // An empty piece is skipped but one without a leading digit ends the scan: "1..2" gives 1,
        // 2, and "1.beta.2" gives just 1. Trailing letters only cut their own piece short, so
        // "1b3.4" gives 1, 4.
        if (digits == 0) {
            break;
        }
        int zeros = 0;
        // Stops one digit short of the end, so "000" keeps a single "0" and "007" becomes "7".
        while (zeros < digits - 1 && piece.at(zeros) == QLatin1Char('0')) {
            ++zeros;
        }
        numbers << piece.mid(zeros, digits - zeros);
    }
    // Text without a number, such as "dev", counts as version 0, and callers can rely on a list
    // that is not empty.
    if (numbers.isEmpty()) {
        numbers << QStringLiteral("0");
    }
    return numbers;
}

// Needs digit strings without leading zeros, as version_digits makes them: then the longer one is
// the larger number ("10" over "9"), and at equal length text order is number order ("15" over
// "12").
int compare_digits(const QString& a, const QString& b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

// Gives text for whatever type the server sent, so a numeric tag 12 becomes "12" instead of
// failing. Null and missing fields become empty, which callers treat as absent.
QString json_text(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QString();
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return value.toVariant().toString();
    }
}

// The message is stored as UTF-8; the workers' run methods decode what() the same way, so
// non-ASCII paths survive the trip.
std::runtime_error error(const QString& text) { return std::runtime_error(text.toStdString()); }

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// GitHub's API refuses requests that carry no User-Agent header.
QByteArray user_agent() { return QStringLiteral("Orvidane/%1").arg(APP_VERSION).toUtf8(); }

// One HTTPS GET on the calling thread. The body goes to sink(chunk, total) as it arrives, once the
// status is known to be 2xx; total is the announced size or -1. Redirects are followed but never to a
// less safe scheme. timeout_ms bounds each wait for the server, not the whole transfer.
void https_get(const QUrl& url, const Headers& headers, int timeout_ms, const UpdaterOptions& options,
               const std::function<void(const QByteArray&, qint64)>& sink) {
    // Looks at the first address only; redirects are governed by the policy set on the request
    // below. An empty or unparsable address has no scheme and is refused here too.
    if (url.scheme() != QLatin1String("https")) {
        throw error(QStringLiteral("Refusing to fetch %1: only HTTPS addresses are allowed")
                        .arg(url.toDisplayString()));
    }
    // Made anew for each call because a manager may be used only on the thread it belongs to. It
    // is declared before the reply, so the reply is destroyed first.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    for (const auto& header : headers) {
        request.setRawHeader(header.first, header.second);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The extra authorities join the system's defaults and do not replace them.
    if (!options.extra_ca_certificates.isEmpty()) {
        ssl.addCaCertificates(options.extra_ca_certificates);
    }
    request.setSslConfiguration(ssl);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Also the context object of the lambdas below. It is destroyed before the reply, which cuts
    // those connections, so nothing the reply emits during its own teardown can reach the captured
    // locals.
    QEventLoop loop;
    QTimer idle;
    // Restarted by headers, redirects and data. With 15000 ms, a server that sends something every
    // 10 seconds can go on for minutes, while a silence of 15 seconds ends the request.
    idle.setSingleShot(true);
    idle.setInterval(timeout_ms);
    bool timed_out = false;
    // An exception must not pass through Qt's event loop, so take() parks it here and it is
    // rethrown once the loop has ended.
    std::exception_ptr sink_error;

    const auto status_of = [&reply] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // Runs on every readyRead and once more after the loop. The status test keeps error pages and
    // redirect bodies away from the sink, and after a sink failure no further chunk is delivered.
    const auto take = [&] {
        const int status = status_of();
        if (sink_error || status < 200 || status > 299) {
            return;
        }
        bool ok = false;
        qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // A missing, unreadable or zero length counts as unknown.
        if (!ok || total <= 0) {
            total = -1;
        }
        try {
            while (reply->bytesAvailable() > 0) {
                sink(reply->read(CHUNK_SIZE), total);
            }
        } catch (...) {
            sink_error = std::current_exception();
            // Aborting makes the reply emit finished, which ends the loop; on a reply that has
            // already finished it does nothing.
            reply->abort();
        }
    };
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&idle] { idle.start(); });
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&idle] { idle.start(); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        take();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Started before the loop, so the limit also covers name lookup, connecting and the TLS
    // handshake.
    idle.start();
    loop.exec();

    // QThread::quit also ends event loops nested in run(), so exec() can return while the reply is
    // still running.
    if (!reply->isFinished()) {
        // The thread was asked to stop.
        reply->abort();
        throw error(QStringLiteral("Cancelled"));
    }
    // Our own flags come before reply->error(): both the timeout and a sink failure abort the
    // reply, which then reports nothing more than a cancelled operation.
    if (timed_out) {
        throw error(QStringLiteral("No answer from %1 within %2 s").arg(url.host()).arg(timeout_ms / 1000.0));
    }
    if (sink_error) {
        std::rethrow_exception(sink_error);
    }
    if (reply->error() == QNetworkReply::InsecureRedirectError) {
        throw error(QStringLiteral("Refused a redirect from HTTPS to an insecure address"));
    }
    const int status = status_of();
    // Qt sets an error for 4xx and 5xx too, so the status is tested first to keep the number for
    // callers that branch on it. A connection lost after a 200, or one refused with status 0, has
    // an error but no bad status and goes on to the next test.
    if (status >= 400 || (reply->error() == QNetworkReply::NoError && (status < 200 || status > 299))) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // HTTP/2 has no reason phrase; trimming then leaves "HTTP error 404" without a trailing
        // space.
        throw HttpError(status, trim_whitespace(QStringLiteral("HTTP error %1 %2").arg(status).arg(reason)));
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw error(reply->errorString());
    }
    // Collects what is still buffered after the last readyRead; without it the end of the body
    // could be lost.
    take();
    if (sink_error) {
        std::rethrow_exception(sink_error);
    }
}

}  // namespace

HttpError::HttpError(int status, const QString& text)
    : std::runtime_error(text.toStdString()), status_(status) {}

// For example "v1.02.99999999999" gives 1, 2, INT_MAX.
QList<int> normalize_version(const QString& value) {
    QList<int> numbers;
    for (const QString& digits : version_digits(value)) {
        bool ok = false;
        const int number = digits.toInt(&ok);
        numbers << (ok ? number : INT_MAX);
    }
    return numbers;
}

// The first differing number decides, so "1.10" is newer than "1.9". When one list is a prefix of
// the other the longer wins: "1.2.0" is newer than "1.2", and equal versions give false.
bool is_newer(const QString& remote, const QString& local) {
    const QStringList a = version_digits(remote);
    const QStringList b = version_digits(local);
    for (int i = 0; i < a.size() && i < b.size(); ++i) {
        if (const int order = compare_digits(a.at(i), b.at(i))) {
            return order > 0;
        }
    }
    return a.size() > b.size();
}

QString format_update_notes(const QString& raw, const QString& version) {
    QString fallback = QStringLiteral(
                           "Orvidane v%1 is ready.\n\nInstall this update to get the latest improvements "
                           "and fixes.")
                           .arg(version);
    const QString notes = trim_whitespace(raw);
    if (notes.isEmpty()) {
        return fallback;
    }
    // The white space is spelled out because \s matches only ASCII characters unless Unicode
    // properties are switched on.
    static const QRegularExpression full_changelog(
        QStringLiteral(
            "full[\\x{09}-\\x{0D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
            "\\x{2029}\\x{202F}\\x{205F}\\x{3000}]+changelog"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bold(QStringLiteral("\\*\\*([^*]+)\\*\\*"));
    const QString compare_host = QStringLiteral("%1/").arg(QLatin1String(RELEASE_WEB_HOST));
    QStringList kept;
    for (const QString& raw_line : split_lines(notes)) {
        QString line = trim_whitespace(raw_line);
        if (full_changelog.match(line).hasMatch()) {
            continue;
        }
        const QString lower = line.toLower();
        // Catches a comparison link that lacks the words above. The whole line goes, but other
        // links to the same host stay.
        if (lower.contains(compare_host) && lower.contains(QLatin1String("/compare/"))) {
            continue;
        }
        // Pairs are unwrapped first, then stray markers are removed, so an unclosed "**New" still
        // becomes "New". Lines left empty are dropped, which closes up paragraphs.
        line.replace(bold, QStringLiteral("\\1"));
        line.remove(QLatin1String("**"));
        if (!line.isEmpty()) {
            kept << line;
        }
    }
    const QString result = trim_whitespace(kept.join(QLatin1Char('\n')));
    // Notes made up solely of filtered lines end like empty notes, with the standard text.
    return result.isEmpty() ? fallback : result;
}

ReleaseInfo fetch_latest_release(const UpdaterOptions& options) {
    // A value that is not blank replaces the built-in repository. It goes into the path as it is,
    // so it needs the form owner/name.
    QString repo = trim_whitespace(qEnvironmentVariable("ETO_UPDATE_REPO"));
    if (repo.isEmpty()) {
        repo = trim_whitespace(GITHUB_REPO);
    }
    QUrl url(options.api_base_url);
    // Replaces any path in the base address.
    url.setPath(QStringLiteral("/repos/%1/releases/latest").arg(repo));
    const Headers headers{{"Accept", "application/vnd.github+json"},
                          {"User-Agent", user_agent()},
                          {"X-GitHub-Api-Version", GITHUB_API_VERSION}};
    QByteArray body;
    https_get(url, headers, options.api_timeout_ms, options,
              [&body](const QByteArray& chunk, qint64) { body += chunk; });

    QJsonParseError parse_error;
    // The round trip through QString turns invalid UTF-8 into replacement characters; Qt's JSON
    // parser would otherwise reject the whole answer for one bad byte.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        throw error(QStringLiteral("Release answer is not valid JSON: %1").arg(parse_error.errorString()));
    }
    if (!document.isObject()) {
        throw error(QStringLiteral("Release answer is not a JSON object"));
    }
    const QJsonObject release = document.object();
    const QString tag = trim_whitespace(json_text(release.value(QLatin1String("tag_name"))));
    if (tag.isEmpty()) {
        throw error(QStringLiteral("Release has no tag_name"));
    }
    const QString version = strip_leading_v(tag);
    QString download_url;
    // The first asset whose name matches, ignoring case, ends the search even if its address is
    // empty; that case is then reported like a missing asset.
    for (const auto& asset : release.value(QLatin1String("assets")).toArray()) {
        const QJsonObject fields = asset.toObject();
        if (json_text(fields.value(QLatin1String("name")))
                .compare(INSTALLER_ASSET_NAME, Qt::CaseInsensitive) == 0) {
            download_url = json_text(fields.value(QLatin1String("browser_download_url")));
            break;
        }
    }
    if (download_url.isEmpty()) {
        throw error(QStringLiteral("Release %1 has no asset named %2").arg(tag, INSTALLER_ASSET_NAME));
    }
    const QString notes = format_update_notes(json_text(release.value(QLatin1String("body"))), version);
    return ReleaseInfo{version, notes, download_url};
}

QString download_installer(const QString& url, const QString& dest,
                           const std::function<void(qint64, qint64)>& progress_cb,
                           const UpdaterOptions& options) {
    const Headers headers{{"User-Agent", user_agent()}, {"Accept", "application/octet-stream"}};
    QFile file(dest);
    qint64 received = 0;
    // Called at the first chunk, not up front, so a request that fails before any body arrives
    // leaves a file already at dest untouched.
    const auto open = [&file, &dest] {
        if (!QDir().mkpath(QFileInfo(dest).absolutePath()) ||
            !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw error(QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(dest), file.errorString()));
        }
    };
    https_get(QUrl(url), headers, options.download_timeout_ms, options,
              [&](const QByteArray& chunk, qint64 total) {
                  if (!file.isOpen()) {
                      open();
                  }
                  if (file.write(chunk) != chunk.size()) {
                      throw error(QStringLiteral("Cannot write %1: %2")
                                      .arg(QDir::toNativeSeparators(dest), file.errorString()));
                  }
                  received += chunk.size();
                  if (progress_cb) {
                      progress_cb(received, total);
                  }
              });
    // An empty 2xx body never reaches the sink. Opening here truncates dest, so the size test
    // below cannot pass on an older file.
    if (!file.isOpen()) {
        open();
    }
    // Writes may sit in QFile's buffer, so a full disk can show up only now.
    if (!file.flush()) {
        throw error(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(dest), file.errorString()));
    }
    file.close();
    if (QFileInfo(dest).size() < MIN_INSTALLER_SIZE) {
        throw error(QStringLiteral("Downloaded installer is too small — download may have failed"));
    }
    return dest;
}

void launch_installer_and_exit(const QString& installer_path, const UpdaterOptions& options) {
    const QString path = QFileInfo(installer_path).absoluteFilePath();
    // A failed start throws past the quit below, so the application keeps running.
    if (options.start_process) {
        options.start_process(path);
    } else {
        detail::start_installer_process(path);
    }
    qCInfo(lc_updater, "Started installer %s", qUtf8Printable(QDir::toNativeSeparators(path)));
    if (options.quit) {
        options.quit();
    } else {
        QCoreApplication::quit();
    }
}

QString detail::make_private_download_dir() {
    // QTemporaryDir fills in the six X at random, so each call makes a new directory. The caller
    // owns it, as nothing here removes it.
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("Orvidane-update-XXXXXX")));
    if (!dir.isValid()) {
        throw error(QStringLiteral("Cannot create a private download directory in %1: %2")
                        .arg(QDir::toNativeSeparators(QDir::tempPath()), dir.errorString()));
    }
    // The installer runs from here after we have quit.
    dir.setAutoRemove(false);
    return dir.path();
}

UpdateCheckWorker::UpdateCheckWorker(const QString& local_version, QObject* parent,
                                     const UpdaterOptions& options)
    : QThread(parent), local_version_(local_version), options_(options) {
    // Needed to carry a ReleaseInfo through a queued connection from this thread to the
    // receiver's.
    qRegisterMetaType<ReleaseInfo>();
}

void UpdateCheckWorker::run() {
    try {
        const ReleaseInfo release = fetch_latest_release(options_);
        if (is_newer(release.version, local_version_)) {
            emit found(release);
        } else {
            emit up_to_date(release.version);
        }
    } catch (const HttpError& error) {
        // GitHub answers 404 when a repository has no published release. This handler must stand
        // before the std::exception one, which would catch HttpError as well.
        if (error.status() == 404) {
            emit failed(
                QStringLiteral("No GitHub Releases found.\n\nPublish a release with tag vX.Y.Z and attach "
                               "%1, then try again.")
                    .arg(INSTALLER_ASSET_NAME));
        } else {
            emit failed(QStringLiteral("GitHub API error %1").arg(error.status()));
        }
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
    }
}

UpdateDownloadWorker::UpdateDownloadWorker(const QString& download_url, const QString& dest_dir,
                                           QObject* parent, const UpdaterOptions& options)
    : QThread(parent), download_url_(download_url), dest_dir_(dest_dir), options_(options) {}

void UpdateDownloadWorker::run() {
    try {
        const QString dest = QDir(dest_dir_).filePath(INSTALLER_ASSET_NAME);
        // Removed first so that a failed download does not leave an earlier installer under this
        // name. If removal fails, opening the file for writing later either truncates it or
        // throws.
        if (QFileInfo::exists(dest) && !QFile::remove(dest)) {
            qCWarning(lc_updater, "Could not delete the previous download %s", qUtf8Printable(dest));
        }
        download_installer(
            download_url_, dest, [this](qint64 received, qint64 total) { emit progress(received, total); },
            options_);
        // Throws on a bad signature, so finished_ok is not reached for such a file.
        verify_installer_signature(dest, options_);
        emit finished_ok(dest);
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
    }
}

}  // namespace orvidane
