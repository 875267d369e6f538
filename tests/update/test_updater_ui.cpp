/*
 * Tests the update dialog and the controller that opens it, in three steps: the dialog alone, a
 * download with its signature check and start, and the release check with its automatic and manual
 * modes. The last two talk to the testbed's loopback server. Message boxes block the code that
 * opens them, so ModalWatcher closes them from a timer that keeps firing inside their event loops.
 * The server also runs on the test's event loop, so tests wait with qWaitFor() or qWait() instead
 * of sleeping. Process start and quitting are replaced by recorders in the download tests.
 */
#include "settings/version.h"
#include "support/log_capture.h"
#include "test_updater_support.h"
#include "ui/update_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace orvidane {
namespace {

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the object and deletes it.
const ::testing::Environment* const kMakeFixturesFirst =
    ::testing::AddGlobalTestEnvironment(new test::MakeSignedFixturesFirst);

// The test server compares paths exactly, so a request for another path gets its 404 answer.
const QByteArray kLatestPath = "/repos/quenvale/Orvidane/releases/latest";
const QByteArray kInstallerPath = "/download/Orvidane_Setup.exe";

// A button's label as drawn: "&&" is one ampersand, a lone "&" marks the mnemonic and is not shown.
QString shown_label(const QPushButton* button) {
    // An "&" is dropped and the character after it is taken as it is: "Download && install" gives
    // "Download & install", and "&Later" gives "Later". An "&" at the very end has nothing to mark
    // and is kept.
    const QString text = button->text();
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text.at(i);
    }
    return shown;
}

// Looks for the label as drawn, so callers need not know how it is escaped. With no match it
// records a failure and returns null.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (shown_label(candidate) == text) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Watches for the boxes and update dialogs that the code under test opens, notes them and answers:
// boxes are closed, dialogs get on_dialog (by default "Later").
class ModalWatcher : public QObject {
public:
    // A copy of what the box showed, taken because the box is closed at once. The parent serves
    // only for comparing addresses.
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QWidget* parent;
    };

    // Polls every 10 ms. A modal box runs its own event loop on this same thread, so the timer
    // still fires while the code under test is blocked.
    ModalWatcher() {
        connect(&timer_, &QTimer::timeout, this, &ModalWatcher::poll);
        timer_.start(10);
    }

    // A test may replace this before the dialog appears, for example to press another button or to
    // leave the dialog open.
    std::function<void(UpdateAvailableDialog*)> on_dialog = [](UpdateAvailableDialog* dialog) {
        button(dialog, QStringLiteral("Later"))->click();
    };
    QList<Box> boxes;
    // Holds the whole heading text, such as "Version 1.0.6 is available", not the bare version.
    QList<QString> dialog_versions;

private:
    // Hidden widgets are passed over, so a dialog that a test creates but does not show is neither
    // noted nor answered.
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                boxes << Box{box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
                // Hides the box and ends its event loop, so the next poll does not note the same
                // box again.
                box->done(QMessageBox::Ok);
            } else if (auto* dialog = qobject_cast<UpdateAvailableDialog*>(widget)) {
                // A dialog may stay open over many polls but must be answered once. The list holds
                // QPointers, which turn null when a dialog is destroyed, so a later dialog at the
                // same address still counts as new.
                if (!answered_.contains(dialog)) {
                    // Noted before the callback runs, so a poll that fires from an event loop
                    // inside it does not answer the dialog a second time.
                    answered_ << dialog;
                    dialog_versions << qobject_cast<QLabel*>(dialog->layout()->itemAt(0)->widget())->text();
                    on_dialog(dialog);
                }
            }
        }
    }

    QTimer timer_;
    QList<QPointer<UpdateAvailableDialog>> answered_;
};

// Appends on each call, so being told twice would show up as two entries.
struct SkipRecorder : UpdateSkipListener {
    void on_update_skipped(const QString& version) override { skipped << version; }
    QStringList skipped;
};

