#pragma once

namespace orvidane {

// The program's look on its platform, set once the application object exists. Windows: the native
// style, and text in Segoe UI (Consolas for the serial console) with the fonts every Windows PC has
// in their place where one is missing (Segoe UI came with Vista; Wine has Tahoma), never a fallback
// that the system picks by itself. Elsewhere the desktop's own style and fonts.
void apply_platform_look();

}  // namespace orvidane
