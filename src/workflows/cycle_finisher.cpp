/*
 * Does the work that follows a finished cycle file on two single-thread pools: one enters ledger
 * rows and checks the file, the other builds PDF reports. Everything passes through queue, which
 * runs a job on a pool thread and brings its outcome back by a queued call to the finisher's
 * thread, where signals are emitted. The outstanding_ counter changes on that thread alone and has
 * no lock, so enter, finish and wait must be called there. A report's row is queued only once its
 * PDF is built, behind the rows already asked for.
 */
#include "workflows/cycle_finisher.h"

#include "base/thread_name.h"
#include "report/graph_builder.h"
#include "workflows/ledger_writer.h"
#include "workflows/ledger_writers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <optional>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_finisher")

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// What a job gives back: nothing when it went well, else why not.
using Failure = std::optional<QString>;

// An exception must not escape a QThreadPool job, so it becomes a value that can travel to the
// finisher's thread. Only types derived from std::exception are caught.
template <typename Work>
Failure failure_of(Work&& work) {
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

}  // namespace

CycleFinisher::CycleFinisher(std::shared_ptr<LedgerWriters> ledgers, QObject* parent)
    : QObject(parent), ledgers_(std::move(ledgers)) {
    // Lets cycle_checked pass its outcome through queued connections, which look the type up by
    // this name.
    qRegisterMetaType<CheckOutcome>("orvidane::CheckOutcome");
    // One at a time each, in the order asked for.
    writer_.setMaxThreadCount(1);
    reports_.setMaxThreadCount(1);
}

// Waits for jobs but delivers no outcomes: calls still queued to this object are discarded with
// it. Since a report's row is requested from such a call, run wait() first when outcomes matter.
CycleFinisher::~CycleFinisher() {
    reports_.waitForDone();
    writer_.waitForDone();
}

template <typename Work, typename Told>
void CycleFinisher::queue(QThreadPool& pool, Work work, Told told) {
    ++outstanding_;
    const bool writing = &pool == &writer_;
    pool.start([this, work = std::move(work), told = std::move(told), writing]() mutable {
        set_current_thread_name(writing ? "LedgerWriter" : "ReportBuilder");
        auto outcome = work();
        QMetaObject::invokeMethod(
            this,
            [this, told = std::move(told), outcome = std::move(outcome)]() mutable {
                // Lowered before told runs, because told may queue a follow-up. For a lone report
                // the count goes 1, 0, then 1 again for its row, so wait() does not stop early.
                --outstanding_;
                told(outcome);
            },
            Qt::QueuedConnection);
    });
}

void CycleFinisher::tell_failure(const QString& text) {
    qCCritical(lc).noquote() << text;
    emit message(text);
    emit records_failed(text);
}

void CycleFinisher::enter(const QString& path) { enter_in(QFileInfo(path).absolutePath(), path, {}); }

void CycleFinisher::enter_in(const QString& cycles_dir, const QString& path,
                             const std::function<void()>& then) {
    // The job holds its own shared pointer, so the writer outlives the wait in the queue.
    std::shared_ptr<LedgerWriter> writer = ledgers_->for_cycles_dir(cycles_dir);
    queue(
        writer_, [writer, path] { return failure_of([&] { writer->enter_file(path); }); },
        [this, path, then](const Failure& failure) {
            if (failure) {
                tell_failure(QStringLiteral("Ledger could not record %1: %2").arg(file_name(path), *failure));
            } else {
                emit ledger_grown();
            }
            if (then) {
                then();
            }
        });
}

void CycleFinisher::finish(FinishedCycle finished) {
    const auto cycle = std::make_shared<FinishedCycle>(std::move(finished));
    const QString csv_path = cycle->csv_path;
    enter(csv_path);

    // Checked on the writer queue, after its file's row: it reads the file, and its row follows.
    struct CheckRun {
        CycleCheck check;
        Failure failure;
    };
    std::shared_ptr<LedgerWriter> writer = ledgers_->for_cycles_dir(QFileInfo(csv_path).absolutePath());
    queue(
        writer_,
        [writer, csv_path, profiles = cycle->profiles] {
            CheckRun run;
            // Check and row share one guard: if the check throws, no row is entered and the
            // callback reports the failure instead of emitting cycle_checked.
            run.failure = failure_of([&] {
                const CheckedCycleFile checked = check_cycle_file(csv_path, profiles);
                writer->enter_decision(LedgerKind::CHECK, checked.id, checked.check.to_json());
                run.check = checked.check;
            });
            return run;
        },
        [this, csv_path](const CheckRun& run) {
            if (run.failure) {
                tell_failure(QStringLiteral("Cycle check of %1 not recorded: %2")
                                 .arg(file_name(csv_path), *run.failure));
                return;
            }
            qCInfo(lc).noquote()
                << QStringLiteral("Cycle check of %1: %2").arg(file_name(csv_path), run.check.summary());
            emit ledger_grown();
            emit cycle_checked(csv_path, run.check.outcome, run.check.reasons);
        });

    if (!cycle->with_report) {
        return;
    }
    struct BuiltReport {
        QString pdf;
        Failure failure;
    };
    queue(
        reports_,
        [cycle] {
            BuiltReport built;
            built.failure = failure_of([&] {
                // The check as the writer queue makes it, read here too: the report is built beside
                // it and names its outcome.
                ReportContext context;
                context.sterilizer = cycle->sterilizer;
                // Checks the file independently of the writer queue, so the report need not wait
                // for it. If this throws, no PDF is built and the report counts as failed.
                context.check = check_cycle_file(cycle->csv_path, cycle->profiles).check;
                built.pdf = build_cycle_pdf(cycle->csv_path, cycle->graphs_dir, cycle->summary, context);
            });
            return built;
        },
        [this, cycle](const BuiltReport& built) {
            if (built.failure) {
                qCCritical(lc).noquote() << QStringLiteral("PDF generation failed\n%1").arg(*built.failure);
                emit message(QStringLiteral("PDF generation failed: %1").arg(*built.failure));
                if (cycle->reported) {
                    cycle->reported(false);
                }
                return;
            }
            // Entered from here, the GUI thread's turn: its place among the rows follows the order in
            // which the cycles' ends were seen, not the report's timing.
            const QString pdf = built.pdf;
            // The continuation runs even if the row could not be entered, since the PDF is built
            // by then; the failed row is told through records_failed.
            enter_in(QFileInfo(cycle->csv_path).absolutePath(), pdf, [this, pdf, cycle] {
                const QString saved = QStringLiteral("Cycle report PDF saved: %1").arg(file_name(pdf));
                qCInfo(lc).noquote() << saved;
                emit message(saved);
                if (cycle->reported) {
                    cycle->reported(true);
                }
            });
        });
}

void CycleFinisher::wait() {
    // This blocks the thread that would deliver outcomes, so they are delivered by hand after each
    // pool drains. Reports go first because their callbacks queue writer jobs: three jobs of one
    // cycle become four with the report's row, and the second half of the pass collects it. The
    // loop repeats if a callback queued still more.
    while (outstanding_ > 0) {
        reports_.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        writer_.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

}  // namespace orvidane
