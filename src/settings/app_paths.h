#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvidane {

// True in an installed build: the executable's resource directory holds the installed resources.
bool is_installed_build();

// The resource directory: the installed one, or the source tree's resources/ in a development run.
QString project_root();

// The resource directory joined with the given parts.
QString resource_path(const QStringList& parts);

// Absolute path of the running executable, links resolved.
QString application_executable();

// Platform part: the directory where an installed build beside this executable keeps its resources.
QString installed_layout_dir(const QString& executable_path);

// Internal to the module; here so that its tests can reach them.
namespace detail {

// The installed resource directory that belongs to this executable, when it holds the resources.
std::optional<QString> installed_resource_dir(const QString& executable_path);

// Platform part: the running executable as the operating system reports it.
QString current_executable_path();

}  // namespace detail

}  // namespace orvidane
