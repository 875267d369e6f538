/*
 * Paints the start-up picture in code and wraps it in a splash window. build_splash resolves the
 * logo's resource path, passes it to paint_splash and hands the caller a window that stays on top.
 * paint_splash works from back to front: background, top stripe, logo, then the text lines through
 * draw_text, whose insets place each line on the same page. QPixmap needs a QGuiApplication, so
 * one must exist before either function is called.
 */
#include "ui/splash.h"

#include "settings/app_paths.h"
#include "settings/version.h"
#include "ui/splash_p.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>

namespace orvidane {

namespace {

constexpr int WIDTH = 760;
constexpr int HEIGHT = 420;
constexpr int LOGO_BOX = 180;

const QString MAKER_NAME = QStringLiteral("Quenvale");
const QString PRODUCT_NAME = QStringLiteral("Orvidane");

// Where "Segoe UI" is missing, the hint makes the platform pick its own sans-serif.
QFont splash_font(int point_size, int weight) {
    QFont font(QStringLiteral("Segoe UI"), point_size, weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// One text in the pixmap's rectangle moved in by left, top, right and bottom.
void draw_text(QPainter& painter, const QRect& page, const QMargins& inset, const char* color,
               const QFont& font, int flags, const QString& text) {
    painter.setPen(QColor(QLatin1String(color)));
    painter.setFont(font);
    painter.drawText(page.marginsRemoved(inset), flags, text);
}

}  // namespace

namespace detail {

QPixmap paint_splash(const QString& logo_path) {
    QPixmap pixmap(WIDTH, HEIGHT);
    // A new pixmap starts with undefined contents, so all of it is filled before anything else is
    // drawn.
    pixmap.fill(QColor(QStringLiteral("#0f172a")));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect page = pixmap.rect();

    painter.fillRect(QRect(0, 0, WIDTH, 8), QColor(QStringLiteral("#22d3ee")));

    const QPixmap logo(logo_path);
    // The text insets don't depend on the logo, so the lines keep their places without it. A 400 x
    // 200 logo is scaled to 180 x 90.
    if (!logo.isNull()) {
        painter.drawPixmap(24, 28,
                           logo.scaled(LOGO_BOX, LOGO_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    const QFont body = splash_font(10, QFont::Normal);
    // Insets of 164, 38, 24 and 250 leave a rectangle 572 wide and 132 high with its corner at
    // (164, 38).
    draw_text(painter, page, QMargins(164, 38, 24, 250), "#e2e8f0", splash_font(26, QFont::Bold),
              Qt::AlignLeft | Qt::AlignTop, MAKER_NAME);
    draw_text(painter, page, QMargins(164, 92, 24, 210), "#22d3ee", splash_font(15, QFont::DemiBold),
              Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Version %1").arg(APP_VERSION));
    // A long address wraps at 712 pixels; the phone line's rectangle starts 50 pixels below this
    // one's.
    draw_text(painter, page, QMargins(24, 178, 24, 110), "#cbd5e1", body,
              Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
              QStringLiteral("Address: ") + QString::fromUtf8(ORVIDANE_MAKER_ADDRESS));
    draw_text(painter, page, QMargins(24, 228, 24, 80), "#cbd5e1", body, Qt::AlignLeft | Qt::AlignTop,
              QStringLiteral("Phone: ") + QString::fromUtf8(ORVIDANE_MAKER_PHONE));
    draw_text(painter, page, QMargins(24, 258, 24, 50), "#cbd5e1", body, Qt::AlignLeft | Qt::AlignTop,
              QStringLiteral("Email: ") + QString::fromUtf8(ORVIDANE_MAKER_EMAIL));
    // Aligned to the bottom, so the inset of 18 places this line and the top inset of 0 does not.
    draw_text(painter, page, QMargins(24, 0, 24, 18), "#94a3b8", splash_font(11, QFont::Normal),
              Qt::AlignLeft | Qt::AlignBottom, PRODUCT_NAME);
    return pixmap;
}

}  // namespace detail

std::unique_ptr<QSplashScreen> build_splash() {
    return std::make_unique<QSplashScreen>(
        detail::paint_splash(resource_path({QStringLiteral("quenvalelogo.png")})), Qt::WindowStaysOnTopHint);
}

}  // namespace orvidane
