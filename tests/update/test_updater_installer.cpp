/*
 * Exercises the two steps that follow a download: checking the installer's signature and starting
 * it. The signature tests go through verify_copy, which works on a copy in the testbed's temporary
 * directory and turns the thrown error into text that can be compared. The launch tests replace
 * the quit hook with a counter; one also records the start instead of making it, while the others
 * try to run a real file.
 */
#include "test_updater_support.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace orvidane {
namespace {

// Made before any test points TMPDIR at its own directory, which goes when that test ends.
const ::testing::Environment* const kMakeFixturesFirst =
    ::testing::AddGlobalTestEnvironment(new test::MakeSignedFixturesFirst);

// Verifies a copy of the named fixture; returns the reason, empty when accepted.
QString verify_copy(test::UpdaterTestbed& bed, const QString& fixture, QString* copy_path) {
    *copy_path = QDir(bed.tmp_dir()).filePath(QStringLiteral("Orvidane_Setup.exe"));
    // A rejected file is deleted, so the check gets a copy; run on the shared fixture itself, it
    // would remove the file other tests still read.
    test::write_file(*copy_path, test::read_file(test::signed_fixtures().path(fixture)));
    try {
        verify_installer_signature(*copy_path, bed.options);
        return QString();
    } catch (const std::runtime_error& error) {
        // Only std::runtime_error becomes a reason. An exception of another type leaves
        // verify_copy and fails the test.
        return QString::fromUtf8(error.what());
    }
}

struct SignatureCase {
    const char* fixture;
    const char* reason;  // empty: accepted
};

class VerifyInstallerSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(VerifyInstallerSignature, AcceptsOnlyThePublisherThroughATrustedChain) {
    test::UpdaterTestbed bed;
    QString copy;
    const QString reason = verify_copy(bed, QString::fromUtf8(GetParam().fixture), &copy);
    const QString expected = QString::fromUtf8(GetParam().reason);
    // A trailing colon marks a reason of which only the start is compared. For untrusted_chain.exe
    // the text must go on with a space after "not trusted:". The empty reason of good.exe has no
    // colon and is compared exactly.
    if (expected.endsWith(QLatin1Char(':'))) {
        EXPECT_TRUE(reason.startsWith(expected + QLatin1Char(' '))) << reason.toStdString();
    } else {
        EXPECT_EQ(reason, expected);
    }
    // A rejected file is deleted; an accepted one stays for the installer start.
    EXPECT_EQ(QFileInfo::exists(copy), expected.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyInstallerSignature,
    ::testing::Values(
        SignatureCase{"good.exe", ""}, SignatureCase{"unsigned.exe", "The installer is not signed"},
        SignatureCase{"other_publisher.exe",
                      "The installer is signed by \"Somebody Else Ltd\", not by \"Quenvale Test Publisher\""},
        SignatureCase{"untrusted_chain.exe", "The installer's signing certificate is not trusted:"},
        SignatureCase{"changed.exe",
                      "The installer does not match its signature (it was changed after signing)"},
        SignatureCase{"not_pe.exe", "The installer's signature is not valid"}));

TEST(VerifyInstallerSignatureTrust, SystemStoreDoesNotTrustTheTestAuthority) {
    test::UpdaterTestbed bed;
    // Without the testbed's authority file, the same good.exe that the table above accepts must be
    // refused, so the result depends on the authority and not on the file.
    bed.options.signature_ca_file.clear();
    QString copy;
    EXPECT_TRUE(verify_copy(bed, QStringLiteral("good.exe"), &copy)
                    .startsWith(QStringLiteral("The installer's signing certificate is not trusted: ")));
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST(VerifyInstallerSignatureTrust, MissingToolFailsClosed) {
    test::UpdaterTestbed bed;
    QDir().mkpath(bed.env.path(QStringLiteral("empty-bin")));
    // PATH now names only an empty directory, so osslsigncode cannot be found there. The file is
    // then refused and deleted although good.exe would pass with the tool.
    bed.env.set("PATH", bed.env.path(QStringLiteral("empty-bin")).toUtf8());
    QString copy;
    EXPECT_EQ(verify_copy(bed, QStringLiteral("good.exe"), &copy),
              QStringLiteral("Cannot verify the installer's signature: osslsigncode is not installed"));
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST(LaunchInstaller, StartsTheAbsolutePathThenQuits) {
    test::UpdaterTestbed bed;
    QStringList started;
    int quits = 0;
    // Records the path instead of starting anything, so the installer named below need not exist.
    bed.options.start_process = [&started](const QString& path) { started << path; };
    bed.options.quit = [&quits] { ++quits; };
    launch_installer_and_exit(QStringLiteral("relative/Orvidane_Setup.exe"), bed.options);
    // Comparing the whole list also proves that there was exactly one start.
    EXPECT_EQ(started,
              QStringList{QDir::current().absoluteFilePath(QStringLiteral("relative/Orvidane_Setup.exe"))});
    EXPECT_EQ(quits, 1);
}

TEST(LaunchInstaller, ChildInheritsNoHandles) {
    test::UpdaterTestbed bed;
    // A descriptor deliberately left inheritable, as a careless library might.
    const int leaked =
        ::open(QFile::encodeName(bed.env.path(QStringLiteral("leak"))).constData(), O_CREAT | O_RDWR, 0600);
    // Descriptors 0 to 2 are the standard streams, which a child has anyway, so the probe needs a
    // higher number. A failed open gives -1 and stops here too.
    ASSERT_GE(leaked, 3);
    const QString report = bed.env.path(QStringLiteral("report"));
    const QString script = bed.env.path(QStringLiteral("installer.sh"));
    // The first arg fills %1 with the descriptor number and the second fills all three %2 with the
    // report path. The script writes to a .tmp file and renames it at the end, so the report
    // cannot be seen half written.
    test::write_file(script,
                     QStringLiteral("#!/bin/sh\n"
                                    "{ if [ -e /proc/self/fd/%1 ]; then echo inherited; else echo clean; fi\n"
                                    "  readlink /proc/self/fd/0; } > '%2.tmp'\n"
                                    "mv '%2.tmp' '%2'\n")
                         .arg(leaked)
                         .arg(report)
                         .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    int quits = 0;
    bed.options.quit = [&quits] { ++quits; };
    launch_installer_and_exit(script, bed.options);
    ::close(leaked);
    EXPECT_EQ(quits, 1);
    // The script runs as a separate process and may still be busy when the launch returns, so the
    // test polls for the report for up to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&report] { return QFileInfo::exists(report); }, 20000));
    // The second line is what descriptor 0 of the child points to: its standard input must be
    // /dev/null.
    EXPECT_EQ(test::read_file(report), QByteArray("clean\n/dev/null\n"));
}

TEST(LaunchInstaller, FailureToStartIsReportedAndDoesNotQuit) {
    test::UpdaterTestbed bed;
    int quits = 0;
    bed.options.quit = [&quits] { ++quits; };
    // A Windows executable cannot be run here: exec refuses its format.
    const QString pe = QDir(bed.tmp_dir()).filePath(QStringLiteral("Orvidane_Setup.exe"));
    test::write_file(pe, test::read_file(test::signed_fixtures().path(QStringLiteral("good.exe"))));
    // With the execute bit set, the start fails on the file format; without it the error would be
    // about permission instead.
    QFile::setPermissions(pe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    try {
        launch_installer_and_exit(pe, bed.options);
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("Cannot start %1: Exec format error").arg(pe));
    }
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace orvidane
