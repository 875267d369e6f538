// The alarm banner on real widgets (offscreen), over a board fed by a real controller's signals.

#include "monitor/alarm_board.h"
#include "monitor/controller.h"
#include "support/temp_env.h"
#include "ui/alarm_banner.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

struct AlarmBannerTest : ::testing::Test {
    test::TempEnv env;
    AppController controller{ControllerEnvironment::program_default()};
    AlarmBoard board;
    QWidget window;
    AlarmBanner* banner = new AlarmBanner(board, &window);

    AlarmBannerTest() {
        board.watch(controller);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(banner);
        layout->addStretch(1);
        window.show();
        QApplication::processEvents();
    }

    // New rows show from the event loop, as in the window.
    static void settle() { QApplication::processEvents(); }

    QStringList texts() const {
        QStringList shown;
        for (const QLabel* label : banner->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                shown << label->text();
            }
        }
        return shown;
    }
    QList<QPushButton*> buttons() const {
        QList<QPushButton*> shown;
        for (QPushButton* button : banner->findChildren<QPushButton*>(QStringLiteral("acknowledge"))) {
            if (button->isVisible()) {
                shown << button;
            }
        }
        return shown;
    }
};

TEST_F(AlarmBannerTest, NamesEachAlarmUntilItsButtonAcknowledgesIt) {
    EXPECT_FALSE(banner->isVisible());

    emit controller.cycle_ended(CycleResult::aborted);
    emit controller.cycle_link_lost(QDateTime(QDate(2026, 12, 19), QTime(10, 32, 5), Qt::UTC));
    settle();
    ASSERT_TRUE(banner->isVisible());
    const QStringList shown = texts();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].contains("Cycle aborted")) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].contains("Link to the sterilizer lost")) << shown[1].toStdString();
    ASSERT_EQ(buttons().size(), 2);
    // One key for the oldest alarm: a mnemonic is never used twice in the window.
    EXPECT_EQ(buttons()[0]->text(), QStringLiteral("&Acknowledge"));
    EXPECT_EQ(buttons()[1]->text(), QStringLiteral("Acknowledge"));

    QTest::mouseClick(buttons()[0], Qt::LeftButton);
    settle();
    EXPECT_FALSE(board.is_raised(Alarm::cycle_aborted));
    ASSERT_EQ(texts().size(), 1);
    EXPECT_TRUE(texts()[0].contains("Link to the sterilizer lost"));
    EXPECT_TRUE(banner->isVisible());

    // The cycle's rows coming again leave the outage to be acknowledged.
    emit controller.cycle_link_back();
    emit controller.state_changed(MachineState::RUNNING);
    settle();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(texts()[0].contains("no data since 10:32:05")) << texts()[0].toStdString();
    QTest::mouseClick(buttons()[0], Qt::LeftButton);
    settle();
    EXPECT_FALSE(banner->isVisible());
}

}  // namespace
}  // namespace orvidane