// Derived from the running version so that the tests survive a version change: 1.0.5 would give
// 1.0.5.1.
QString newer_version() { return APP_VERSION + QStringLiteral(".1"); }

// ---- the dialog on its own ----

ReleaseInfo sample_release(const QString& url = QStringLiteral("https://127.0.0.1:1/x")) {
    // The tests of the dialog on its own keep the default address, since they start no download.
    return ReleaseInfo{QStringLiteral("1.0.6"), QStringLiteral("## Changes\n* Faster export"), url};
}

// Pins the order of the layout items as well as their look. Other helpers rely on that order:
// ModalWatcher reads the heading as item 0, and the download tests read the status label as item
// 4.
TEST(UpdateAvailableDialog, Layout) {
    QWidget window;
    UpdateAvailableDialog dialog(sample_release(), &window);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Update available"));
    EXPECT_EQ(dialog.minimumWidth(), 480);
    EXPECT_EQ(dialog.parentWidget(), &window);
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    ASSERT_NE(layout, nullptr);
    // Fatal, because the code below indexes the items and would otherwise go on with missing ones.
    ASSERT_EQ(layout->count(), 6);

    auto* heading = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Version 1.0.6 is available"));
    EXPECT_EQ(heading->styleSheet(), QStringLiteral("font-size: 15px; font-weight: 600;"));
    auto* running = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->text(), QStringLiteral("You are running %1.").arg(APP_VERSION));
    EXPECT_EQ(running->styleSheet(), QStringLiteral("color: #475569;"));
    auto* notes = qobject_cast<QTextEdit*>(layout->itemAt(2)->widget());
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("## Changes\n* Faster export"));
    EXPECT_EQ(notes->minimumHeight(), 160);
    EXPECT_EQ(layout->stretch(2), 1);
    auto* progress = qobject_cast<QProgressBar*>(layout->itemAt(3)->widget());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
    // isHidden() is used because the dialog is never shown here; isVisible() would be false for
    // every child, whether hidden on purpose or not.
    EXPECT_TRUE(progress->isHidden());
    auto* status = qobject_cast<QLabel*>(layout->itemAt(4)->widget());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QString());
    EXPECT_EQ(status->styleSheet(), QStringLiteral("color: #64748b;"));
    EXPECT_TRUE(status->isHidden());

    auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(5)->layout());
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->count(), 4);
    // Item 1 is the stretch that separates the skip button from the other two, which is why the
    // button indexes below are 0, 2 and 3.
    EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
    const std::pair<int, QString> choices[] = {{0, QStringLiteral("Skip this version")},
                                               {2, QStringLiteral("Later")},
                                               {3, QStringLiteral("Download & install")}};
    for (const auto& [index, label] : choices) {
        auto* choice = qobject_cast<QPushButton*>(row->itemAt(index)->widget());
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(shown_label(choice), label);
        // No accidental mnemonic (a lone "&" would take Alt+Space, the window menu's key).
        EXPECT_TRUE(choice->shortcut().isEmpty()) << label.toStdString();
    }
}

// One way to leave the dialog, and whether it should count as skipping the version.
struct ChoiceCase {
    const char* name;
    std::function<void(UpdateAvailableDialog&)> choose;
    bool skipped;
};

class DialogChoice : public ::testing::TestWithParam<ChoiceCase> {};

