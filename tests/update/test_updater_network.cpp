/*
 * Runs the release check and the installer download against the testbed's own HTTPS server. A test
 * first gives the server a route with a prepared answer, then makes the call, and finally compares
 * the result, the error text or the list of requests the server received. The check is tried both
 * through UpdateCheckWorker on its own thread and by calling fetch_latest_release directly.
 * Downloads go through the Download fixture, which also collects progress reports, or through
 * UpdateDownloadWorker.
 */
#include "settings/version.h"
#include "test_updater_support.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvidane {
namespace {

using test::HttpResponse;
using test::release_json;

// The path requested when ETO_UPDATE_REPO names no repository.
const QByteArray kLatestPath = "/repos/quenvale/Orvidane/releases/latest";
const QByteArray kInstallerPath = "/download/v1.0.6/Orvidane_Setup.exe";

const char k404Text[] =
    "No GitHub Releases found.\n\nPublish a release with tag vX.Y.Z and attach Orvidane_Setup.exe, then try "
    "again.";

// Folds the worker's three signals into one value. The argument holds the version for "found" and
// "up_to_date" and the message for "failed"; the release is filled for "found" only. An empty
// signal means that none was emitted.
struct CheckOutcome {
    QString signal;  // "found", "up_to_date" or "failed"
    QString argument;
    ReleaseInfo release;
};

CheckOutcome run_check(test::UpdaterTestbed& bed, const QString& local_version) {
    UpdateCheckWorker worker(local_version, nullptr, bed.options);
    CheckOutcome outcome;
    // Connected without a receiver object, these lambdas run directly in the thread that emits the
    // signal. They write to a local variable, so run_check must not read or return it before the
    // worker has ended.
    QObject::connect(&worker, &UpdateCheckWorker::found, [&outcome](const ReleaseInfo& release) {
        outcome = {QStringLiteral("found"), release.version, release};
    });
    QObject::connect(&worker, &UpdateCheckWorker::up_to_date, [&outcome](const QString& version) {
        outcome = {QStringLiteral("up_to_date"), version, {}};
    });
    QObject::connect(&worker, &UpdateCheckWorker::failed, [&outcome](const QString& message) {
        outcome = {QStringLiteral("failed"), message, {}};
    });
    // The spy must exist before start(), or a quick thread could finish with nobody listening.
    QSignalSpy finished(&worker, &QThread::finished);
    worker.start();
    EXPECT_TRUE(finished.wait(30000));
    // finished is emitted shortly before the thread really ends. wait() joins it, since destroying
    // a QThread that is still running aborts the program, and the worker is destroyed on return.
    worker.wait();
    return outcome;
}

struct CheckCase {
    const char* name;
    const char* local;
    int status;
    QByteArray body;
    const char* signal;
    const char* argument;
};

class CheckWorker : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckWorker, EmitsExactlyTheOutcome) {
    test::UpdaterTestbed bed;
    HttpResponse response;
    response.status = GetParam().status;
    response.body = GetParam().body;
    bed.server.route(kLatestPath, response);
    const CheckOutcome outcome = run_check(bed, QString::fromUtf8(GetParam().local));
    EXPECT_EQ(outcome.signal, QString::fromUtf8(GetParam().signal));
    EXPECT_EQ(outcome.argument, QString::fromUtf8(GetParam().argument));
}

// The release answers carry this address, but no test downloads from it; the download tests build
// theirs from the server's base URL.
const QString kUrl = QStringLiteral("https://127.0.0.1:1/download/v1.0.6/Orvidane_Setup.exe");

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckWorker,
    ::testing::Values(
        CheckCase{"newer", "1.0.5", 200, release_json("v1.0.6", {"Orvidane_Setup.exe"}, kUrl), "found",
                  "1.0.6"},
        CheckCase{"equal", "1.0.6", 200, release_json("v1.0.6", {"Orvidane_Setup.exe"}, kUrl), "up_to_date",
                  "1.0.6"},
        CheckCase{"longer_is_newer", "1.0.5", 200, release_json("v1.0.5.0", {"Orvidane_Setup.exe"}, kUrl),
                  "found", "1.0.5.0"},
        CheckCase{"older", "2.0", 200, release_json("V1.9", {"Orvidane_Setup.exe"}, kUrl), "up_to_date",
                  "1.9"},
        CheckCase{"asset_name_in_other_case", "1.0.5", 200,
                  release_json("v1.0.6", {"notes.txt", "orvidane_setup.EXE"}, kUrl), "found", "1.0.6"},
        CheckCase{"missing_asset", "1.0.5", 200, release_json("v1.0.6", {"Orvidane_Setup.zip"}, kUrl),
                  "failed", "Release v1.0.6 has no asset named Orvidane_Setup.exe"},
        CheckCase{"no_tag", "1.0.5", 200, R"({"tag_name": null, "assets": []})", "failed",
                  "Release has no tag_name"},
        CheckCase{"blank_tag", "1.0.5", 200, R"({"tag_name": "  ", "assets": null})", "failed",
                  "Release has no tag_name"},
        CheckCase{"no_release", "1.0.5", 404, R"({"message": "Not Found"})", "failed", k404Text},
        CheckCase{"rate_limited", "1.0.5", 403, R"({"message": "API rate limit exceeded"})", "failed",
                  "GitHub API error 403"},
        CheckCase{"server_error", "1.0.5", 502, "", "failed", "GitHub API error 502"},
        CheckCase{"body_not_an_object", "1.0.5", 200, "[1, 2]", "failed",
                  "Release answer is not a JSON object"}));

