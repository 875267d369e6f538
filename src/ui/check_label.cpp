#include "ui/check_label.h"

namespace orvidane {

namespace {

// Text and frame colours, and the pale background that keeps them readable in either palette.
struct CheckLook {
    const char* text;
    const char* background;
};

CheckLook look_of(CheckOutcome outcome) {
    switch (outcome) {
        case CheckOutcome::PASS:
            return {"#1b5e20", "#e8f5e9"};
        case CheckOutcome::NO_PROFILE:
            return {"#8a5a00", "#fff8e1"};
        case CheckOutcome::FAIL:
            break;
    }
    return {"#b00020", "#fdecea"};
}

}  // namespace

CycleCheckLabel::CycleCheckLabel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("cycle_check_label"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setVisible(false);
}

void CycleCheckLabel::show_check(CheckOutcome outcome, const QStringList& reasons) {
    outcome_ = outcome;
    QStringList lines = {QStringLiteral("Check: %1").arg(check_outcome_text(outcome))};
    for (const QString& reason : reasons) {
        lines << QStringLiteral("• %1").arg(reason);
    }
    setText(lines.join(QLatin1Char('\n')));
    const CheckLook look = look_of(outcome);
    setStyleSheet(QStringLiteral("QLabel {color: %1; background-color: %2; border: 1px solid %1;"
                                 "border-radius: 8px; padding: 6px 10px; font-weight: bold;}")
                      .arg(QLatin1String(look.text), QLatin1String(look.background)));
    setVisible(true);
}

void CycleCheckLabel::clear_check() {
    outcome_.reset();
    clear();
    setVisible(false);
}

}  // namespace orvidane