// All four ways end as Rejected, so the result code cannot tell a skip from a postponement; only
// skipped_version() does. The choices act synchronously, so no waiting is needed.
TEST_P(DialogChoice, ClosesAsRejected) {
    UpdateAvailableDialog dialog(sample_release(), nullptr);
    dialog.show();
    GetParam().choose(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.skipped_version(),
              GetParam().skipped ? std::optional<QString>(QStringLiteral("1.0.6")) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DialogChoice,
    ::testing::Values(
        ChoiceCase{"later", [](UpdateAvailableDialog& d) { button(&d, QStringLiteral("Later"))->click(); },
                   false},
        ChoiceCase{"skip",
                   [](UpdateAvailableDialog& d) { button(&d, QStringLiteral("Skip this version"))->click(); },
                   true},
        ChoiceCase{"escape", [](UpdateAvailableDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        ChoiceCase{"close_button", [](UpdateAvailableDialog& d) { d.close(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A maximum of 0 together with a minimum of 0 is how QProgressBar shows a busy indicator.
struct ProgressCase {
    qint64 received;
    qint64 total;
    int maximum;
    int value;  // checked when maximum is 100
    const char* status;
};

class DialogProgress : public ::testing::TestWithParam<ProgressCase> {};

// Feeds on_progress() directly, without a download, and reads the bar and the status label
// afterwards.
TEST_P(DialogProgress, ShowsPercentOrBusyIndicator) {
    UpdateAvailableDialog dialog(sample_release(), nullptr);
    dialog.on_progress(GetParam().received, GetParam().total);
    auto* progress = dialog.findChild<QProgressBar*>();
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), GetParam().maximum);
    if (GetParam().maximum == 100) {
        EXPECT_EQ(progress->value(), GetParam().value);
    }
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    EXPECT_EQ(qobject_cast<QLabel*>(layout->itemAt(4)->widget())->text(),
              QString::fromUtf8(GetParam().status));
}

// A total of -1 or 0 means the size is unknown and gives the busy indicator. One MB is 1048576
// bytes, so 3565158 reads as 3.4. One byte of three gives 33 percent, and 12000000 of 10485760
// would be 114 percent but stops at 100.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogProgress,
    ::testing::Values(ProgressCase{3565158, -1, 0, 0, "Downloading… 3.4 MB"},
                      ProgressCase{0, 0, 0, 0, "Downloading… 0.0 MB"},
                      ProgressCase{5242880, 10485760, 100, 50, "Downloading… 5.0 / 10.0 MB"},
                      ProgressCase{1, 3, 100, 33, "Downloading… 0.0 / 0.0 MB"},
                      ProgressCase{12000000, 10485760, 100, 100, "Downloading… 11.4 / 10.0 MB"}));

// The dialog is shown first, since isVisible() on a child is true only while its window is visible
// too. Going busy and back checks that both changes are undone.
TEST(UpdateAvailableDialog, BusyStateDisablesChoicesAndShowsProgress) {
    UpdateAvailableDialog dialog(sample_release(), nullptr);
    dialog.show();
    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    auto* progress = dialog.findChild<QProgressBar*>();
    auto* status = qobject_cast<QLabel*>(dialog.layout()->itemAt(4)->widget());
    for (const bool busy : {true, false}) {
        dialog.set_busy(busy);
        for (QPushButton* choice : buttons) {
            EXPECT_EQ(choice->isEnabled(), !busy) << choice->text().toStdString();
        }
        EXPECT_EQ(progress->isVisible(), busy);
        EXPECT_EQ(status->isVisible(), busy);
    }
}

// ---- download, verification and start through the dialog ----

class DialogDownload : public ::testing::Test {
protected:
    // The recorders must be in place before a dialog is built from these options. The watcher's
    // default answer would press "Later" and close the dialog under test, so it is replaced by one
    // that does nothing.
    DialogDownload() {
        bed.options.start_process = [this](const QString& path) { started << path; };
        bed.options.quit = [this] { ++quits; };
        watcher.on_dialog = [](UpdateAvailableDialog*) {};
    }

    // Puts the installer's real bytes behind the download path and replaces an earlier route
    // there. With hold, the server takes the request but sends nothing until release_held(), which
    // keeps a download running for as long as a test needs.
    void serve(const QString& fixture, bool hold = false) {
        test::HttpResponse response;
        response.body = test::read_file(test::signed_fixtures().path(fixture));
        response.hold = hold;
        bed.server.route(kInstallerPath, response);
    }

    // The port differs between testbeds, so the address has to come from this one's server.
    QString url() const { return bed.server.base_url() + QString::fromUtf8(kInstallerPath); }
    QString status(UpdateAvailableDialog& dialog) const {
        return qobject_cast<QLabel*>(dialog.layout()->itemAt(4)->widget())->text();
    }

    test::UpdaterTestbed bed;
    QStringList started;
    int quits = 0;
    ModalWatcher watcher;
};

// Follows the whole path: download, signature check, start, quit. The dialog lives on the heap so
// that the test can destroy it at the end and see that the started installer's directory survives.
TEST_F(DialogDownload, VerifiedInstallerIsStartedAndTheApplicationQuits) {
    serve(QStringLiteral("good.exe"));
    QWidget window;
    auto* dialog = new UpdateAvailableDialog(sample_release(url()), &window, bed.options);
    dialog->show();
    button(dialog, QStringLiteral("Download & install"))->click();
    // Read right after the click, before the event loop has run, so the download cannot have moved
    // on yet.
    EXPECT_EQ(status(*dialog), QStringLiteral("Downloading installer…"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits > 0; }, 30000));
    EXPECT_EQ(quits, 1);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(status(*dialog), QStringLiteral("Starting installer…"));
    EXPECT_TRUE(watcher.boxes.isEmpty());
    // From a fresh private directory under the temporary directory, never a fixed shared path.
    const QFileInfo installer(started.first());
    EXPECT_EQ(installer.fileName(), QStringLiteral("Orvidane_Setup.exe"));
    // Going up one directory from the installer's own must lead to the temporary directory, so the
    // file sits exactly one level deep.
    EXPECT_EQ(QFileInfo(installer.absolutePath()).absolutePath(),
              QFileInfo(bed.tmp_dir()).absoluteFilePath());
    EXPECT_TRUE(installer.absolutePath().contains(QStringLiteral("Orvidane-update-")));
    EXPECT_EQ(test::read_file(started.first()),
              test::read_file(test::signed_fixtures().path(QStringLiteral("good.exe"))));
    // Started installers keep their directory when the dialog goes.
    delete dialog;
    EXPECT_TRUE(installer.exists());
}

// The reason is the part of the message after the common "Could not download the update" opening.
struct RejectCase {
    const char* fixture;
    const char* reason;
};

class DialogRejects : public DialogDownload, public ::testing::WithParamInterface<RejectCase> {};

// A refused installer must neither start nor end the program, and the dialog must return to its
// offering state so that the user can choose again.
TEST_P(DialogRejects, ShowsTheReasonStartsNothingAndKeepsRunning) {
    serve(QString::fromUtf8(GetParam().fixture));
    UpdateAvailableDialog dialog(sample_release(url()), nullptr, bed.options);
    dialog.show();
    button(&dialog, QStringLiteral("Download & install"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !watcher.boxes.isEmpty(); }, 30000));
    const ModalWatcher::Box box = watcher.boxes.first();
    EXPECT_EQ(box.title, QStringLiteral("Update failed"));
    EXPECT_EQ(box.text,
              QStringLiteral("Could not download the update:\n\n") + QString::fromUtf8(GetParam().reason));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.parent, &dialog);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
    // Back to offering; the rejected file is gone.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(button(&dialog, QStringLiteral("Download & install"))->isEnabled());
    EXPECT_FALSE(dialog.findChild<QProgressBar*>()->isVisible());
    const QDir tmp(bed.tmp_dir());
    // Only the installer file has to be gone; its directory may still be there while the dialog
    // lives.
    for (const QString& dir : tmp.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath(dir + QStringLiteral("/Orvidane_Setup.exe"))));
    }
}

