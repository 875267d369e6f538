#pragma once

#include "records/cycle_check.h"

#include <QByteArray>
#include <QString>

namespace orvidane::test {

// A cycle as the recorder would have written it, phase by phase; each phase is measured by the
// board's times of its first and last row.
struct CycleSpec {
    QString name = QStringLiteral("Warm Cycle");
    bool heating = true;
    bool vacuum = true;
    bool conditioning = true;
    bool exposure = true;
    bool exposure_rows = true;
    bool aeration = true;
    double rh_at_end_of_conditioning = 40;
    int exposure_seconds = 3600;
    double exposure_temp_min = 50;
    double exposure_temp_max = 60;
    int aeration_seconds = 7200;
    QString end_line = QStringLiteral("STATE7_CYCLE_COMPLETE");  // empty: none
    QString resumed_from;                                        // a second part after a restart
};

// The bytes of the cycle file.
QByteArray cycle_file_bytes(const CycleSpec& spec);

// The profile of the settings' example: exposure 60 min at 50 to 60 °C, RH 40 % at the end of
// conditioning, aeration 120 min, heating and leak test passed.
CycleProfile warm_cycle_profile();

}  // namespace orvidane::test
