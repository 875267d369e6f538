#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace orvidane {

struct ComPortInfo {
    QString device;
    QString description;
};

// The serial ports the system offers, in its order.
QList<ComPortInfo> list_com_ports();

// "{device} — {description}".
QString format_port_label(const ComPortInfo& info);

// The port to open for the configured name, and a note when another port had to be chosen.
std::pair<QString, std::optional<QString>> resolve_com_port(const QString& configured);

// Internal to the module; here so that its tests can reach them.
namespace detail {

// The choice of resolve_com_port among the given ports.
std::pair<QString, std::optional<QString>> choose_com_port(const QString& configured,
                                                           const QList<ComPortInfo>& ports);

}  // namespace detail

}  // namespace orvidane