// Each file breaks one condition: no signature at all, a valid chain with another publisher's
// name, and a good signature over content that was altered by one bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogRejects,
    ::testing::Values(
        RejectCase{"unsigned.exe", "The installer is not signed"},
        RejectCase{"other_publisher.exe",
                   "The installer is signed by \"Somebody Else Ltd\", not by \"Quenvale Test Publisher\""},
        RejectCase{"changed.exe",
                   "The installer does not match its signature (it was changed after signing)"}));

// The server answers 200 with a complete body of 500 bytes, so the failure comes from the size and
// not from HTTP. The download is started directly, without showing the dialog or pressing its
// button.
TEST_F(DialogDownload, TooSmallAnswerFails) {
    test::HttpResponse response;
    response.body = QByteArray(500, 'e');
    bed.server.route(kInstallerPath, response);
    UpdateAvailableDialog dialog(sample_release(url()), nullptr, bed.options);
    dialog.start_download();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !watcher.boxes.isEmpty(); }, 30000));
    EXPECT_EQ(watcher.boxes.first().text,
              QString::fromUtf8(
                  "Could not download the update:\n\nDownloaded installer is too small — download may "
                  "have failed"));
    EXPECT_TRUE(started.isEmpty());
}

// The installer itself is good, so the failure belongs to the start step. The null assignment
// removes the recorder set by the fixture and must come before the dialog is built. The program
// must keep running, with the button usable again.
TEST_F(DialogDownload, InstallerThatCannotStartFailsWithoutQuitting) {
    serve(QStringLiteral("good.exe"));
    bed.options.start_process = nullptr;
    UpdateAvailableDialog dialog(sample_release(url()), nullptr, bed.options);
    dialog.start_download();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !watcher.boxes.isEmpty(); }, 30000));
    EXPECT_TRUE(watcher.boxes.first().text.startsWith(
        QStringLiteral("Could not download the update:\n\nCannot start ")))
        << watcher.boxes.first().text.toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(button(&dialog, QStringLiteral("Download & install"))->isEnabled());
}

