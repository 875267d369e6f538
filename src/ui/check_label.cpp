/*
 * Shows the outcome of one check as a coloured box: a heading line, then one bulleted line for
 * each reason. show_check sets text, colours and visibility together and replaces what stood
 * before; clear_check empties the label and hides it, which is also the state it starts in.
 */
#include "ui/check_label.h"

#include "ui/verdict_colours.h"

namespace orvidane {

namespace {

// The pale background that keeps the outcome's colour readable in either palette.
const char* background_of(CheckOutcome outcome) {
    switch (outcome) {
        case CheckOutcome::PASS:
            return "#e8f5e9";
        case CheckOutcome::NO_PROFILE:
            return "#fff8e1";
        case CheckOutcome::FAIL:
            // Leaves the switch for the return below, so a value outside the enumeration would get
            // FAIL's background and not look like a pass.
            break;
    }
    return "#fdecea";
}

}  // namespace

CycleCheckLabel::CycleCheckLabel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("cycle_check_label"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setVisible(false);
}

void CycleCheckLabel::show_check(CheckOutcome outcome, const QStringList& reasons) {
    QStringList lines = {QStringLiteral("Check: %1").arg(check_outcome_text(outcome))};
    for (const QString& reason : reasons) {
        lines << QStringLiteral("• %1").arg(reason);
    }
    setText(lines.join(QLatin1Char('\n')));
    setStyleSheet(QStringLiteral("QLabel {color: %1; background-color: %2; border: 1px solid %1;"
                                 "border-radius: 8px; padding: 6px 10px; font-weight: bold;}")
                      .arg(check_outcome_colour(outcome).name(), QLatin1String(background_of(outcome))));
    setVisible(true);
}

void CycleCheckLabel::clear_check() {
    clear();
    setVisible(false);
}

}  // namespace orvidane