TEST(CheckWorkerFound, CarriesNotesAndAddress) {
    test::UpdaterTestbed bed;
    HttpResponse response;
    response.body =
        release_json("v1.0.6", {"Orvidane_Setup.exe"}, kUrl, "* **Faster** export\n\nFull Changelog: x");
    bed.server.route(kLatestPath, response);
    const CheckOutcome outcome = run_check(bed, QStringLiteral("1.0.5"));
    ASSERT_EQ(outcome.signal, QStringLiteral("found"));
    // The bold marks and the "Full Changelog" line are gone, along with the blank line before it,
    // while the star that opens the list item stays.
    EXPECT_EQ(outcome.release.notes, QStringLiteral("* Faster export"));
    EXPECT_EQ(outcome.release.download_url, kUrl);
}

TEST(FetchLatestRelease, SendsTheThreeHeadersToTheDefaultRepository) {
    test::UpdaterTestbed bed;
    HttpResponse response;
    response.body = release_json("v1.0.6", {"Orvidane_Setup.exe"}, kUrl);
    bed.server.route(kLatestPath, response);
    fetch_latest_release(bed.options);
    // Stops the test when there is no request, because first() on an empty list is not allowed.
    ASSERT_EQ(bed.server.requests().size(), 1);
    const test::HttpRequest request = bed.server.requests().first();
    EXPECT_EQ(request.path, kLatestPath);
    EXPECT_EQ(request.headers.value("accept"), QByteArray("application/vnd.github+json"));
    EXPECT_EQ(request.headers.value("user-agent"), "Orvidane/" + APP_VERSION.toUtf8());
    EXPECT_EQ(request.headers.value("x-github-api-version"), QByteArray("2022-11-28"));
}

// A value of std::nullopt stands for an unset variable, as opposed to one that is set but empty.
// The path is where the request must arrive.
struct RepoCase {
    const char* name;
    std::optional<QByteArray> value;
    QByteArray path;
};

class RepositoryFromEnvironment : public ::testing::TestWithParam<RepoCase> {};

TEST_P(RepositoryFromEnvironment, IsTrimmed) {
    test::UpdaterTestbed bed;
    bed.env.set("ETO_UPDATE_REPO", GetParam().value);
    HttpResponse response;
    response.body = release_json("v1.0.6", {"Orvidane_Setup.exe"}, kUrl);
    // Only the expected path has a route, so getting version 1.0.6 back proves which repository
    // was asked. For example " \tacme/monitor  " must lead to /repos/acme/monitor/releases/latest.
    bed.server.route(GetParam().path, response);
    EXPECT_EQ(fetch_latest_release(bed.options).version, QStringLiteral("1.0.6"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepositoryFromEnvironment,
                         ::testing::Values(RepoCase{"unset", std::nullopt, kLatestPath},
                                           RepoCase{"empty", QByteArray(""), kLatestPath},
                                           RepoCase{"blanks_around", QByteArray(" \tacme/monitor  "),
                                                    "/repos/acme/monitor/releases/latest"},
                                           // Only blanks: no repository named, so the default one.
                                           RepoCase{"only_blanks", QByteArray(" \t "), kLatestPath}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FetchLatestRelease, InvalidUtf8IsReplacedNotFatal) {
    test::UpdaterTestbed bed;
    HttpResponse response;
    // The byte 0xff never occurs in valid UTF-8. It is joined in as an ordinary literal because a
    // raw string would keep the backslash and letters as they are.
    response.body =
        R"({"tag_name": "v1.0.6", "body": "caf)" + QByteArray("\xff") +
        R"(", "assets": [{"name": "Orvidane_Setup.exe", "browser_download_url": "https://x/y"}]})";
    bed.server.route(kLatestPath, response);
    // The bytes ef bf bd are U+FFFD, the replacement character, which takes the place of the one
    // bad byte.
    EXPECT_EQ(fetch_latest_release(bed.options).notes, QString::fromUtf8("caf\xef\xbf\xbd"));
}