// No route exists for the first attempt, so the server answers 404 with its fixed reason phrase
// "Test". The route is added only before the second attempt, which has to succeed in the same
// dialog. That attempt is awaited through quits because the list of boxes is no longer empty.
TEST_F(DialogDownload, AfterAFailureTheUserCanTryAgain) {
    UpdateAvailableDialog dialog(sample_release(url()), nullptr, bed.options);
    dialog.start_download();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !watcher.boxes.isEmpty(); }, 30000));
    EXPECT_EQ(watcher.boxes.first().text,
              QStringLiteral("Could not download the update:\n\nHTTP error 404 Test"));
    serve(QStringLiteral("good.exe"));
    button(&dialog, QStringLiteral("Download & install"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits > 0; }, 30000));
    EXPECT_EQ(started.size(), 1);
}

// Escape only hides the dialog; the download goes on behind it. The answer is held and the request
// awaited first, so that the key press surely falls in the middle of the download.
TEST_F(DialogDownload, EscapeDuringDownloadLetsItFinishAndStart) {
    serve(QStringLiteral("good.exe"), true);
    UpdateAvailableDialog dialog(sample_release(url()), nullptr, bed.options);
    dialog.show();
    button(&dialog, QStringLiteral("Download & install"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !bed.server.requests().isEmpty(); }, 30000));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.downloading());
    bed.server.release_held();
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits > 0; }, 30000));
    EXPECT_EQ(started.size(), 1);
}

// Destroying the dialog, unlike hiding it, must end the download. The directory is inspected right
// after the delete, with no event loop in between, so the cleanup has to happen within the
// destruction itself.
TEST_F(DialogDownload, ClosingTheWindowStopsARunningDownloadAndCleansUp) {
    serve(QStringLiteral("good.exe"), true);
    auto* dialog = new UpdateAvailableDialog(sample_release(url()), nullptr, bed.options);
    dialog->start_download();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !bed.server.requests().isEmpty(); }, 30000));
    delete dialog;
    EXPECT_TRUE(QDir(bed.tmp_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(started.isEmpty());
}

// ---- the release checker ----

class Controller : public ::testing::Test {
protected:
    // Sets the latest-release answer. The JSON body is sent for error statuses too, so a 403 case
    // differs from a successful one by its status and not by a missing body.
    void answer(const QString& tag, int status = 200, bool hold = false) {
        test::HttpResponse response;
        response.status = status;
        response.hold = hold;
        response.body = test::release_json(tag, {QStringLiteral("Orvidane_Setup.exe")},
                                           bed.server.base_url() + QString::fromUtf8(kInstallerPath));
        bed.server.route(kLatestPath, response);
    }

    // Waits until the check's outcome has been handled: a log line or a dialog.
    void settle(int log_lines = 1) {
        // A newer release that is offered writes no log line, so the dialog is then the only sign.
        // Log lines add up over the whole test: after one check has logged, waiting for the next
        // needs log_lines = 2.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return int(log.texts("updater").size()) >= log_lines || !watcher.dialog_versions.isEmpty();
            },
            30000));
    }

    test::UpdaterTestbed bed;
    test::LogCapture log;
    ModalWatcher watcher;
    // Parent for the controllers and their boxes. Controllers made as locals in a test body are
    // gone before this member is destroyed.
    QWidget window;
    SkipRecorder owner;
};

