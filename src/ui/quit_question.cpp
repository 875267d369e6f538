/*
 * Builds a warning box with two buttons of its own, shows it without blocking and hands it back to
 * the caller. The callback hangs on the quit button alone, so choosing to stay calls nothing.
 */
#include "ui/quit_question.h"

#include <QPushButton>

namespace orvidane {

QMessageBox* open_quit_question(QWidget* parent, std::function<void()> quit) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Quit during a cycle?"),
                        QStringLiteral("A cycle is being recorded. If Orvidane quits now, the rest of "
                                       "the cycle is not recorded and its file is saved as incomplete "
                                       "at the next start."),
                        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("quit_question"));
    QPushButton* quit_button = box->addButton(QStringLiteral("&Quit anyway"), QMessageBox::DestructiveRole);
    quit_button->setObjectName(QStringLiteral("quit_anyway"));
    QPushButton* stay = box->addButton(QStringLiteral("&Keep monitoring"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("keep_monitoring"));
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is the connection's context object, so the connection ends with it and the callback
    // cannot run once the box is deleted.
    QObject::connect(quit_button, &QPushButton::clicked, box, std::move(quit));
    box->open();
    return box;
}

}  // namespace orvidane
