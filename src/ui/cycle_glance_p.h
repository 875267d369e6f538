#pragma once

// The glance's wording, reachable by its tests.

#include "records/cycle_file_reader.h"

#include <QString>

#include <chrono>

namespace orvidane::detail {

// "H:MM:SS", hours unbounded.
QString elapsed_text(std::chrono::seconds elapsed);

// "Complete", "Aborted", "Ended in error", "Incomplete", "Resumed and complete".
QString result_words(CycleResult result);

}  // namespace orvidane::detail