// An empty log_text means that no line may be logged, and an empty box_title that no box may
// appear; the type, text and icon beside them are then not looked at.
struct ModeCase {
    const char* name;
    bool manual;
    const char* outcome;  // "newer", "skipped", "up_to_date", "failure"
    bool dialog;
    QtMsgType log_type;
    const char* log_text;  // with %1 = APP_VERSION, %2 = the newer version
    const char* box_title;
    const char* box_text;
    QMessageBox::Icon box_icon;
};

class ControllerModes : public Controller, public ::testing::WithParamInterface<ModeCase> {};

// Sets up the server's answer for the outcome, runs one check, and compares the dialog, the log
// and the box with the table row.
TEST_P(ControllerModes, HandlesTheOutcomeByMode) {
    const ModeCase& c = GetParam();
    const QString outcome = QString::fromUtf8(c.outcome);
    if (outcome == QLatin1String("failure")) {
        answer(QString(), 403);
    } else {
        answer(QStringLiteral("v") +
               (outcome == QLatin1String("up_to_date") ? APP_VERSION : newer_version()));
    }
    UpdateController controller(&window, &owner, bed.options);
    // The newer version is marked as skipped only for the "skipped" outcome; an empty string
    // stands for no skipped version.
    controller.configure(true, outcome == QLatin1String("skipped") ? newer_version() : QString());
    controller.check(c.manual);
    settle();
    // settle() may return on the log line, before a box has been opened and noted, so the event
    // loop gets a little more time. It also lets an unexpected extra box show itself.
    QTest::qWait(50);

    EXPECT_EQ(watcher.dialog_versions,
              c.dialog ? QList<QString>{QStringLiteral("Version %1 is available").arg(newer_version())}
                       : QList<QString>{});
    // Both occurrences of %1 are filled in. The tag was sent with a leading "v", but the expected
    // remote version has none.
    const QString log_text = QString::fromUtf8(c.log_text)
                                 .replace(QLatin1String("%1"), APP_VERSION)
                                 .replace(QLatin1String("%2"), newer_version());
    if (log_text.isEmpty()) {
        EXPECT_TRUE(log.texts("updater").empty());
    } else {
        const std::vector<QString> lines = log.texts("updater");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front(), log_text);
        EXPECT_TRUE(log.contains(c.log_type, "updater", log_text));
    }
    if (*c.box_title) {
        ASSERT_EQ(watcher.boxes.size(), 1);
        EXPECT_EQ(watcher.boxes.first().title, QString::fromUtf8(c.box_title));
        EXPECT_EQ(watcher.boxes.first().text, QString::fromUtf8(c.box_text).arg(APP_VERSION));
        EXPECT_EQ(watcher.boxes.first().icon, c.box_icon);
        EXPECT_EQ(watcher.boxes.first().parent, &window);
    } else {
        EXPECT_TRUE(watcher.boxes.isEmpty());
    }
    // The watcher presses "Later" in a dialog, which must not be reported as a skip.
    EXPECT_TRUE(owner.skipped.isEmpty());
}

