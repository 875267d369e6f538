#pragma once

#include <QString>

namespace orvidane {

// "H:MM:SS" of a span of whole seconds, hours unbounded: the glance's elapsed time and the data
// page's durations.
inline QString clock_text(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace orvidane
