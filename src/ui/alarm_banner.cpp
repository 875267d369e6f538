/*
 * Keeps the banner's rows equal to the board's active alarms. No row is updated in place: the
 * constructor and the board's changed signal both lead to rebuild, which removes the old rows and
 * lays out new ones. A click on a row's button goes to the board, and the banner itself changes
 * when the board reports a change.
 */
#include "ui/alarm_banner.h"

#include "monitor/alarm_board.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvidane {

AlarmBanner::AlarmBanner(AlarmBoard& board, QWidget* parent)
    : QFrame(parent), board_(board), rows_(new QVBoxLayout(this)) {
    // The style sheet selects by this name, so the red background stays on the banner and does not
    // spread to its children.
    setObjectName(QStringLiteral("alarm_banner"));
    setStyleSheet(
        QStringLiteral("#alarm_banner {background-color: #b91c1c; border-radius: 6px;}"
                       "#alarm_banner QLabel {color: #ffffff; font-weight: bold;}"));
    rows_->setContentsMargins(10, 6, 10, 6);
    rows_->setSpacing(4);
    connect(&board_, &AlarmBoard::changed, this, &AlarmBanner::rebuild);
    rebuild();
}

void AlarmBanner::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            // Deleting a layout item leaves its widget alive as a child of the banner, so the
            // label and the button have to be removed one by one.
            while (QLayoutItem* part = row->takeAt(0)) {
                // Later: the button being clicked may be one of them.
                part->widget()->hide();
                part->widget()->deleteLater();
                delete part;
            }
        }
        delete item;
    }
    bool first = true;
    for (const RaisedAlarm& raised : board_.active()) {
        auto* row = new QHBoxLayout();
        auto* text = new QLabel(
            QStringLiteral("%1  %2").arg(raised.raised_at.toString(QStringLiteral("HH:mm")), raised.text),
            this);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 1);
        // Alt+A acknowledges the oldest; a key of the window's is never given twice.
        auto* acknowledge =
            new QPushButton(first ? QStringLiteral("&Acknowledge") : QStringLiteral("Acknowledge"), this);
        first = false;
        acknowledge->setObjectName(QStringLiteral("acknowledge"));
        // The click comes long after the loop has ended, so the handler holds its own copy of the
        // alarm.
        const Alarm alarm = raised.alarm;
        connect(acknowledge, &QPushButton::clicked, this, [this, alarm] { board_.acknowledge(alarm); });
        row->addWidget(acknowledge, 0, Qt::AlignTop);
        rows_->addLayout(row);
    }
    setVisible(!board_.active().isEmpty());
}

}  // namespace orvidane
