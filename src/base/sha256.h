#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

namespace orvidane {

// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA instructions where it has them
// (several times the speed of a portable implementation). Every hash here is given as lower-case hex.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size);
    void add(const QByteArray& bytes) { add(bytes.constData(), std::size_t(bytes.size())); }
    // The hash of everything added, as 64 lower-case hex digits; the object is then used up.
    QByteArray hex_result();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

QByteArray sha256_hex(const QByteArray& bytes);

// The SHA-256 of a file, read once in large blocks; `size` gets the number of bytes read. Throws
// FileSystemError when the file cannot be read, and for a link, which is never followed.
QByteArray file_sha256(const QString& path, qint64* size = nullptr);

}  // namespace orvidane
