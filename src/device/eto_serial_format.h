#pragma once

// The grammar of the text that the sterilizer's controller board prints: what a device line is,
// which frames are protocol lines and which are line noise, the kinds of line, telemetry rows and
// the pressure conversion. Every function is pure (parsing a row without a usable date reads the
// local clock) and safe to call from any thread at the same time; no function fails.

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvidane {

// One parsed telemetry row. `timestamp` is local wall-clock time: to the second from the row's own
// date and time, or the PC's current time with milliseconds when the row has none. The board's clock
// knows no zone, so it is held with the UTC spec: no daylight-saving rule ever shifts it.
struct TelemetrySample {
    QDateTime timestamp;
    double pressure;  // raw MCU pressure
    double temperature;
    double humidity;
    // The time is the board's own (the row carried a date and time), not the PC's at arrival.
    bool board_time = false;
};

// Trims, then removes outer `#` pairs (trimming again after each): "##ETO begins##" -> "ETO begins".
QString unwrap_hash_frame(const QString& frame);
// Unwraps, trims and collapses every inner run of whitespace into one blank: the device line.
QString normalize_mcu_line(const QString& frame);

bool is_telemetry_row_text(const QString& text);
bool is_hash_telemetry_frame(const QString& frame);
// Known line shapes. Every shape is clean protocol text but a metadata line ("CUSTOMER NAME: ..."),
// whose value may hold any printable character (commas, quotes, letters of any script): a name is
// told from line noise by its prefix and by holding no control, format, unassigned or private-use
// character and no U+FFFD.
bool is_plausible_serial_line(const QString& frame);
// The gate for every frame: known line shapes, and any clean `#...#` frame of 3 to 120 characters.
bool is_acceptable_serial_frame(const QString& frame);

bool is_eto_begins(const QString& line);
bool is_state7_cycle_complete(const QString& line);
bool line_implies_cycle_complete(const QString& line);
bool is_eto_normal_end(const QString& line);
bool is_eto_abort(const QString& line);
bool is_eto_column_header(const QString& line);

std::optional<TelemetrySample> parse_eto_telemetry_row(const QString& frame);

// raw * 100 + 100. Text that is not a number gives NaN.
double pressure_raw_to_software_value(double raw);
double pressure_raw_to_software_value(const QString& raw);

// The pressure as the program shows it, of a raw reading (a row's, or one kept in a cycle file):
// the console, the live plot, the cycle at a glance and the report all show this one value, the
// software pressure; the cycle file keeps the raw one.
double shown_pressure(double raw);

// "PRESS raw={%g of raw}  software={%.3f of the software pressure}".
QString format_pressure_terminal(double raw);
// The console pressure text of a telemetry row's PRESS field; nothing for any other frame.
std::optional<QString> telemetry_pressure_log(const QString& frame);

}  // namespace orvidane
