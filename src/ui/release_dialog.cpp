/*
 * Takes a person's release decision on one finished cycle. The constructor builds the form, locks
 * it and has a worker check the cycle file and look up the ledger; show_look stores both and
 * unlocks the inputs. From then on, edits run the release rules on those stored copies and switch
 * OK on or off. accept() tests the rules once more and hands the request to a worker, whose answer
 * closes the dialog or appears as an error. Without checked_ no decision can be entered; busy_
 * together with checked_ means that one is on its way.
 */
#include "ui/release_dialog.h"

#include "base/os_account.h"
#include "monitor/background_job.h"
#include "ui/verdict_colours.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <variant>

namespace orvidane {

// The file as it reads now and the ledger's decisions on it.
struct ReleaseDialog::Look {
    // Stays empty when check_cycle_file throws; show_look then leaves the dialog without a cycle
    // to decide on.
    std::optional<CheckedCycleFile> checked;
    LoadState state;
    QString account;
    QString error;
};

namespace {

Q_LOGGING_CATEGORY(lc, "release_dialog")

// A decision entered, or why it was not.
using Entered = std::variant<ReleaseWithSlip, QString>;

// Turns exceptions into the QString side of the result, so the handler only has to see which side
// it got. ReleaseRefused is caught first to keep its text as it stands, while other exceptions get
// a prefix. A failed slip still counts as success: the decision is already recorded, and an error
// would invite the person to enter it a second time.
Entered enter_decision(ReleaseService service, const QString& csv_path, const CycleProfiles& profiles,
                       const ReleaseRequest& request) {
    try {
        const ReleaseWithSlip release = service.decide(csv_path, profiles, request);
        if (!release.slip_error.isEmpty()) {
            qCWarning(lc).noquote() << "The decision is recorded, but its slip is not:" << release.slip_error;
        }
        return release;
    } catch (const ReleaseRefused& refusal) {
        return QString::fromUtf8(refusal.what());
    } catch (const std::exception& error) {
        return QStringLiteral("The decision was not entered: %1").arg(QString::fromUtf8(error.what()));
    }
}

}  // namespace

// fields_ starts without a parent because scroll_->setWidget() takes ownership of it below. The
// labels and inputs start as children of the dialog and move under fields_ once their form is
// added to its layout.
ReleaseDialog::ReleaseDialog(const QString& csv_path, ReleaseService service, const CycleProfiles& profiles,
                             QWidget* parent)
    : QDialog(parent),
      csv_path_(csv_path),
      service_(std::move(service)),
      profiles_(profiles),
      check_label_(new QLabel(QStringLiteral("Reading the cycle file…"), this)),
      state_label_(new QLabel(this)),
      decision_(new QComboBox(this)),
      bi_(new QComboBox(this)),
      by_(new QLineEdit(this)),
      comment_(new QPlainTextEdit(this)),
      override_note_(new QLabel(this)),
      error_label_(new QLabel(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      fields_(new QWidget()),
      scroll_(new QScrollArea(this)) {
    // Lets the type travel in a QVariant or through a queued connection of recorded().
    qRegisterMetaType<ReleaseWithSlip>();
    setObjectName(QStringLiteral("release_dialog"));
    setWindowTitle(QStringLiteral("Release — %1").arg(QFileInfo(csv_path).fileName()));

    // The fields scroll, the buttons stay: on a short screen (1366 x 768 at 150 %) the dialog with its
    // notes is taller than the screen.
    auto* fields_layout = new QVBoxLayout(fields_);
    fields_layout->setContentsMargins(0, 0, 0, 0);
    // Keeps the fields at least as tall as their layout's minimum, so a short window makes them
    // scroll instead of squeezing them.
    fields_layout->setSizeConstraint(QLayout::SetMinimumSize);
    auto* form = new QFormLayout();
    auto* file = new QLabel(QFileInfo(csv_path).fileName(), this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("Cycle file:"), file);
    check_label_->setObjectName(QStringLiteral("check"));
    check_label_->setWordWrap(true);
    check_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("Check:"), check_label_);
    state_label_->setObjectName(QStringLiteral("load_state"));
    state_label_->setWordWrap(true);
    state_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("Load:"), state_label_);

    decision_->setObjectName(QStringLiteral("decision"));
    decision_->addItem(QStringLiteral("Released"), int(ReleaseDecision::RELEASED));
    decision_->addItem(QStringLiteral("Rejected"), int(ReleaseDecision::REJECTED));
    // Nothing is chosen for the person who decides: a default would be taken for a decision.
    decision_->setPlaceholderText(QStringLiteral("Choose…"));
    decision_->setCurrentIndex(-1);
    form->addRow(QStringLiteral("&Decision:"), decision_);
    bi_->setObjectName(QStringLiteral("bi"));
    bi_->addItem(QStringLiteral("Pending"), int(BiResult::PENDING));
    bi_->addItem(QStringLiteral("Pass"), int(BiResult::PASS));
    bi_->addItem(QStringLiteral("Fail"), int(BiResult::FAIL));
    bi_->setPlaceholderText(QStringLiteral("Choose…"));
    bi_->setCurrentIndex(-1);
    form->addRow(QStringLiteral("&Biological indicator:"), bi_);
    by_->setObjectName(QStringLiteral("by"));
    by_->setPlaceholderText(QStringLiteral("required"));
    form->addRow(QStringLiteral("&Name:"), by_);
    comment_->setObjectName(QStringLiteral("comment"));
    // Tab goes on to the next widget instead of typing a tab into the comment.
    comment_->setTabChangesFocus(true);
    // Room for about four lines: a line spacing of 16 pixels gives 16 * 4 + 12 = 76.
    comment_->setFixedHeight(comment_->fontMetrics().lineSpacing() * 4 + 12);
    form->addRow(QStringLiteral("&Comment:"), comment_);
    fields_layout->addLayout(form);

    override_note_->setObjectName(QStringLiteral("override_note"));
    override_note_->setWordWrap(true);
    override_note_->setStyleSheet(QStringLiteral("color: #8a5a00;"));
    fields_layout->addWidget(override_note_);
    error_label_->setObjectName(QStringLiteral("error"));
    error_label_->setWordWrap(true);
    error_label_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    error_label_->setVisible(false);
    fields_layout->addWidget(error_label_);
    fields_layout->addStretch();
    scroll_->setObjectName(QStringLiteral("fields"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(fields_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_);
    layout->addWidget(buttons_);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);

    connect(buttons_, &QDialogButtonBox::accepted, this, &ReleaseDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &ReleaseDialog::reject);
    // Slots run in the order they were connected, and this one must come first: it writes the note
    // and shows it, then sync_refusal hides it again if a refusal is shown. The other way round,
    // both would be visible at once.
    connect(decision_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ReleaseDialog::sync_override_note);
    connect(decision_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ReleaseDialog::sync_refusal);
    connect(bi_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ReleaseDialog::sync_refusal);
    connect(by_, &QLineEdit::textChanged, this, &ReleaseDialog::sync_refusal);
    connect(comment_, &QPlainTextEdit::textChanged, this, &ReleaseDialog::sync_refusal);

    // checked_ is still empty here, so this locks the inputs and OK but leaves Cancel usable.
    set_busy(true);
    // The first lambda runs on the worker and captures copies, not `this`, so it touches no
    // widget. Only the second one, which receives the result, works on the dialog.
    in_background<Look>(
        this,
        [csv_path, profiles] {
            Look look;
            try {
                // The ledger is looked up by the cycle id that the check finds, so the check has
                // to come first.
                look.checked = check_cycle_file(csv_path, profiles);
                look.state = load_state(QFileInfo(csv_path).absolutePath(), look.checked->id);
            } catch (const std::exception& error) {
                look.error = QString::fromUtf8(error.what());
            }
            look.account = os_account_name();
            return look;
        },
        [this](const Look& look) { show_look(look); });
}

void ReleaseDialog::show_look(const Look& look) {
    set_busy(false);
    if (!look.checked) {
        check_label_->setText(QStringLiteral("The cycle file cannot be checked."));
        show_error(look.error);
        // OK stays off from here on, since sync_refusal returns early while checked_ is empty and
        // accept() does the same.
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
        emit looked();
        return;
    }
    checked_ = look.checked;
    state_ = look.state;
    const CycleCheck& check = checked_->check;
    QStringList lines = {QStringLiteral("<b>%1</b>").arg(check_outcome_text(check.outcome))};
    // The label shows markup, so reasons are escaped: a text such as "a < b" could otherwise be
    // taken for the start of a tag.
    for (const QString& reason : check.reasons) {
        lines << QStringLiteral("• %1").arg(reason.toHtmlEscaped());
    }
    check_label_->setText(lines.join(QStringLiteral("<br>")));
    check_label_->setStyleSheet(QStringLiteral("color: %1;").arg(check_outcome_colour(check.outcome).name()));

    QStringList decided = {state_.text()};
    for (const ReleaseEntry& entry : state_.entries) {
        decided << QStringLiteral("%1: %2 by %3")
                       .arg(entry.utc_time, release_decision_text(entry.request.decision), entry.request.by);
    }
    state_label_->setText(decided.join(QLatin1Char('\n')));
    by_->setToolTip(QStringLiteral("Recorded beside your operating-system account (%1); it is not verified.")
                        .arg(look.account.isEmpty() ? QStringLiteral("unknown") : look.account));
    // Both ran into nothing before checked_ and state_ were set. The note goes first, for the same
    // reason as in the connections.
    sync_override_note();
    sync_refusal();
    decision_->setFocus();
    // The heading and the check first, whatever the notes scrolled into view.
    QTimer::singleShot(0, scroll_, [this] { scroll_->ensureWidgetVisible(check_label_); });
    emit looked();
}

// Both boxes start at index -1, which means no choice; the first entry is index 0 and counts as
// chosen.
bool ReleaseDialog::chosen() const { return decision_->currentIndex() >= 0 && bi_->currentIndex() >= 0; }

// What the rules refuse is said while the decision is made, and OK waits for one they take.
void ReleaseDialog::sync_refusal() {
    if (busy_ || !checked_) {
        return;
    }
    std::optional<QString> refusal;
    // The rules are asked only about a complete choice. Until then no error is shown, yet OK stays
    // off because chosen() is false.
    if (chosen()) {
        refusal = release_refusal(state_, checked_->check.outcome, request());
    }
    // The refusal says what the note would: one of them is enough.
    override_note_->setVisible(!refusal && !override_note_->text().isEmpty());
    // Without a refusal this passes an empty text, which also clears a message left from an
    // earlier edit or a failed entry.
    show_error(refusal.value_or(QString()));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(chosen() && !refusal);
}

void ReleaseDialog::sync_override_note() {
    // The index is tested before the data, because an unset box has no data and toInt() would turn
    // that into 0, a number that could pass for a decision.
    const bool releasing = decision_->currentIndex() >= 0 &&
                           ReleaseDecision(decision_->currentData().toInt()) == ReleaseDecision::RELEASED;
    if (releasing && checked_ && checked_->check.outcome != CheckOutcome::PASS) {
        override_note_->setText(
            QStringLiteral(
                "The check is %1: releasing the load overrides it. A comment saying why is required.")
                .arg(check_outcome_text(checked_->check.outcome)));
    } else if (releasing && state_.decision() == ReleaseDecision::REJECTED) {
        // Reached only when the check gives no cause for a note, so a check that did not pass
        // takes precedence over an earlier rejection.
        override_note_->setText(
            QStringLiteral("The load was rejected: releasing it now needs a comment saying why."));
    } else {
        override_note_->clear();
    }
    override_note_->setVisible(!override_note_->text().isEmpty());
    fit_to_fields(override_note_);
}

// Meaningful only once chosen() holds, which both callers test first; an unset box would be read
// as 0.
ReleaseRequest ReleaseDialog::request() const {
    ReleaseRequest request;
    request.decision = ReleaseDecision(decision_->currentData().toInt());
    request.bi = BiResult(bi_->currentData().toInt());
    request.by = by_->text();
    request.comment = comment_->toPlainText();
    return request;
}

void ReleaseDialog::show_error(const QString& text) {
    error_label_->setText(text);
    error_label_->setVisible(!text.isEmpty());
    fit_to_fields(error_label_);
}

// Does nothing while the dialog is not on screen or `shown` is hidden, so clearing a note never
// resizes the window. The dialog only grows here; it does not shrink again when a message goes
// away.
void ReleaseDialog::fit_to_fields(QWidget* shown) {
    if (!isVisible() || shown->isHidden()) {
        return;
    }
    // Wrapped labels get taller as they get narrower, so the height is asked for at the width the
    // viewport really has.
    const int width = scroll_->viewport()->width();
    const int wanted =
        fields_->hasHeightForWidth() ? fields_->heightForWidth(width) : fields_->sizeHint().height();
    const int missing = wanted - scroll_->viewport()->height();
    if (missing > 0) {
        const QRect room = screen()->availableGeometry();
        // The title bar and borders count against the screen too. With 728 pixels available from y
        // = 0, a frame of 30, a height of 600 and 150 missing, the height becomes min(750, 698) =
        // 698, and a dialog at y = 100 moves to 728 - 728 = 0.
        const int frame = frameGeometry().height() - height();
        const int height = std::min(this->height() + missing, room.height() - frame);
        resize(this->width(), height);
        // Kept on the screen: a dialog that grows downwards past its bottom moves up.
        move(x(), std::max(room.top(), std::min(y(), room.bottom() + 1 - (height + frame))));
    }
    // Once the scroll area has taken the fields' new size.
    QTimer::singleShot(0, scroll_, [scroll = scroll_, shown] { scroll->ensureWidgetVisible(shown); });
}

// Sets OK by chosen() alone and does not ask the rules; show_look therefore calls sync_refusal
// afterwards to settle it.
void ReleaseDialog::set_busy(bool busy) {
    busy_ = busy;
    for (QWidget* input : std::initializer_list<QWidget*>{decision_, bi_, by_, comment_}) {
        input->setEnabled(!busy);
    }
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!busy && chosen());
    // Until the file is read nothing can be written, so the dialog may go; once a decision is on
    // its way it is entered or refused as a whole first.
    buttons_->button(QDialogButtonBox::Cancel)->setEnabled(!busy || !checked_);
}

// Tests the state itself instead of relying on the disabled button, because it is public and can
// be called without it. busy_ keeps a second call from entering the decision twice.
void ReleaseDialog::accept() {
    if (busy_ || !checked_ || !chosen()) {
        return;
    }
    const ReleaseRequest decision = request();
    // The rules are applied here first, so that a refusal costs no file read; the worker applies
    // them again to the file and the ledger as they are then.
    if (const std::optional<QString> refusal = release_refusal(state_, checked_->check.outcome, decision)) {
        show_error(*refusal);
        emit failed(*refusal);
        return;
    }
    show_error(QString());
    set_busy(true);
    // The worker gets copies of everything, including the request as it stood at the click.
    in_background<Entered>(
        this,
        [csv = csv_path_, service = service_, profiles = profiles_, decision] {
            return enter_decision(service, csv, profiles, decision);
        },
        [this](const Entered& entered) {
            // Unlocked first, so that after a refusal the person can correct the fields and press
            // OK again.
            set_busy(false);
            if (const auto* refusal = std::get_if<QString>(&entered)) {
                show_error(*refusal);
                emit failed(*refusal);
                return;
            }
            emit recorded(std::get<ReleaseWithSlip>(entered));
            // The base class version closes the dialog; the override would start another entry.
            QDialog::accept();
        });
}

// Escape and the window's close button arrive here without passing the Cancel button, so disabling
// that button is not enough to hold the dialog open during an entry.
void ReleaseDialog::reject() {
    if (!busy_ || !checked_) {
        QDialog::reject();
    }
}

}  // namespace orvidane
