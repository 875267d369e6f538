#pragma once

namespace orvidane {

// The curves' colours as 0xRRGGBB, alike in the report and in the live plot.
inline constexpr unsigned PRESSURE_CURVE_RGB = 0x1F77B4;
inline constexpr unsigned TEMPERATURE_CURVE_RGB = 0xD62728;
inline constexpr unsigned HUMIDITY_CURVE_RGB = 0x2CA02C;

}  // namespace orvidane
