// The splash picture, painted offscreen and read back pixel by pixel.

#include "settings/app_paths.h"
#include "support/temp_env.h"
#include "ui/splash.h"
#include "ui/splash_p.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// Paints the splash through detail::paint_splash, turns the result into a QImage and compares its
// pixels with the dark background colour. The painted helper answers for whole rectangles, so a
// test can say where something must appear without fixing the exact glyphs. The last test instead
// checks the widget from build_splash, which carries a picture of the same size.
const QColor BACKGROUND(QStringLiteral("#0f172a"));

// Whether anything but the background was painted inside the rectangle.
bool painted(const QImage& image, const QRect& area) {
    // QRect::bottom() and right() are inclusive, hence <=: QRect(24, 28, 128, 128) covers x 24 to
    // 151 and y 28 to 155. An empty rectangle runs no step and gives false.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != BACKGROUND) {
                return true;
            }
        }
    }
    return false;
}

TEST(Splash, PaintsTheCardWithTheLogo) {
    const QImage image = detail::paint_splash(resource_path({QStringLiteral("quenvalelogo.png")})).toImage();
    ASSERT_EQ(image.size(), QSize(760, 420));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(QStringLiteral("#22d3ee")));
    // Row 7 is the last of the coloured band and row 8 the first of the background, both read in
    // the last column.
    EXPECT_EQ(image.pixelColor(759, 7), QColor(QStringLiteral("#22d3ee")));
    EXPECT_EQ(image.pixelColor(759, 8), BACKGROUND);
    EXPECT_EQ(image.pixelColor(10, 200), BACKGROUND);
    EXPECT_TRUE(painted(image, QRect(24, 28, 128, 128)));   // the logo
    EXPECT_TRUE(painted(image, QRect(164, 38, 300, 40)));   // the maker's name
    EXPECT_TRUE(painted(image, QRect(164, 92, 300, 24)));   // the version
    EXPECT_TRUE(painted(image, QRect(24, 178, 400, 16)));   // the address
    EXPECT_TRUE(painted(image, QRect(24, 228, 200, 16)));   // the phone
    EXPECT_TRUE(painted(image, QRect(24, 258, 200, 16)));   // the e-mail
    EXPECT_TRUE(painted(image, QRect(24, 380, 120, 22)));   // the product, at the bottom
    EXPECT_FALSE(painted(image, QRect(24, 300, 700, 60)));  // nothing between them
}

TEST(Splash, ALogoThatDoesNotLoadLeavesItsPlaceEmpty) {
    test::TempEnv env;
    test::write_file(env.path(QStringLiteral("broken.png")), "not a picture");
    for (const QString& logo :
         {env.path(QStringLiteral("missing.png")), env.path(QStringLiteral("broken.png"))}) {
        const QImage image = detail::paint_splash(logo).toImage();
        // The area ends at x 153 and y 167, short of the maker's name at x 164 and the address at
        // y 178.
        EXPECT_FALSE(painted(image, QRect(24, 28, 130, 140))) << logo.toStdString();
        EXPECT_TRUE(painted(image, QRect(164, 38, 300, 40)));
    }
}

TEST(Splash, IsAStayOnTopSplashOnThePicture) {
    const auto splash = build_splash();
    EXPECT_EQ(splash->pixmap().size(), QSize(760, 420));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(splash->isVisible());
    EXPECT_EQ(SPLASH_DURATION_MS, 5000);
}

}  // namespace
}  // namespace orvidane
