// The attributes take effect only when set before the application object: this program makes its
// own, after them, as the desktop program does.

#include "ui/high_dpi.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>

namespace orvidane {
namespace {

TEST(HighDpi, ScalingSharpPixmapsAndTheExactFactorAreOnForTheApplication) {
    ASSERT_NE(QGuiApplication::instance(), nullptr);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
              Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // QT_SCALE_FACTOR=1.5 (set by the test's environment) times the screen's own factor, passed
    // through: not rounded to a whole number.
    const double ratio = qApp->devicePixelRatio();
    EXPECT_GE(ratio, 1.5);
    EXPECT_NE(ratio, std::round(ratio));
}

}  // namespace
}  // namespace orvidane

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvidane::set_high_dpi_attributes();
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
