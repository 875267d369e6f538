#pragma once

#include "records/cycle_check.h"

#include <QLabel>
#include <QStringList>

namespace orvidane {

// The last cycle's check on the Monitor tab: PASS in green, FAIL with each reason in red, NO PROFILE
// in amber with why. Hidden while there is none (before the first check, and from the moment a new
// cycle begins).
class CycleCheckLabel : public QLabel {
    Q_OBJECT

public:
    explicit CycleCheckLabel(QWidget* parent = nullptr);

    void show_check(CheckOutcome outcome, const QStringList& reasons);
    void clear_check();
};

}  // namespace orvidane
