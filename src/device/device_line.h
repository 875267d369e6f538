#pragma once

// One typed reading of a device line: what the board said, classified once where the frame
// arrives, so that nothing above the serial reader matches text again.

#include "device/eto_serial_format.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace orvidane {

// The board's state names that a cycle summary is made of.
namespace state_names {
inline const QString HEATING = QStringLiteral("STATE1_BOILER_HEAT");
inline const QString VACUUM = QStringLiteral("STATE2_VACUUM");
inline const QString RH_INJECTION = QStringLiteral("STATE3_RH_INJECTION");
inline const QString GAS_INJECTION = QStringLiteral("STATE4_GAS_INJECTION");
inline const QString AERATION = QStringLiteral("STATE6_AERATION");
}  // namespace state_names

enum class DeviceLineKind {
    telemetry,       // a row of readings: `sample`
    state,           // a line beginning with STATE: `state`
    begin_marker,    // ETO begins
    cycle_complete,  // the state-7 completion (`state` set when the line begins with STATE)
    abort_end,       // ABORT
    error_end,       // any other abort or error form
    normal_end,      // COMPLETE, ETO ENDS, a cycle-complete line
    metadata,        // a cycle's description: `key`, `value`
    noise,           // the board's network and clock notices at start-up
    event,           // any other text
};

enum class MetadataKey { cycle_name, cycle_number, department, customer_name, column_header };

// The phase that a line beginning with STATE and a number names: "STATE4_GAS_INJECTION" is phase 4,
// "Gas exposure".
struct DevicePhase {
    // A number too large for an int reads as the largest int.
    int number = 0;
    // In an operator's words: phases 1 to 7 by what the chamber does in them; any other by the
    // board's own name after the number ("STATE8_DOOR_OPEN" is "Door open"), or by the upper-cased
    // line when the board gives none ("STATE9").
    QString name;
};

struct DeviceLine {
    DeviceLineKind kind = DeviceLineKind::event;
    QString text;  // the normalized line
    std::optional<TelemetrySample> sample;
    // Upper-cased line when it begins with STATE, else empty.
    QString state;
    // The phase of a `state` that goes on with a number; none for any other line ("STATEMENT").
    std::optional<DevicePhase> phase;
    MetadataKey key = MetadataKey::column_header;
    // The trimmed text after the first colon, case kept; none for the column header and for a
    // cycle-number line without colon.
    std::optional<QString> value;
};

// The kind is decided in the order: noise, begin marker, state-7 completion, telemetry row, state
// line, metadata, abort or error, normal end, event. Pure; parsing a row without date reads the clock.
DeviceLine classify_device_line(const QString& frame);

}  // namespace orvidane

Q_DECLARE_METATYPE(orvidane::DeviceLine)
