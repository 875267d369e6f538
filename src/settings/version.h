#pragma once

#include <QString>
#include <QStringList>

namespace orvidane {

// The application's version, read once at start from the VERSION file of the resource directory.
extern const QString APP_VERSION;

// Default release repository, as owner/name.
inline const QString GITHUB_REPO = QStringLiteral("quenvale/Orvidane");

// File name of the installer asset of a release.
inline const QString INSTALLER_ASSET_NAME = QStringLiteral("Orvidane_Setup.exe");

// Where APP_VERSION is looked for, in order.
QStringList version_candidates();

// The first non-blank line of the first candidate that gives one, trimmed; "0.0.0" when none does.
// A candidate that cannot be read or is not UTF-8 text is passed over.
QString read_version(const QStringList& candidates);

}  // namespace orvidane
