#pragma once

#include "records/cycle_check.h"
#include "records/cycle_summary.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace orvidane {

class LedgerWriters;

// A cycle whose file has its final name, and what is still to be done with it.
struct FinishedCycle {
    QString csv_path;
    QString graphs_dir;
    CycleProfiles profiles;
    CycleSummary summary;
    // The sterilizer's name for its report.
    QString sterilizer;
    bool with_report = false;
    // Kept until the cycle's last row is entered (the claim on its data root).
    std::shared_ptr<void> hold;
    // Told on the finisher's thread once the report's row is entered or the report failed; only
    // for a cycle with a report.
    std::function<void(bool report_saved)> reported;
};

// What follows a cycle file's finalizing, off the GUI thread: the file's ledger row, its check and
// the check's row, the report and its row. One writer queue enters every row in the order the GUI
// thread asked for them (a cycle that ends while the last one's report is built enters its file
// before that report); reports are built one at a time on a worker of their own. Outcomes and
// failures are told on the finisher's thread.
class CycleFinisher : public QObject {
    Q_OBJECT

public:
    explicit CycleFinisher(std::shared_ptr<LedgerWriters> ledgers, QObject* parent = nullptr);
    // Waits for the work under way: its ledger rows are written whole.
    ~CycleFinisher() override;

    CycleFinisher(const CycleFinisher&) = delete;
    CycleFinisher& operator=(const CycleFinisher&) = delete;

    // Enters a finalized file in the ledger of its folder, nothing more (a cycle recovered at start).
    void enter(const QString& path);
    void finish(FinishedCycle cycle);
    // Something is still to be done or told.
    bool busy() const { return outstanding_ > 0; }
    // Does and tells everything now: for the program's end.
    void wait();

signals:
    void message(const QString& text);
    // A row has entered the ledger of a data root.
    void ledger_grown();
    // A row could not be entered, or a check not made; the text says which and why.
    void records_failed(const QString& text);
    void cycle_checked(const QString& csv_path, orvidane::CheckOutcome outcome, const QStringList& reasons);

private:
    // Runs `work` on the writer queue, then `told` with its outcome on this object's thread.
    template <typename Work, typename Told>
    void queue(QThreadPool& pool, Work work, Told told);
    // Enters `path` in the ledger of `cycles_dir`, tells a failure, then runs `then` either way.
    void enter_in(const QString& cycles_dir, const QString& path, const std::function<void()>& then);
    void tell_failure(const QString& text);

    std::shared_ptr<LedgerWriters> ledgers_;
    int outstanding_ = 0;
    // Declared last, so destroyed first: their destructors wait for the jobs in progress.
    QThreadPool reports_;
    QThreadPool writer_;
};

}  // namespace orvidane
