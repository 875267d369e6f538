#pragma once

#include "sim_scenario.h"

#include <QByteArray>
#include <QString>

namespace orvidane::mcu_sim {

// The scenario file format, as --help shows it.
extern const char* const SCENARIO_FILE_HELP;

// Parses scenario text; built-in scenarios named in it are generated with `options`.
// Throws std::runtime_error "{origin}:{line}: {reason}" on the first bad line.
Scenario parse_scenario(const QByteArray& text, const CycleOptions& options, const QString& origin);
// Reads and parses a file; throws std::runtime_error when it cannot be read or parsed.
Scenario load_scenario_file(const QString& path, const CycleOptions& options);
// Writes a scenario in the file format; parsing the result gives the same steps.
QByteArray format_scenario(const Scenario& scenario);

}  // namespace orvidane::mcu_sim
