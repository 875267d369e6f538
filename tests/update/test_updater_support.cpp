/*
 * Builds what the updater tests run against: throwaway certificates made with the openssl command,
 * a small PE file signed with osslsigncode, a loopback HTTPS server with canned answers, and the
 * environment and options that tie them together. The server, the signed installers and the
 * options draw on one shared certificate authority, so both the TLS connection and the installer
 * signature can be checked for real. The authority must exist before the others, which is why they
 * reach it through shared_pki(). The server reads a request, looks up its path, and then answers
 * at once or holds the socket until release_held().
 */
#include "test_updater_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslSocket>

#include <gtest/gtest.h>

namespace orvidane::test {

namespace {

// Stores the value little-endian, as PE headers need: 0x14c becomes the bytes 4c 01. The array
// must already reach at + 1.
void put_u16(QByteArray& bytes, int at, quint16 value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(QByteArray& bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Uses EXPECT because ASSERT cannot appear in a function that returns a value. When the file does
// not open, the failure is recorded and an empty array comes back.
QByteArray read_all(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Shared by both certificate makers. "-nodes" leaves the key unencrypted, so no tool stops to ask
// for a passphrase.
const QStringList kEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

// A failed ASSERT returns from this function only, so the caller carries on after the failure is
// recorded. A program that cannot be started fails at the wait; one that runs longer than 60
// seconds does too.
void run_tool(const QString& dir, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir);
    // Puts stderr into the same stream, so the failure message below includes the tool's error
    // text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString()
                                     << "\n"
                                     << process.readAll().toStdString();
}

// The order matters: min.cnf comes first because each openssl call names it, and an authority must
// have its key and certificate on disk before it can issue a leaf.
TestPki::TestPki() {
    EXPECT_TRUE(dir_.isValid());
    QFile config(dir_.filePath(QStringLiteral("min.cnf")));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[req]\ndistinguished_name=dn\n[dn]\n");
    // Flushes the buffered text, so that openssl, a separate process, reads the whole file.
    config.close();
    make_ca(QStringLiteral("ca"), QStringLiteral("Orvidane Test CA"));
    make_ca(QStringLiteral("other_ca"), QStringLiteral("Somebody Else CA"));
    make_leaf(QStringLiteral("ca"), QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
              {QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
               QStringLiteral("basicConstraints=critical,CA:FALSE"),
               QStringLiteral("extendedKeyUsage=serverAuth")});
}

// With no "-CA" argument, "-x509" makes a self-signed certificate. The results are name.key and
// name.pem in the shared directory, valid for two days.
void TestPki::make_ca(const QString& name, const QString& common_name) {
    run_tool(
        dir(), QStringLiteral("openssl"),
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"),
                    QStringLiteral("min.cnf")} +
            kEcKey +
            QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                        name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + common_name,
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"),
                        QStringLiteral("-addext"), QStringLiteral("subjectKeyIdentifier=hash")});
}

// "-CA" and "-CAkey" make openssl sign with the authority's key instead of the new one. The ca
// argument is a base name, so "other_ca" reads other_ca.pem and other_ca.key.
void TestPki::make_leaf(const QString& ca, const QString& name, const QString& subject,
                        const QStringList& extensions) {
    QStringList arguments{QStringLiteral("req"),     QStringLiteral("-x509"),    QStringLiteral("-config"),
                          QStringLiteral("min.cnf"), QStringLiteral("-CA"),      ca + QStringLiteral(".pem"),
                          QStringLiteral("-CAkey"),  ca + QStringLiteral(".key")};
    arguments << kEcKey;
    arguments << QStringLiteral("-keyout") << name + QStringLiteral(".key") << QStringLiteral("-out")
              << name + QStringLiteral(".pem") << QStringLiteral("-days") << QStringLiteral("2")
              << QStringLiteral("-subj") << subject;
    for (const QString& extension : extensions) {
        arguments << QStringLiteral("-addext") << extension;
    }
    run_tool(dir(), QStringLiteral("openssl"), arguments);
}

QString TestPki::ca_file() const { return dir_.filePath(QStringLiteral("ca.pem")); }

QSslCertificate TestPki::ca_certificate() const { return QSslCertificate(read_all(ca_file())); }

QSslCertificate TestPki::server_certificate() const {
    return QSslCertificate(read_all(dir_.filePath(QStringLiteral("server.pem"))));
}

QSslKey TestPki::server_key() const {
    return QSslKey(read_all(dir_.filePath(QStringLiteral("server.key"))), QSsl::Ec);
}

// The name becomes a file name, so it must differ from "ca", "other_ca" and "server", whose files
// it would overwrite. The common name goes into the subject as it is; a slash in it would start a
// new field.
QString TestPki::code_signing(const QString& name, const QString& common_name, bool by_other_ca) {
    make_leaf(by_other_ca ? QStringLiteral("other_ca") : QStringLiteral("ca"), name,
              QStringLiteral("/C=GB/O=Test Signers/CN=") + common_name,
              {QStringLiteral("basicConstraints=critical,CA:FALSE"),
               QStringLiteral("keyUsage=critical,digitalSignature"),
               QStringLiteral("extendedKeyUsage=codeSigning")});
    return dir_.filePath(name);
}

// The headers end before 0x200, where the one section's 0x200 bytes of data begin. That data ends
// at 0x400, hence the minimum of 1024 bytes.
QByteArray minimal_pe(int size_bytes) {
    QByteArray pe(size_bytes, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    put_u32(pe, 0x3c, 0x40);
    // The explicit length keeps the two zero bytes. Without it the literal would end after "PE",
    // and the replacement would shorten the image by two bytes.
    pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
    put_u16(pe, 0x44, 0x14c);   // i386
    put_u16(pe, 0x46, 1);       // one section
    put_u16(pe, 0x54, 224);     // optional header size
    put_u16(pe, 0x56, 0x0102);  // executable, 32-bit
    const int opt = 0x58;
    put_u16(pe, opt, 0x10b);  // PE32
    put_u32(pe, opt + 16, 0x1000);
    put_u32(pe, opt + 28, 0x400000);
    put_u32(pe, opt + 32, 0x1000);
    put_u32(pe, opt + 36, 0x200);
    put_u16(pe, opt + 40, 4);
    put_u16(pe, opt + 48, 4);
    put_u32(pe, opt + 56, 0x2000);
    put_u32(pe, opt + 60, 0x200);
    put_u16(pe, opt + 68, 2);
    put_u32(pe, opt + 92, 16);  // data directories, the fifth being the signature's
    // The section table follows the optional header, so this must agree with the 224 stored above:
    // 0x58 + 224 = 0x138.
    const int section = opt + 224;
    pe.replace(section, 5, QByteArray(".text"));
    put_u32(pe, section + 8, 0x1000);
    put_u32(pe, section + 12, 0x1000);
    put_u32(pe, section + 16, 0x200);
    put_u32(pe, section + 20, 0x200);
    put_u32(pe, section + 36, 0x60000020);
    pe[0x200] = static_cast<char>(0xc3);  // ret
    // A repeatable pattern, cut to the low byte: at 0x201 the product is 0xe07, so 0x07 is stored.
    for (int i = 0x201; i < size_bytes; ++i) {
        pe[i] = static_cast<char>(i * 7);
    }
    return pe;
}

// The tool runs in the directory of the input file, so relative paths would be resolved from
// there. The callers here pass full paths.
void sign_pe(const QString& in, const QString& out, const QString& certificate_base) {
    run_tool(QFileInfo(in).absolutePath(), QStringLiteral("osslsigncode"),
             {QStringLiteral("sign"), QStringLiteral("-certs"), certificate_base + QStringLiteral(".pem"),
              QStringLiteral("-key"), certificate_base + QStringLiteral(".key"), QStringLiteral("-n"),
              QStringLiteral("Orvidane"), QStringLiteral("-in"), in, QStringLiteral("-out"), out});
}

// No port is given, so the system picks a free one; base_url() has the right port once this
// constructor is done.
TlsServer::TlsServer(const TestPki& pki) : certificate_(pki.server_certificate()), key_(pki.server_key()) {
    EXPECT_FALSE(certificate_.isNull());
    EXPECT_FALSE(key_.isNull());
    EXPECT_TRUE(listen(QHostAddress::LocalHost));
}

QString TlsServer::base_url() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

// Takes over the raw descriptor, so the sockets are driven by the signals connected here. The
// certificate and key must be set before the handshake starts.
void TlsServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    ASSERT_TRUE(socket->setSocketDescriptor(descriptor));
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { on_ready(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

// A request may arrive in several pieces, so the bytes gather in a property of the socket until
// the blank line that ends the headers. Once a request has been taken up, later data on that
// connection is ignored.
void TlsServer::on_ready(QSslSocket* socket) {
    const QByteArray data = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", data);
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0 || socket->property("answered").toBool()) {
        return;
    }
    socket->setProperty("answered", true);
    // Lines keep their trailing "\r", which trimmed() removes below. "GET /x HTTP/1.1" gives the
    // path "/x"; "Host: a\r" is stored as "host" with the value "a". A repeated header keeps its
    // last value.
    const QList<QByteArray> lines = data.left(end).split('\n');
    HttpRequest request;
    request.path = lines.value(0).split(' ').value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
    }
    requests_ << request;
    HttpResponse response;
    // The fallback for a path without a route; the struct's own default would be 200.
    response.status = 404;
    response = routes_.value(request.path, response);
    emit request_seen();
    if (response.hold) {
        held_ << std::make_pair(QPointer<QSslSocket>(socket), response);
        return;
    }
    answer(socket, response);
}

// The list is emptied before answering, so each held response is sent once. A client that has
// already gone left a null pointer and is skipped.
void TlsServer::release_held() {
    const auto held = held_;
    held_.clear();
    for (const auto& entry : held) {
        if (entry.first) {
            answer(entry.first, entry.second);
        }
    }
}

// The reason phrase is "Test", which shows up in error texts such as "HTTP error 404 Test". When
// no length is sent, closing the connection marks the end of the body. disconnectFromHost() first
// lets the pending bytes go out.
void TlsServer::answer(QSslSocket* socket, const HttpResponse& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\n";
    if (response.send_content_length) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    for (const auto& header : response.headers) {
        head += header.first + ": " + header.second + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head + response.body);
    socket->disconnectFromHost();
}

// The unsigned file comes first as the input for the signed ones, and good.exe must exist before
// it is altered into changed.exe.
SignedFixtures::SignedFixtures() {
    TestPki& pki = shared_pki();
    const QString unsigned_pe = path(QStringLiteral("unsigned.exe"));
    write_file(unsigned_pe, minimal_pe(4096));
    sign_pe(unsigned_pe, path(QStringLiteral("good.exe")),
            pki.code_signing(QStringLiteral("good"), QString::fromUtf8(kTestPublisher)));
    sign_pe(unsigned_pe, path(QStringLiteral("other_publisher.exe")),
            pki.code_signing(QStringLiteral("other"), QStringLiteral("Somebody Else Ltd")));
    sign_pe(unsigned_pe, path(QStringLiteral("untrusted_chain.exe")),
            pki.code_signing(QStringLiteral("stranger"), QString::fromUtf8(kTestPublisher), true));
    QByteArray changed = read_file(path(QStringLiteral("good.exe")));
    // Offset 0x300 lies inside the section data, so the headers stay valid. Flipping one bit
    // always changes the byte, here from 0x00 to 0x01, and keeps the file size.
    changed[0x300] = static_cast<char>(changed[0x300] ^ 0x01);
    write_file(path(QStringLiteral("changed.exe")), changed);
    write_file(path(QStringLiteral("not_pe.exe")), QByteArray(4096, 'x'));
}

SignedFixtures& signed_fixtures() {
    static SignedFixtures made;
    return made;
}

TestPki& shared_pki() {
    static TestPki pki;
    return pki;
}

// The directory must exist before TMPDIR names it, or temporary files could not be created there.
UpdaterTestbed::UpdaterTestbed() : server(shared_pki()) {
    EXPECT_TRUE(QDir().mkpath(tmp_dir()));
    env.set("TMPDIR", tmp_dir().toUtf8());
    env.set("ETO_UPDATE_REPO", std::nullopt);
    env.set("ETO_SKIP_UPDATE", std::nullopt);
    options.api_base_url = server.base_url();
    options.extra_ca_certificates = {shared_pki().ca_certificate()};
    options.signature_ca_file = shared_pki().ca_file();
    options.publisher = QString::fromUtf8(kTestPublisher);
}

// Every asset gets the same download address. An empty name list gives an empty "assets" array.
QByteArray release_json(const QString& tag, const QStringList& asset_names, const QString& download_url,
                        const QString& body) {
    QJsonArray assets;
    for (const QString& name : asset_names) {
        assets.append(QJsonObject{{QStringLiteral("name"), name},
                                  {QStringLiteral("browser_download_url"), download_url}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("tag_name"), tag},
                                     {QStringLiteral("body"), body},
                                     {QStringLiteral("assets"), assets}})
        .toJson();
}

}  // namespace orvidane::test
