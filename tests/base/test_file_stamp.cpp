// A file's size and time of last write, read without Qt's local date-times.

#include "base/file_stamp.h"
#include "support/temp_env.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// setFileTime needs an open file, and ReadWrite opens it without truncating, so the bytes and the
// size stay as written. A failed ASSERT returns from this helper only; the calling test runs on.
void set_modified(const QString& path, const QDateTime& at) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(at, QFileDevice::FileModificationTime));
}

TEST(FileStamp, GivesTheSizeAndTheTimeOfTheLastWrite) {
    test::TempEnv env;
    const QString path = env.path(QStringLiteral("cycle.csv"));
    test::write_file(path, "12345");
    // The 123 ms show that milliseconds survive: a stamp cut to seconds would give 1546344000000.
    // The time is set after the write, since writing would move it.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1546344000123, Qt::UTC);
    set_modified(path, at);
    const std::optional<FileStamp> stamp = file_stamp(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5);
    EXPECT_EQ(stamp->modified_ms, at.toMSecsSinceEpoch());
    EXPECT_EQ(stamp->modified_ms, QFileInfo(path).lastModified().toMSecsSinceEpoch());
}

TEST(FileStamp, ChangesWithTheContentAndIsNothingForAMissingFile) {
    test::TempEnv env;
    const QString path = env.path(QStringLiteral("cycle.csv"));
    test::write_file(path, "12345");
    set_modified(path, QDateTime::fromMSecsSinceEpoch(1546344000000, Qt::UTC));
    const std::optional<FileStamp> before = file_stamp(path);
    // Five bytes again, so the size cannot tell the two stamps apart. The times are set a second
    // apart by hand, as two quick writes could share one clock tick.
    test::write_file(path, "54321");
    set_modified(path, QDateTime::fromMSecsSinceEpoch(1546344001000, Qt::UTC));
    const std::optional<FileStamp> after = file_stamp(path);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->size, after->size);
    EXPECT_FALSE(*before == *after);
    EXPECT_FALSE(file_stamp(env.path(QStringLiteral("gone.csv"))));
}

#ifndef _WIN32
TEST(FileStamp, FollowsALinkAsOpeningTheFileWould) {
    test::TempEnv env;
    const QString target = env.path(QStringLiteral("target.csv"));
    test::write_file(target, "1234567");
    const QString link = env.path(QStringLiteral("link.csv"));
    ASSERT_TRUE(QFile::link(target, link));
    const std::optional<FileStamp> stamp = file_stamp(link);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, *file_stamp(target));
    // Seven is the length of the target's content; a stamp of the link itself would carry another
    // size.
    EXPECT_EQ(stamp->size, 7);
}
#endif

}  // namespace
}  // namespace orvidane
