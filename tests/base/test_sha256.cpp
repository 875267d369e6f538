/*
 * Checks SHA-256 over memory, in one call and fed piece by piece, and over files. The in-memory
 * digests are held against published ones first; the file test then takes sha256_hex as its
 * reference, so a failure there alone points at the file reading.
 */
#include "base/durable_file.h"
#include "base/sha256.h"
#include "support/temp_env.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

struct Vector {
    const char* name;
    QByteArray message;
    const char* hex;
};

// The published test vectors of SHA-256 (FIPS 180-2 examples and the NIST short messages).
const Vector VECTORS[] = {
    {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", QByteArrayLiteral("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", QByteArrayLiteral("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", QByteArray(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, GivesThePublishedVectorsWholeAndInPieces) {
    for (const Vector& v : VECTORS) {
        EXPECT_EQ(sha256_hex(v.message), QByteArray(v.hex)) << v.name;
        // Pieces of odd sizes cross the 64-byte blocks at every offset.
        Sha256 hash;
        // Pieces run 1, 14, 27 and so on up to 105, then 21, with the last one clipped to what is
        // left. The empty message skips the loop, so its digest comes from a hash that was fed
        // nothing.
        for (int at = 0, piece = 1; at < v.message.size(); at += piece, piece = piece % 97 + 13) {
            hash.add(v.message.constData() + at, std::size_t(std::min(piece, int(v.message.size()) - at)));
        }
        EXPECT_EQ(hash.hex_result(), QByteArray(v.hex)) << v.name;
    }
}

TEST(Sha256, HashesFilesAcrossTheirReadBlocks) {
    test::TempEnv env;
    // Around the sizes where the reads are split into blocks, and none at all.
    for (const int size : {0, 1, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 3 * 1024 * 1024 + 17}) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) {
            // The pattern repeats every 1792 bytes, which does not divide 256 KiB, so neighbouring
            // stretches of that size differ and a swapped or repeated one would change the digest.
            bytes[i] = char((i * 131 + i / 7) & 0xff);
        }
        const QString path = env.path(QStringLiteral("f%1.bin").arg(size));
        test::write_file(path, bytes);
        // Starts at -1 so that the empty file proves the count is written, as 0.
        qint64 read = -1;
        EXPECT_EQ(file_sha256(path, &read), sha256_hex(bytes)) << size;
        EXPECT_EQ(read, size);
    }
    // Reads the one-byte file the loop left behind, whose byte for i = 0 is zero.
    EXPECT_EQ(file_sha256(env.path(QStringLiteral("f1.bin"))), sha256_hex(QByteArray(1, '\0')));
}

TEST(Sha256, AFileThatCannotBeReadThrows) {
    test::TempEnv env;
    EXPECT_THROW(file_sha256(env.path(QStringLiteral("none.csv"))), FileSystemError);
    EXPECT_THROW(file_sha256(env.root()), FileSystemError);
}

}  // namespace
}  // namespace orvidane
