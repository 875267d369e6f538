#pragma once

// The module's internals that its platform parts and its tests reach; never included by a public
// header.

#include "device/eto_serial_format.h"

#include <QString>

#include <ctime>

namespace orvidane {

namespace detail {

// True when every character is a blank, a tab, an ASCII letter or digit, or one of . : / - _ # %.
bool is_clean_protocol_text(const QString& text);

// Platform part: the local calendar time of a moment, without any process-wide buffer, so that
// threads may ask at the same time.
std::tm local_calendar_time(std::time_t seconds);

}  // namespace detail

}  // namespace orvidane
