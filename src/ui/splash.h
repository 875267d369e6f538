#pragma once

#include <QPixmap>
#include <QSplashScreen>
#include <QString>

#include <memory>

namespace orvidane {

// Milliseconds between showing the splash and creating the main window.
constexpr int SPLASH_DURATION_MS = 5000;

// The start-up splash on the maker's card (logo, name, version, contact lines), not yet shown.
std::unique_ptr<QSplashScreen> build_splash();

// Internal to the module; here so that its tests can reach them.
namespace detail {

// The splash's 760 x 420 picture with the logo read from logo_path; no logo when it does not load.
QPixmap paint_splash(const QString& logo_path);

}  // namespace detail

}  // namespace orvidane