// Each outcome appears once per mode. An automatic check stays quiet apart from the log and
// respects a skipped version; a manual one reports with a box and offers even a skipped version.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerModes,
    ::testing::Values(
        ModeCase{"automatic_newer", false, "newer", true, QtInfoMsg, "", "", "", QMessageBox::NoIcon},
        ModeCase{"manual_newer", true, "newer", true, QtInfoMsg, "", "", "", QMessageBox::NoIcon},
        ModeCase{"automatic_skipped", false, "skipped", false, QtInfoMsg,
                 "Skipping update %2 (user previously skipped)", "", "", QMessageBox::NoIcon},
        ModeCase{"manual_skipped", true, "skipped", true, QtInfoMsg, "", "", "", QMessageBox::NoIcon},
        ModeCase{"automatic_up_to_date", false, "up_to_date", false, QtInfoMsg,
                 "Up to date (local=%1 remote=%1)", "", "", QMessageBox::NoIcon},
        ModeCase{"manual_up_to_date", true, "up_to_date", false, QtInfoMsg, "Up to date (local=%1 remote=%1)",
                 "Updates", "You are running the latest version (%1).", QMessageBox::Information},
        ModeCase{"automatic_failure", false, "failure", false, QtWarningMsg,
                 "Update check failed: GitHub API error 403", "", "", QMessageBox::NoIcon},
        ModeCase{"manual_failure", true, "failure", false, QtWarningMsg,
                 "Update check failed: GitHub API error 403", "Updates",
                 "Could not check for updates:\n\nGitHub API error 403", QMessageBox::Warning}),
    [](const auto& info) { return std::string(info.param.name); });

// The held answer keeps the first check running while two more are requested. Neither may send a
// request of its own, which the final count of one shows.
TEST_F(Controller, ManualRequestWhileAnAutomaticCheckRunsIsRefused) {
    answer(QStringLiteral("v") + APP_VERSION, 200, true);
    UpdateController controller(&window, &owner, bed.options);
    controller.check(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !bed.server.requests().isEmpty(); }, 30000));
    controller.check(false);  // an automatic request is dropped silently
    controller.check(true);
    // Checked without waiting: the box blocks inside check() until the watcher has noted and
    // closed it.
    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes.first().title, QStringLiteral("Updates"));
    EXPECT_EQ(watcher.boxes.first().text, QStringLiteral("Already checking for updates…"));
    EXPECT_EQ(watcher.boxes.first().icon, QMessageBox::Information);
    EXPECT_EQ(watcher.boxes.first().parent, &window);
    bed.server.release_held();
    settle();
    QTest::qWait(50);
    // Still handled as the automatic check it was: a log line and no box.
    const std::vector<QString> lines = log.texts("updater");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), QStringLiteral("Up to date (local=%1 remote=%1)").arg(APP_VERSION));
    EXPECT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(bed.server.requests().size(), 1);
}

// The inner scope destroys the controller while the server still holds the answer, so the check
// cannot have ended by itself.
TEST_F(Controller, GoingAwayDuringACheckStopsTheWorker) {
    answer(QStringLiteral("v") + APP_VERSION, 200, true);
    {
        UpdateController controller(&window, &owner, bed.options);
        controller.check(true);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !bed.server.requests().isEmpty(); }, 30000));
    }
    // Gives a late result the chance to arrive, so that a worker left behind would be noticed by
    // the checks below.
    QTest::qWait(50);
    EXPECT_TRUE(window.findChildren<UpdateCheckWorker*>().isEmpty());
    EXPECT_TRUE(watcher.boxes.isEmpty());
    EXPECT_TRUE(log.texts("updater").empty());
}

// The owner is told the version without the tag's leading "v".
TEST_F(Controller, SkipInTheDialogTellsTheOwner) {
    answer(QStringLiteral("v") + newer_version());
    watcher.on_dialog = [](UpdateAvailableDialog* dialog) {
        button(dialog, QStringLiteral("Skip this version"))->click();
    };
    UpdateController controller(&window, &owner, bed.options);
    controller.check(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !owner.skipped.isEmpty(); }, 30000));
    EXPECT_EQ(owner.skipped, QStringList{newer_version()});
}

