/*
 * Renders load release slips as PDFs and reads them back with the external tools qpdf and
 * pdftotext, which must be installed. Each test builds a release with release_with(), has
 * write_slip() save it in a temporary directory and passes the path to run(), whose captured
 * output is searched for the expected wording. Ledger rows count up from 10, and the row of the
 * last decision also goes into the file name.
 */
#include "base/durable_file.h"
#include "report/release_slip.h"
#include "support/temp_env.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// Only standard output is returned. A program that cannot start or runs past 30 seconds fails the
// test without ending it, so the caller goes on with whatever text there is.
QString run(const QString& program, const QStringList& args, int* exit_code = nullptr) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    if (exit_code != nullptr) {
        *exit_code = process.exitCode();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The slip as the release service writes it, under the name of its standing decision.
QString write_slip(const RecordedRelease& release, const QString& graphs, const CycleFacts& facts = {}) {
    // The last entry is the standing decision, so the release needs at least one: last() must not
    // be called on an empty list.
    const QString path = release_slip_path(graphs, release.checked.id.file, release.state.entries.last().seq);
    write_file_atomically(path, release_slip_pdf(release, facts));
    return path;
}

// Decisions alternate, starting with RELEASED. With 2 the rows are 10 (released) and 11
// (rejected), so the load stands as rejected.
RecordedRelease release_with(int decisions) {
    RecordedRelease release;
    release.checked.id = {QStringLiteral("cycle_20240108_210000.csv"), 123456, QByteArray(64, 'a')};
    CycleCheck& check = release.checked.check;
    check.outcome = CheckOutcome::FAIL;
    check.cycle_name = QStringLiteral("Warm Cycle");
    check.profile = QStringLiteral("Warm Cycle");
    check.reasons = QStringList{QStringLiteral("Exposure 52 min, profile needs 60 min")};
    check.measurements = QStringList{QStringLiteral("Exposure 52 min, 54.1 to 55.9 °C")};
    for (int i = 0; i < decisions; ++i) {
        ReleaseEntry entry;
        entry.request = {
            i % 2 == 0 ? ReleaseDecision::RELEASED : ReleaseDecision::REJECTED, BiResult::PENDING,
            QStringLiteral("Jane Smith"), QStringLiteral("jsmith"),
            QStringLiteral("Checked the chart by hand; the exposure timer of the board was reset by the "
                           "service engineer on site, see work order 4711 (Krankenhaus Müller, 東京)")};
        entry.check = CheckOutcome::FAIL;
        // The check failed, so a release goes against it and is an override, while a rejection
        // agrees with it.
        entry.override_check = i % 2 == 0;
        entry.seq = 10 + i;
        entry.utc_time = QStringLiteral("2024-01-09T08:00:00Z");
        release.state.entries << entry;
    }
    return release;
}

TEST(ReleaseSlip, OnePageWithTheCycleItsCheckAndEveryDecision) {
    test::TempEnv env;
    const QString graphs = env.path(QStringLiteral("data/graphs"));

    const QString path = write_slip(release_with(2), graphs);

    EXPECT_EQ(path, graphs + QStringLiteral("/cycle_20240108_210000_release_11.pdf"));
    int status = -1;
    run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path}).trimmed(), "1");
    // simplified() turns line breaks and column gaps into single spaces, so a phrase is found even
    // where the slip wraps it.
    const QString text =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}).simplified();
    for (const QString& expected :
         {QStringLiteral("Load release slip — cycle_20240108_210000.csv"), QStringLiteral("Warm Cycle"),
          QStringLiteral("cycle_20240108_210000.csv (123456 bytes)"), QString(64, QLatin1Char('a')),
          QStringLiteral("Result FAIL"), QStringLiteral("Profile Warm Cycle"),
          QStringLiteral("Load rejected, BI pending"),
          QStringLiteral("- Exposure 52 min, profile needs 60 min"),
          QStringLiteral("Measured: Exposure 52 min, 54.1 to 55.9 °C"),
          QStringLiteral("RELEASED (OVERRIDE of check FAIL), BI pending, by Jane Smith (account jsmith)"),
          QStringLiteral("Ledger row 11: "), QStringLiteral("REJECTED, BI pending"),
          QStringLiteral("Krankenhaus Müller, ?\?)"), QStringLiteral("not an electronic signature")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains("more lines are in the ledger only"));
}

// The load as the people who file the slip know it: the board's cycle number, the customer and the
// cycle's date; a dash for what the file does not say.
TEST(ReleaseSlip, NamesTheCycleNumberCustomerAndDate) {
    test::TempEnv env;
    CycleFacts facts;
    facts.cycle_number = QStringLiteral("1234");
    facts.customer = QStringLiteral("City General Hospital");
    facts.started = QDateTime(QDate(2024, 1, 8), QTime(21, 0, 5), Qt::UTC);
    const QString text = run(QStringLiteral("pdftotext"),
                             {QStringLiteral("-layout"),
                              write_slip(release_with(1), env.path("graphs"), facts), QStringLiteral("-")})
                             .simplified();
    for (const char* expected :
         {"Cycle No. 1234", "Customer City General Hospital", "Date 08/01/2024 21:00:05"}) {
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
    }
    // Two decisions make row 11 the standing one, so this slip is saved beside the first, which
    // ended in row 10, and not over it.
    const QString bare =
        run(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), write_slip(release_with(2), env.path("graphs")), QStringLiteral("-")})
            .simplified();
    EXPECT_TRUE(bare.contains("Cycle No. - Customer - Date -")) << bare.toStdString();
}

TEST(ReleaseSlip, TheOldestDecisionsGiveWayWhenTheyDoNotAllFit) {
    test::TempEnv env;
    const QString path = write_slip(release_with(60), env.path(QStringLiteral("graphs")));

    EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path}).trimmed(), "1");
    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).simplified();
    EXPECT_TRUE(text.contains("Ledger row 69: ")) << "the standing decision is on the page";
    EXPECT_FALSE(text.contains("Ledger row 10: "));
    const QRegularExpressionMatch skipped =
        QRegularExpression(QStringLiteral("(\\d+) earlier decisions are in the ledger only\\.")).match(text);
    // Without a match the captured number would be empty and convert to 0, so the test has to stop
    // here.
    ASSERT_TRUE(skipped.hasMatch()) << text.toStdString();
    // The skipped count gives the oldest row shown: with 40 skipped, rows 10 to 49 are left out
    // and row 50 is the first on the page.
    const int first_shown = 10 + skipped.captured(1).toInt();
    EXPECT_TRUE(text.contains(QStringLiteral("Ledger row %1: ").arg(first_shown)));
    EXPECT_FALSE(text.contains(QStringLiteral("Ledger row %1: ").arg(first_shown - 1)));
    EXPECT_FALSE(text.contains("more lines are in the ledger only"));
}

}  // namespace
}  // namespace orvidane
