#pragma once

namespace orvidane {

// The shortest pause between two polls of a silent board: zero, a negative number or NaN would poll
// without pause.
constexpr double MIN_POLL_INTERVAL_SEC = 0.1;

// The poll interval raised to at least MIN_POLL_INTERVAL_SEC; NaN gives the minimum as well.
constexpr double clamp_poll_interval(double seconds) {
    return seconds >= MIN_POLL_INTERVAL_SEC ? seconds : MIN_POLL_INTERVAL_SEC;
}

}  // namespace orvidane