TEST_F(Controller, TheWindowGoingAwayWhileTheDialogIsUpEndsItQuietly) {
    // As when Exit in the tray menu ends the program while the dialog is open.
    answer(QStringLiteral("v") + newer_version());
    // The host is on the heap so that it can be destroyed while the dialog is open. The test does
    // not delete the controller itself, which was given the host as its first argument.
    auto* host = new QWidget();
    auto* controller = new UpdateController(host, &owner, bed.options);
    // The deletion waits for the next turn of the event loop. The callback runs inside poll(),
    // which is still walking a list of top-level widgets, and deleting the host there could leave
    // dead pointers in it.
    watcher.on_dialog = [host](UpdateAvailableDialog*) { QTimer::singleShot(0, [host] { delete host; }); };
    QPointer<QWidget> alive(host);
    controller->check(true);
    ASSERT_TRUE(QTest::qWaitFor([&alive] { return alive.isNull(); }, 30000));
    // Lets the interrupted check unwind, so that a late skip report or a second dialog would be
    // caught below.
    QTest::qWait(100);
    EXPECT_EQ(watcher.dialog_versions.size(), 1);
    EXPECT_TRUE(owner.skipped.isEmpty());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<UpdateAvailableDialog*>(widget), nullptr);
    }
}

// An absent skip_env leaves the variable unset, which is different from setting it to some value.
struct ScheduleCase {
    const char* name;
    bool enabled;
    std::optional<QByteArray> skip_env;
    bool runs;
};

class StartupCheck : public Controller, public ::testing::WithParamInterface<ScheduleCase> {};

// Runs the startup check with no delay, then a manual one. The number of requests and log lines
// tells whether the automatic check took place.
TEST_P(StartupCheck, RunsUnlessSwitchedOff) {
    bed.env.set("ETO_SKIP_UPDATE", GetParam().skip_env);
    answer(QStringLiteral("v") + APP_VERSION);
    UpdateController controller(&window, &owner, bed.options);
    controller.configure(GetParam().enabled);
    controller.schedule_startup_check(0);
    if (GetParam().runs) {
        settle();
    } else {
        // That something does not happen can only be shown by giving it time, so this waits a
        // fixed 100 ms.
        QTest::qWait(100);
    }
    // A manual check always runs; had the automatic one wrongly started, this one would be refused.
    controller.check(true);
    // If the automatic check ran, its log line still counts, so the manual check is finished only
    // at the second line.
    settle(GetParam().runs ? 2 : 1);
    QTest::qWait(50);
    const int automatic = GetParam().runs ? 1 : 0;
    EXPECT_EQ(bed.server.requests().size(), automatic + 1);
    // Only the manual check opens a box when the version is current, so there is one box in either
    // case.
    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes.first().text,
              QStringLiteral("You are running the latest version (%1).").arg(APP_VERSION));
}

// The values "yes", "1" and "true" switch the check off, with surrounding white space ignored.
// Case matters, so "TRUE" and "Yes" leave it on, as "0" does. Turning the setting off is enough
// without the variable.
INSTANTIATE_TEST_SUITE_P(Cases, StartupCheck,
                         ::testing::Values(ScheduleCase{"unset", true, std::nullopt, true},
                                           ScheduleCase{"yes", true, QByteArray("yes"), false},
                                           ScheduleCase{"one", true, QByteArray("1"), false},
                                           ScheduleCase{"true_trimmed", true, QByteArray(" true\t"), false},
                                           ScheduleCase{"upper_TRUE", true, QByteArray("TRUE"), true},
                                           ScheduleCase{"capital_Yes", true, QByteArray("Yes"), true},
                                           ScheduleCase{"zero", true, QByteArray("0"), true},
                                           ScheduleCase{"check_for_updates_false", false, std::nullopt,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvidane
