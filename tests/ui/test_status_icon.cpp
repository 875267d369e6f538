/*
 * Checks six pairings of machine state and alarm flag, first as the value of status_colour and
 * then as a pixel of the icon from status_icon.
 */
#include "ui/status_icon.h"

#include <QImage>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

TEST(StatusIcon, ColourFollowsTheStateAndAnAlarmTurnsItRed) {
    const QColor grey(0x80, 0x80, 0x80);
    const QColor green(0x15, 0x80, 0x3d);
    const QColor blue(0x1d, 0x4e, 0xd8);
    const QColor red(0xb9, 0x1c, 0x1c);
    const struct {
        MachineState state;
        bool alarmed;
        QColor colour;
    } cases[] = {
        {MachineState::NOT_CONNECTED, false, grey}, {MachineState::CONNECTED, false, green},
        {MachineState::RUNNING, false, blue},       {MachineState::NOT_CONNECTED, true, red},
        {MachineState::CONNECTED, true, red},       {MachineState::RUNNING, true, red},
    };
    // An alarm outranks the state: all three states expect the same red once alarmed is true.
    for (const auto& c : cases) {
        EXPECT_EQ(status_colour(c.state, c.alarmed), c.colour)
            << machine_state_label(c.state).toStdString() << (c.alarmed ? " alarmed" : "");
        // The badge is painted in that colour.
        const QImage image = status_icon(c.state, c.alarmed).pixmap(32, 32).toImage();
        // Pixel (16, 16) is in the middle of the 32 by 32 picture, away from its border.
        EXPECT_EQ(image.pixelColor(16, 16), c.colour);
    }
}

}  // namespace
}  // namespace orvidane
