#include "base/sha256.h"

#include "base/durable_file.h"

#include <new>
#include <openssl/evp.h>
#include <stdexcept>

namespace orvidane {

namespace {

// Large enough that the system call per block costs nothing beside the hash, small enough to stay
// in the processor's cache between the read and the hash.
constexpr qint64 FILE_BLOCK_BYTES = qint64(256) * 1024;

void check(int ok, const char* what) {
    if (ok != 1) {
        throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
    }
}

}  // namespace

// The algorithm looked up once: looking it up for each hash takes a lock that every hashing thread
// shares, which costs more than hashing a small file.
const EVP_MD* sha256_algorithm() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched != nullptr) {
        return fetched;
    }
#endif
    return EVP_sha256();
}

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (context_->md == nullptr) {
        throw std::bad_alloc();
    }
    check(EVP_DigestInit_ex(context_->md, sha256_algorithm(), nullptr), "start");
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size) {
    if (size > 0) {
        check(EVP_DigestUpdate(context_->md, data, size), "update");
    }
}

QByteArray Sha256::hex_result() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->md, digest, &length), "final");
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray sha256_hex(const QByteArray& bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex_result();
}

QByteArray file_sha256(const QString& path, qint64* size) {
    // A link is never followed: what is hashed is the file of that name, not one it points to.
    DurableFile file;
    if (!file.open_existing_regular(path, false)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, QStringLiteral("it does not exist"));
    }
    Sha256 hash;
    // One block per thread for all its files: a fresh one per file is mapped and faulted in anew.
    thread_local QByteArray block(int(FILE_BLOCK_BYTES), Qt::Uninitialized);
    qint64 total = 0;
    for (qint64 got = file.read(block.data(), FILE_BLOCK_BYTES); got > 0;
         got = file.read(block.data(), FILE_BLOCK_BYTES)) {
        hash.add(block.constData(), std::size_t(got));
        total += got;
    }
    if (size != nullptr) {
        *size = total;
    }
    return hash.hex_result();
}

}  // namespace orvidane
