#include "ui/platform_look.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace orvidane {

void apply_platform_look() {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Tahoma"), QStringLiteral("Arial")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("Lucida Console"), QStringLiteral("Courier New")});
    QFont font(QStringLiteral("Segoe UI"), 9);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    // The default where the plugin is deployed; said here so that a missing plugin is no surprise.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("windowsvista"))) {
        QApplication::setStyle(style);
    }
}

}  // namespace orvidane
