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

}  // namespace orvidane