TEST(FetchLatestRelease, RefusesAServerOutsideTheTrustedAuthorities) {
    test::UpdaterTestbed bed;
    HttpResponse response;
    response.body = release_json("v1.0.6", {"Orvidane_Setup.exe"}, kUrl);
    bed.server.route(kLatestPath, response);
    // Without the testbed's extra certificates the server's own certificate is not accepted. The
    // connection ends before a request is sent, which is why the server's list stays empty.
    bed.options.extra_ca_certificates.clear();
    EXPECT_THROW(fetch_latest_release(bed.options), std::runtime_error);
    EXPECT_TRUE(bed.server.requests().isEmpty());
}

TEST(FetchLatestRelease, GivesUpAfterTheTimeout) {
    test::UpdaterTestbed bed;
    HttpResponse response;
    // The server takes the request but holds back its answer, so only the timeout can end the
    // call.
    response.hold = true;
    bed.server.route(kLatestPath, response);
    // Keeps the test short; the error text shows these 300 ms as 0.3 s.
    bed.options.api_timeout_ms = 300;
    try {
        fetch_latest_release(bed.options);
        ADD_FAILURE() << "no timeout";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No answer from 127.0.0.1 within 0.3 s");
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own testbed
// and server and an empty list of reports.
class Download : public ::testing::Test {
protected:
    QString url(const QByteArray& path) const { return bed.server.base_url() + QString::fromUtf8(path); }
    QString dest() const {
        return QDir(bed.tmp_dir()).filePath(QStringLiteral("private/Orvidane_Setup.exe"));
    }

    // Runs the transfer; returns the error text, empty on success.
    QString download(const QString& from) {
        // Catching std::exception turns a failure into text, so one comparison covers both
        // outcomes: an empty string is success.
        try {
            download_installer(
                from, dest(),
                [this](qint64 received, qint64 total) { reports << std::make_pair(received, total); },
                bed.options);
            return QString();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    }

    test::UpdaterTestbed bed;
    // Pairs of bytes received so far and the expected total, in the order of the progress calls;
    // the total is -1 when unknown.
    QList<std::pair<qint64, qint64>> reports;
};

// Fills the body with a pattern that repeats every 251 bytes, which does not line up with chunk
// sizes that are powers of two. The byte at 262144 is 100, not 0, so a chunk written twice or in
// the wrong order would show in the comparison.
QByteArray payload(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

TEST_F(Download, WritesTheBodyInChunksWithProgress) {
    HttpResponse response;
    response.body = payload(600000);
    bed.server.route(kInstallerPath, response);
    EXPECT_EQ(download(url(kInstallerPath)), QString());
    EXPECT_EQ(test::read_file(dest()), response.body);
    const auto requests = bed.server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().headers.value("accept"), QByteArray("application/octet-stream"));
    EXPECT_EQ(requests.first().headers.value("user-agent"), "Orvidane/" + APP_VERSION.toUtf8());
    ASSERT_FALSE(reports.isEmpty());
    qint64 previous = 0;
    for (const auto& report : reports) {
        // Strictly greater: a report without new bytes, or one that goes back, fails.
        EXPECT_GT(report.first, previous);
        // No step may exceed 262144 bytes, so 600000 bytes need at least three reports: two full
        // steps reach 524288 and leave 75712.
        EXPECT_LE(report.first - previous, 262144);
        EXPECT_EQ(report.second, 600000);
        previous = report.first;
    }
    EXPECT_EQ(previous, 600000);
}

TEST_F(Download, WithoutContentLengthTheTotalIsUnknown) {
    HttpResponse response;
    response.body = payload(4096);
    // Without the header the client cannot know the size in advance. The reports then carry -1 as
    // total, while the received count must still reach 4096.
    response.send_content_length = false;
    bed.server.route(kInstallerPath, response);
    EXPECT_EQ(download(url(kInstallerPath)), QString());
    EXPECT_EQ(test::read_file(dest()), response.body);
    ASSERT_FALSE(reports.isEmpty());
    for (const auto& report : reports) {
        EXPECT_EQ(report.second, -1);
    }
    EXPECT_EQ(reports.last().first, 4096);
}

TEST_F(Download, FollowsHttpsRedirects) {
    HttpResponse redirect;
    redirect.status = 302;
    // The target is a full HTTPS address on the same server, and the file must hold the body of
    // the second answer.
    redirect.headers = {{"Location", url(kInstallerPath).toUtf8()}};
    bed.server.route("/moved", redirect);
    HttpResponse response;
    response.body = payload(2048);
    bed.server.route(kInstallerPath, response);
    EXPECT_EQ(download(url("/moved")), QString());
    EXPECT_EQ(test::read_file(dest()), response.body);
}

TEST_F(Download, RefusesARedirectToPlainHttp) {
    HttpResponse redirect;
    redirect.status = 302;
    // Same host, port and path as the HTTPS address, so the scheme alone causes the refusal.
    redirect.headers = {{"Location", QStringLiteral("http://127.0.0.1:%1%2")
                                         .arg(bed.server.serverPort())
                                         .arg(QString::fromUtf8(kInstallerPath))
                                         .toUtf8()}};
    bed.server.route("/moved", redirect);
    EXPECT_EQ(download(url("/moved")),
              QStringLiteral("Refused a redirect from HTTPS to an insecure address"));
    EXPECT_FALSE(QFileInfo::exists(dest()));
    // The one request is for /moved; the plain address was never asked.
    EXPECT_EQ(bed.server.requests().size(), 1);
}

TEST_F(Download, RefusesAPlainHttpAddress) {
    const QString plain = QStringLiteral("http://127.0.0.1:%1/x").arg(bed.server.serverPort());
    EXPECT_EQ(download(plain),
              QStringLiteral("Refusing to fetch %1: only HTTPS addresses are allowed").arg(plain));
    // The scheme is checked before anything is sent, so the server sees no request.
    EXPECT_TRUE(bed.server.requests().isEmpty());
}

TEST_F(Download, SmallAnswerIsTooSmall) {
    HttpResponse response;
    // The status is not set to an error, so the length alone decides. 500 bytes are refused while
    // the 2048 bytes of the redirect test pass, so the limit lies between them.
    response.body = QByteArray(500, '<');
    bed.server.route(kInstallerPath, response);
    EXPECT_EQ(download(url(kInstallerPath)),
              QString::fromUtf8("Downloaded installer is too small — download may have failed"));
}

TEST_F(Download, ErrorStatusWritesNothing) {
    HttpResponse response;
    response.status = 500;
    // A body this long passes the size check in another test, so the failure here can only come
    // from the status.
    response.body = payload(4096);
    bed.server.route(kInstallerPath, response);
    EXPECT_EQ(download(url(kInstallerPath)), QStringLiteral("HTTP error 500 Test"));
    EXPECT_FALSE(QFileInfo::exists(dest()));
}

TEST(DownloadWorker, RetryDeletesTheOldFileFirst) {
    test::UpdaterTestbed bed;
    const QString dir = detail::make_private_download_dir();
    const QString old_file = QDir(dir).filePath(QStringLiteral("Orvidane_Setup.exe"));
    // At 5000 bytes the old file is long enough to pass for a finished download if it were left
    // behind.
    test::write_file(old_file, QByteArray(5000, 'p'));
    // No route exists for /gone, so the server answers 404. The old file must be gone even though
    // no new one replaces it.
    UpdateDownloadWorker worker(bed.server.base_url() + QStringLiteral("/gone"), dir, nullptr, bed.options);
    QString failure;
    QObject::connect(&worker, &UpdateDownloadWorker::failed,
                     [&failure](const QString& text) { failure = text; });
    QSignalSpy finished(&worker, &QThread::finished);
    worker.start();
    ASSERT_TRUE(finished.wait(30000));
    worker.wait();
    EXPECT_EQ(failure, QStringLiteral("HTTP error 404 Test"));
    EXPECT_FALSE(QFileInfo::exists(old_file));
}

TEST(PrivateDownloadDir, IsFreshAndOwnerOnlyUnderTheTemporaryDirectory) {
    test::UpdaterTestbed bed;
    const QString first = detail::make_private_download_dir();
    const QString second = detail::make_private_download_dir();
    // Two calls in a row must give two directories, so a retry or second run never shares one by
    // accident.
    EXPECT_NE(first, second);
    // The new directory lies directly in the temporary directory, not deeper.
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(bed.tmp_dir()).absoluteFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type. 0700 gives the owner full
    // access and the group and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace orvidane
