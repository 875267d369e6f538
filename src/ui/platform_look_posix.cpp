#include "ui/platform_look.h"

namespace orvidane {

// The desktop's style and fonts (fontconfig picks a sans-serif for the Windows names).
void apply_platform_look() {}

}  // namespace orvidane
