#pragma once

#include "records/cycle_check.h"

#include <QColor>

namespace orvidane {

// Text colours for what is fine, what wants a look and what is wrong, readable on the window's
// light backgrounds: the data page, the check on the Monitor tab and the Release dialog.
inline const QColor FINE_COLOUR(0x1b, 0x5e, 0x20);
inline const QColor NOTE_COLOUR(0x8a, 0x5a, 0x00);
inline const QColor BAD_COLOUR(0xb0, 0x00, 0x20);

// PASS is fine, NO PROFILE wants a look, FAIL is wrong.
inline QColor check_outcome_colour(CheckOutcome outcome) {
    switch (outcome) {
        case CheckOutcome::PASS:
            return FINE_COLOUR;
        case CheckOutcome::NO_PROFILE:
            return NOTE_COLOUR;
        case CheckOutcome::FAIL:
            break;
    }
    return BAD_COLOUR;
}

}  // namespace orvidane
