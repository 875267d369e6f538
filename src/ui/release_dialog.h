#pragma once

#include "records/cycle_check.h"
#include "records/load_release.h"
#include "workflows/release_service.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace orvidane {

// "Release…" on a finished cycle: the decision (released or rejected), the biological indicator's
// result (both unset until chosen), the name of the person and a comment. It shows the cycle's check as the
// file reads now and the decisions already entered. The rules are those of the ledger's release rows: what
// they refuse is said in the dialog as the decision is made, OK waits, and nothing is written. The file is
// read, and the decision entered, on a worker thread; the window stays free meanwhile.
class ReleaseDialog : public QDialog {
    Q_OBJECT

public:
    // Decisions are entered through `service`, which holds the ledger of the file's cycles folder.
    ReleaseDialog(const QString& csv_path, ReleaseService service, const CycleProfiles& profiles,
                  QWidget* parent = nullptr);

    // OK: enters the decision, or shows why the rules refuse it.
    void accept() override;
    // Refused while the decision is being entered: it is then written or refused as a whole.
    void reject() override;

signals:
    // The file has been read and checked (or could not be); the dialog takes a decision from now on.
    void looked();
    // The decision is in the ledger; the dialog closes.
    void recorded(const orvidane::ReleaseWithSlip& release);
    // Entering it failed or was refused; the reason is shown.
    void failed(const QString& reason);

private:
    struct Look;

    void show_look(const Look& look);
    void sync_override_note();
    void sync_refusal();
    // A decision and the indicator's result have been chosen.
    bool chosen() const;
    void show_error(const QString& text);
    // Grows the dialog by what its fields lack, as far as the screen allows, and scrolls `shown` into
    // view.
    void fit_to_fields(QWidget* shown);
    void set_busy(bool busy);
    ReleaseRequest request() const;

    QString csv_path_;
    ReleaseService service_;
    CycleProfiles profiles_;
    bool busy_ = false;
    // What the file and the ledger said when the dialog opened; nothing until read.
    std::optional<CheckedCycleFile> checked_;
    LoadState state_;
    QLabel* check_label_;
    QLabel* state_label_;
    QComboBox* decision_;
    QComboBox* bi_;
    QLineEdit* by_;
    QPlainTextEdit* comment_;
    QLabel* override_note_;
    QLabel* error_label_;
    QDialogButtonBox* buttons_;
    QWidget* fields_;
    QScrollArea* scroll_;
};

}  // namespace orvidane

Q_DECLARE_METATYPE(orvidane::ReleaseWithSlip)
