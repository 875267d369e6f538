#pragma once

// The glance's wording, reachable by its tests.

#include "records/cycle_file_reader.h"

#include <QString>

#include <chrono>

namespace orvidane::detail {

// A board state line in an operator's words: "STATE4_GAS_INJECTION" is "Gas exposure"; a state
// the board numbers otherwise is its own name in words ("STATE8_DOOR_OPEN" is "Door open").
QString phase_in_words(const QString& state);

// "H:MM:SS", hours unbounded.
QString elapsed_text(std::chrono::seconds elapsed);

// "Complete", "Aborted", "Ended in error", "Incomplete", "Resumed and complete".
QString result_words(CycleResult result);

}  // namespace orvidane::detail
