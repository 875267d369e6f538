#pragma once

#include "support/temp_env.h"
#include "update/updater.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

class QSslSocket;

namespace orvidane::test {

// Runs openssl with the arguments in dir; fails the test on a non-zero exit.
void run_tool(const QString& dir, const QString& program, const QStringList& arguments);

// A certificate authority made for one test program, with the leaf certificates it needs.
class TestPki {
public:
    TestPki();
    QString dir() const { return dir_.path(); }
    QString ca_file() const;
    QSslCertificate ca_certificate() const;
    // A server certificate for 127.0.0.1 and localhost, and its key.
    QSslCertificate server_certificate() const;
    QSslKey server_key() const;
    // A code-signing certificate issued by this authority (or a self-made one when by_other_ca) for the
    // given common name; returns the base path: base.pem and base.key.
    QString code_signing(const QString& name, const QString& common_name, bool by_other_ca = false);

private:
    void make_ca(const QString& name, const QString& common_name);
    void make_leaf(const QString& ca, const QString& name, const QString& subject,
                   const QStringList& extensions);

    QTemporaryDir dir_;
};

// A small PE32 image that Authenticode tools accept; size_bytes >= 1024.
QByteArray minimal_pe(int size_bytes);
// Signs in with the certificate base.pem / base.key into out.
void sign_pe(const QString& in, const QString& out, const QString& certificate_base);

// Installers made once per test program: good.exe signed by the testbed's publisher, unsigned.exe,
// other_publisher.exe, untrusted_chain.exe (right name, unknown authority), changed.exe (altered after
// signing) and not_pe.exe.
class SignedFixtures {
public:
    SignedFixtures();
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};
SignedFixtures& signed_fixtures();

// Registered with AddGlobalTestEnvironment: makes the fixtures before any test points TMPDIR at its
// own directory, which goes when that test ends.
class MakeSignedFixturesFirst : public ::testing::Environment {
public:
    void SetUp() override { signed_fixtures(); }
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool send_content_length = true;
    // Answered only when release_held() is called.
    bool hold = false;
};

struct HttpRequest {
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
};

// HTTPS/1.1 on loopback with the test authority's server certificate; one request per connection.
class TlsServer : public QTcpServer {
    Q_OBJECT
public:
    explicit TlsServer(const TestPki& pki);
    QString base_url() const;
    void route(const QByteArray& path, const HttpResponse& response) { routes_[path] = response; }
    QList<HttpRequest> requests() const { return requests_; }
    void release_held();

signals:
    void request_seen();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void on_ready(QSslSocket* socket);
    void answer(QSslSocket* socket, const HttpResponse& response);

    QSslCertificate certificate_;
    QSslKey key_;
    QMap<QByteArray, HttpResponse> routes_;
    QList<HttpRequest> requests_;
    QList<std::pair<QPointer<QSslSocket>, HttpResponse>> held_;
};

// The test program's authority, made on first use.
TestPki& shared_pki();

const char kTestPublisher[] = "Quenvale Test Publisher";

// A temporary environment (TMPDIR included, ETO_* variables unset), a loopback HTTPS server and
// updater options that reach it and trust the test authority's signers.
struct UpdaterTestbed {
    UpdaterTestbed();
    QString tmp_dir() const { return env.path(QStringLiteral("tmp")); }

    TempEnv env;
    TlsServer server;
    UpdaterOptions options;
};

// A latest-release answer with the given tag and asset names (each pointing at download_url).
QByteArray release_json(const QString& tag, const QStringList& asset_names, const QString& download_url,
                        const QString& body = QString());

}  // namespace orvidane::test

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
