#pragma once

// The module's internals that its platform parts and its tests reach; never included by a public
// header.

#include "ui/splash.h"

#include <QPixmap>
#include <QString>

namespace orvidane {

namespace detail {

// The splash's 760 x 420 picture with the logo read from logo_path; no logo when it does not load.
QPixmap paint_splash(const QString& logo_path);

}  // namespace detail

}  // namespace orvidane
