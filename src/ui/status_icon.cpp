/*
 * Draws the round badge that shows the machine's state: status_colour picks the fill, and
 * status_icon paints it into a new pixmap on each call.
 */
#include "ui/status_icon.h"

#include <QPainter>
#include <QPixmap>

namespace orvidane {

namespace {

constexpr int ICON_SIZE = 32;
constexpr int RIM = 2;

}  // namespace

QColor status_colour(MachineState state, bool alarmed) {
    // Tested before the state, so an alarm hides whichever state the machine is in.
    if (alarmed) {
        return QColor(0xb9, 0x1c, 0x1c);
    }
    switch (state) {
        case MachineState::NOT_CONNECTED:
            return QColor(0x80, 0x80, 0x80);
        case MachineState::CONNECTED:
            return QColor(0x15, 0x80, 0x3d);
        case MachineState::RUNNING:
            return QColor(0x1d, 0x4e, 0xd8);
    }
    // Reached only by a value outside the enumerators.
    return QColor(0x80, 0x80, 0x80);
}

QIcon status_icon(MachineState state, bool alarmed) {
    QPixmap pixmap(ICON_SIZE, ICON_SIZE);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A white rim keeps the badge visible on a dark panel as on a light one.
    painter.setPen(QPen(Qt::white, RIM));
    painter.setBrush(status_colour(state, alarmed));
    // The circle spans 2 to 30; the pen straddles its edge and reaches 1 to 31, inside the 32
    // pixels.
    painter.drawEllipse(QRectF(RIM, RIM, ICON_SIZE - 2 * RIM, ICON_SIZE - 2 * RIM));
    painter.end();
    return QIcon(pixmap);
}

}  // namespace orvidane
