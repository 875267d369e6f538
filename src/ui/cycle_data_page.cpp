/*
 * Lists the saved cycles of a data root in a searchable table, from which their files are opened,
 * checked against the ledger, sealed and released. Two workers feed it: a CycleScanner on a
 * lasting thread, whose queued signals carry a generation number and are dropped once a newer
 * refresh has begun, and a RecordJob that gets a thread of its own for one check or sealing.
 * Widgets and models are used on the page's thread. set_ledgers must come before the first check
 * or release, and set_paths before there is anything to list.
 */
#include "ui/cycle_data_page.h"

#include "ui/cycle_filter_proxy.h"
#include "ui/cycle_scanner.h"
#include "ui/cycle_table_model.h"
#include "ui/release_dialog.h"
#include "ui/verdict_colours.h"
#include "workflows/record_sealing.h"

#include <QColor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>

namespace orvidane {

// A check, or a sealing followed by a check, on its own thread. The page reads the progress while
// it runs and the outcome once the thread has ended.
struct RecordJob {
    QString cycles_dir;
    QString graphs_dir;
    std::shared_ptr<LedgerWriter> ledger;  // for a sealing
    bool seal = false;
    // Both threads use the atomics while the job runs: the worker reports its progress and the
    // page sets stop. The plain results after them have no lock, so the page reads them after
    // waiting for the thread.
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> sealing{false};
    std::atomic<bool> stop{false};
    VerifyReport report;
    QList<LedgerRow> sealed;
    std::optional<QString> seal_error;

    void run() {
        // Passes the byte counts to the page and its wish to stop to the worker: the returned
        // value turns false once stop is set.
        const auto progress = [this](qint64 done_bytes, qint64 total_bytes) {
            done = done_bytes;
            total = total_bytes;
            return !stop;
        };
        // Sealing goes first so that the check after it covers the rows just entered. If sealing
        // fails, its text is kept and the check still runs; a stop skips the check.
        if (seal) {
            sealing = true;
            try {
                sealed = seal_records(*ledger, graphs_dir, progress);
            } catch (const std::exception& error) {
                seal_error = QString::fromUtf8(error.what());
            }
            sealing = false;
            // Back to zero, so that show_progress turns to the busy bar until the check reports
            // its own sizes, instead of keeping the sealing's last position.
            done = 0;
            total = 0;
        }
        if (!stop) {
            report = verify_records(cycles_dir, graphs_dir, progress);
        }
    }
};

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_data_page")

// Lines of a listing merged per turn of the event loop: a few milliseconds' work.
constexpr size_t LISTING_STEP = 4000;

// The path made absolute with links resolved; a path that no longer exists stays merely absolute.
QString resolved_path(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

void open_dir(const QString& path) {
    const QString dir = resolved_path(path);
    QDir().mkpath(dir);
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}

// Exit code 0 gets the fine colour, 3 the note colour and every other value the bad one, such as
// the 1 that on_job_finished passes for a failed sealing.
QString check_label_style(int exit_code) {
    const QColor colour = exit_code == 0 ? FINE_COLOUR : exit_code == 3 ? NOTE_COLOUR : BAD_COLOUR;
    return QStringLiteral("color: %1;").arg(colour.name());
}

}  // namespace

// Builds the widgets first and the wiring after them, because the connections need what was made
// before. sync_buttons comes last and gives buttons, tooltip and count their first state.
CycleDataPage::CycleDataPage(QWidget* parent)
    : QWidget(parent),
      scan_thread_(std::make_unique<QThread>()),
      scanner_(new CycleScanner()),
      progress_timer_(new QTimer(this)),
      path_label_(new QLabel(this)),
      btn_cycles_(new QPushButton(QStringLiteral("Open cycles folder"), this)),
      btn_graphs_(new QPushButton(QStringLiteral("Open graphs folder"), this)),
      btn_refresh_(new QPushButton(QStringLiteral("Refresh list"), this)),
      btn_verify_(new QPushButton(QStringLiteral("&Verify records"), this)),
      btn_seal_(new QPushButton(QStringLiteral("Seal existing files"), this)),
      btn_open_report_(new QPushButton(QStringLiteral("Open report"), this)),
      btn_open_csv_(new QPushButton(QStringLiteral("Open CSV"), this)),
      btn_release_(new QPushButton(QStringLiteral("&Release…"), this)),
      progress_(new QProgressBar(this)),
      check_label_(new QLabel(this)),
      search_(new QLineEdit(this)),
      count_label_(new QLabel(this)),
      model_(new CycleTableModel(this)),
      proxy_(new CycleFilterProxy(this)),
      view_(new QTableView(this)) {
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Open saved cycle logs (CSV) and generated reports (PDF). "
                                            "Folders follow Settings → Data root."),
                             this);
    intro->setObjectName(QStringLiteral("intro_label"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    path_label_->setObjectName(QStringLiteral("path_label"));
    path_label_->setWordWrap(true);
    path_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path_label_);

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btn_cycles_);
    buttons->addWidget(btn_graphs_);
    buttons->addWidget(btn_refresh_);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* checks = new QHBoxLayout();
    checks->addWidget(btn_verify_);
    checks->addWidget(btn_seal_);
    progress_->setRange(0, 1000);
    progress_->setVisible(false);
    checks->addWidget(progress_, 1);
    checks->addStretch();
    layout->addLayout(checks);

    check_label_->setObjectName(QStringLiteral("check_label"));
    check_label_->setWordWrap(true);
    check_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(check_label_);

    auto* find = new QHBoxLayout();
    // Alt+S is the window's Settings.
    auto* search_label = new QLabel(QStringLiteral("Searc&h:"), this);
    search_label->setBuddy(search_);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("cycle, number, customer, department, result, date…"));
    search_->setClearButtonEnabled(true);
    count_label_->setObjectName(QStringLiteral("count_label"));
    find->addWidget(search_label);
    find->addWidget(search_, 1);
    find->addWidget(count_label_);
    find->addWidget(btn_open_report_);
    find->addWidget(btn_open_csv_);
    btn_release_->setObjectName(QStringLiteral("release_button"));
    find->addWidget(btn_release_);
    layout->addLayout(find);

    proxy_->setSourceModel(model_);
    view_->setModel(proxy_);
    view_->setSortingEnabled(true);
    view_->sortByColumn(int(CycleColumn::started), Qt::DescendingOrder);
    view_->setAlternatingRowColors(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->verticalHeader()->setVisible(false);
    // Fixed row heights and interactive column widths: nothing measures thousands of rows.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view_->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics metrics = view_->fontMetrics();
    const auto width_of = [&metrics](const char* sample) {
        return metrics.horizontalAdvance(QString::fromUtf8(sample)) + 2 * metrics.averageCharWidth();
    };
    view_->setColumnWidth(int(CycleColumn::started), width_of("2026-12-31 23:59:59"));
    view_->setColumnWidth(int(CycleColumn::cycle_name), width_of("Warm cycle 55°C"));
    view_->setColumnWidth(int(CycleColumn::cycle_number), width_of("No. 00000"));
    view_->setColumnWidth(int(CycleColumn::customer), width_of("Customer name"));
    view_->setColumnWidth(int(CycleColumn::department), width_of("Department"));
    view_->setColumnWidth(int(CycleColumn::result), width_of("incomplete"));
    view_->setColumnWidth(int(CycleColumn::check), width_of("NO PROFILE"));
    view_->setColumnWidth(int(CycleColumn::release), width_of("released (override), BI pending"));
    view_->setColumnWidth(int(CycleColumn::duration), width_of("Duration"));
    view_->setColumnWidth(int(CycleColumn::report), width_of("Report"));
    view_->setColumnWidth(int(CycleColumn::record_status), width_of("CSV changed, PDF intact"));
    view_->setColumnWidth(int(CycleColumn::archived), width_of("not in ledger"));
    layout->addWidget(view_, 1);

    // An object with a parent cannot be moved to another thread, so the scanner has none; the
    // deleteLater connected below frees it when its thread finishes.
    scanner_->moveToThread(scan_thread_.get());
    connect(scan_thread_.get(), &QThread::finished, scanner_, &QObject::deleteLater);
    connect(scanner_, &CycleScanner::listed, this, &CycleDataPage::on_listed, Qt::QueuedConnection);
    connect(scanner_, &CycleScanner::read, this, &CycleDataPage::on_read, Qt::QueuedConnection);
    connect(scanner_, &CycleScanner::finished, this, &CycleDataPage::on_scan_finished, Qt::QueuedConnection);
    scan_thread_->setObjectName(QStringLiteral("CycleScan"));
    scan_thread_->start();

    progress_timer_->setInterval(100);
    connect(progress_timer_, &QTimer::timeout, this, &CycleDataPage::show_progress);
    connect(btn_cycles_, &QPushButton::clicked, this, &CycleDataPage::on_open_cycles);
    connect(btn_graphs_, &QPushButton::clicked, this, &CycleDataPage::on_open_graphs);
    connect(btn_refresh_, &QPushButton::clicked, this, &CycleDataPage::refresh_table);
    connect(btn_verify_, &QPushButton::clicked, this, &CycleDataPage::verify_records);
    connect(btn_seal_, &QPushButton::clicked, this, &CycleDataPage::seal_existing_files);
    connect(btn_open_report_, &QPushButton::clicked, this, [this] { open_selected(OpenWhat::report); });
    connect(btn_open_csv_, &QPushButton::clicked, this, [this] { open_selected(OpenWhat::csv); });
    connect(btn_release_, &QPushButton::clicked, this, &CycleDataPage::release_selected);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &CycleDataPage::show_row_menu);
    // Connected before sync_buttons on the same signal: slots run in the order of connection, so
    // the count is taken after the filter has changed.
    connect(search_, &QLineEdit::textChanged, proxy_, &CycleFilterProxy::set_search);
    connect(search_, &QLineEdit::textChanged, this, &CycleDataPage::sync_buttons);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &CycleDataPage::sync_buttons);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &CycleDataPage::sync_buttons);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &CycleDataPage::sync_buttons);
    // The view gets a new selection model with each setModel, so this connection has to come after
    // that call.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CycleDataPage::sync_buttons);
    // Enter, or a double-click (activation as the platform defines it).
    connect(view_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { open_row(index, OpenWhat::report_or_csv); });
    sync_buttons();
}

// Both threads have to end before the members they work with go away. The highest generation
// number supersedes whatever scan is running, quit takes effect once the scanner is back in its
// event loop, and wait blocks until the thread has ended.
CycleDataPage::~CycleDataPage() {
    stop_job();
    scanner_->supersede(~quint64(0));
    scan_thread_->quit();
    scan_thread_->wait();
}

void CycleDataPage::set_ledgers(std::shared_ptr<LedgerWriters> ledgers) { ledgers_ = std::move(ledgers); }

void CycleDataPage::set_paths(const QString& cycles_dir, const QString& graphs_dir) {
    // The same folders again (each visit of the tab) leave the list as it is: showing it refreshes it.
    if (cycles_dir == cycles_dir_ && graphs_dir == graphs_dir_) {
        return;
    }
    // The running job ends before anything is cleared, so that its report on the old folders
    // cannot mark the new list. The label is cleared separately because stop_job leaves it alone
    // when no job runs.
    stop_job();
    report_.reset();
    check_label_->clear();
    model_->clear();
    cycles_dir_ = cycles_dir;
    graphs_dir_ = graphs_dir;
    path_label_->setText(QStringLiteral("Cycles: %1\nGraphs / PDF: %2").arg(cycles_dir, graphs_dir));
    refresh_table();
    sync_buttons();
}

// Withdrawing the permission does not stop a sealing under way; it disables the button and makes
// start_job refuse the next one.
void CycleDataPage::set_sealing_allowed(bool allowed) {
    sealing_allowed_ = allowed;
    sync_buttons();
}

void CycleDataPage::refresh_table() {
    if (cycles_dir_.isEmpty()) {
        return;
    }
    // Counted up first, so that signals of an earlier scan still in the queue no longer match and
    // are dropped by the slots that receive them.
    const quint64 generation = ++generation_;
    scanning_ = true;
    // A listing still being merged belongs to the scan this one replaces.
    listing_.reset();
    finish_pending_ = false;
    scanner_->supersede(generation);
    // The lambda runs on the scanner's thread when that gets to it, so it takes copies of the
    // folders: the page's members may have changed by then.
    QMetaObject::invokeMethod(
        scanner_,
        [scanner = scanner_, cycles = cycles_dir_, graphs = graphs_dir_, generation] {
            scanner->scan(cycles, graphs, generation);
        },
        Qt::QueuedConnection);
    sync_buttons();
}

bool CycleDataPage::scanning() const { return scanning_; }

// Switching on starts from 0, so no row counts as archived until show_archive_state brings a
// number. Calling it again while active goes back to 0 too.
void CycleDataPage::set_archive_active(bool active) {
    model_->set_archived_seq(active ? std::optional<qint64>(0) : std::nullopt);
}

void CycleDataPage::show_archive_state(const ArchiveLinkState& state) {
    // A state still queued from a link just switched off.
    if (model_->shows_archive()) {
        model_->set_archived_seq(state.archived_seq);
    }
}

void CycleDataPage::on_listed(quint64 generation, const CycleListing& rows) {
    if (generation != generation_) {
        return;
    }
    model_->begin_listing();
    // Kept in the page because merging goes on in later turns of the event loop, after this slot
    // has returned.
    listing_ = rows;
    listing_at_ = 0;
    merge_listing_step(generation);
}

void CycleDataPage::merge_listing_step(quint64 generation) {
    // A refresh may have begun since this step was queued. It changes the generation and drops the
    // listing, so a step of the old scan ends here.
    if (generation != generation_ || !listing_) {
        return;
    }
    // With 10000 rows the steps run from 0 to 4000, 4000 to 8000 and 8000 to 10000. An empty
    // listing takes one step without rows and still reaches end_listing.
    const size_t end = std::min(listing_->size(), listing_at_ + LISTING_STEP);
    model_->merge_listing_part(*listing_, listing_at_, end);
    listing_at_ = end;
    if (listing_at_ < listing_->size()) {
        QMetaObject::invokeMethod(
            this, [this, generation] { merge_listing_step(generation); }, Qt::QueuedConnection);
        return;
    }
    model_->end_listing();
    // Dropped before on_scan_finished is called, which would otherwise find a listing, set
    // finish_pending_ again and leave the page scanning.
    listing_.reset();
    if (finish_pending_) {
        finish_pending_ = false;
        on_scan_finished(generation);
    }
}

// Unlike the end of the scan, rows that were read are merged at once, even between two steps of
// the listing.
void CycleDataPage::on_read(quint64 generation, const std::vector<CycleRow>& rows) {
    if (generation == generation_) {
        model_->merge_rows(rows, false);
    }
}

// The scan may finish while its listing is still being merged. merge_listing_step then calls this
// again after the last step, so scan_finished is not emitted before the whole listing is in the
// model.
void CycleDataPage::on_scan_finished(quint64 generation) {
    if (generation != generation_) {
        return;
    }
    if (listing_) {
        finish_pending_ = true;  // shown once the listing is merged
        return;
    }
    scanning_ = false;
    sync_buttons();
    emit scan_finished();
}

void CycleDataPage::open_selected(OpenWhat what) { open_row(view_->currentIndex(), what); }

// Without the file or without an application to show it, a message names the file; a report asked
// for where there is none is said so, not replaced by the cycle file.
void CycleDataPage::open_row(const QModelIndex& index, OpenWhat what) {
    if (!index.isValid()) {
        return;
    }
    // The view's index counts sorted and filtered rows, so it has to go through the proxy to find
    // the model's row.
    const CycleRow& row = model_->row(proxy_->mapToSource(index).row());
    // A row without a cycle file goes to its report. Otherwise csv takes the cycle file, report
    // takes the report even where there is none, which leads to the message below, and
    // report_or_csv takes the report if there is one, else the cycle file.
    const bool report =
        row.csv_path.isEmpty() || (what != OpenWhat::csv && (row.has_report || what == OpenWhat::report));
    if (report && !row.has_report) {
        auto* box = new QMessageBox(
            QMessageBox::Information, QStringLiteral("No report"),
            QStringLiteral("%1 has no report: reports are made for cycles that ended normally. Open CSV "
                           "shows its record.")
                .arg(QFileInfo(row.csv_path).fileName()),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("no_report"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    const QString file = resolved_path(report ? row.pdf_path : row.csv_path);
    QString problem;
    // Tested before openUrl, so that a missing file is told apart from a missing application.
    if (!QFileInfo(file).isFile()) {
        problem = QStringLiteral("The file is missing.");
    } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        problem = QStringLiteral("No application to open it was found.");
    } else {
        return;
    }
    qCWarning(lc).noquote() << QStringLiteral("Cannot open %1: %2").arg(file, problem);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Cannot open file"),
                                QStringLiteral("%1 could not be opened.\n\n%2").arg(file, problem),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("open_failed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CycleDataPage::verify_records() { start_job(false); }

void CycleDataPage::seal_existing_files() {
    // The number in the question comes from the last check, so there is nothing to ask before one
    // has finished or while another runs.
    if (!report_ || checking()) {
        return;
    }
    const int count = report_->count(RecordStatus::NOT_IN_LEDGER);
    // Asked without a nested event loop, so that nothing runs underneath the question.
    auto* question = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Seal existing files"),
        QStringLiteral("Enter %1 file(s) that are not in the ledger, as they are now?\n\n"
                       "They are marked as sealed late: from now on any change to them shows, but the "
                       "ledger cannot tell what happened to them before.")
            .arg(count),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    // Sealing writes to the ledger, so pressing Enter at the question must not start it.
    question->setDefaultButton(QMessageBox::Cancel);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // start_job tests its conditions again, since a check may have begun or the permission may
    // have been withdrawn while the question stood open.
    connect(question, &QMessageBox::finished, this, [this, question] {
        if (question->standardButton(question->clickedButton()) == QMessageBox::Yes) {
            start_job(true);
        }
    });
    question->open();
}

// The thread object marks a job under way: start_job sets it, and on_job_finished and stop_job
// reset it, even if the thread's function has already returned.
bool CycleDataPage::checking() const { return job_thread_ != nullptr; }

void CycleDataPage::start_job(bool seal) {
    if (checking() || cycles_dir_.isEmpty() || (seal && !sealing_allowed_)) {
        return;
    }
    // Shared by the page, the thread's function and the finished handler, so it lives until the
    // last of them lets go.
    job_ = std::make_shared<RecordJob>();
    job_->cycles_dir = cycles_dir_;
    job_->graphs_dir = graphs_dir_;
    job_->ledger = ledgers_->for_cycles_dir(cycles_dir_);
    job_->seal = seal;
    // Set before the thread starts, so that the first show_progress below already names the
    // sealing.
    job_->sealing = seal;
    job_thread_.reset(QThread::create([job = job_] { job->run(); }));
    job_thread_->setObjectName(QStringLiteral("RecordCheck"));
    // A job stopped meanwhile may still have its end queued: only the current one is shown.
    connect(job_thread_.get(), &QThread::finished, this, [this, job = job_] {
        if (job == job_) {
            on_job_finished();
        }
    });
    check_label_->setStyleSheet(QString());
    show_progress();
    progress_->setVisible(true);
    progress_timer_->start();
    sync_buttons();
    job_thread_->start();
}

// Uses job_ without testing it, so the timer may tick only while a job is set: start_job creates
// the job first, and both ways of ending one stop the timer before returning to the event loop.
void CycleDataPage::show_progress() {
    // Read once: the worker sets total back to 0 between sealing and checking, and a second read
    // for the division could meet that zero.
    const qint64 total = job_->total;
    if (total > 0) {
        progress_->setRange(0, 1000);
        // Scaled to thousandths because the bar takes an int, which byte counts can exceed:
        // 1500000 of 6000000 bytes gives 250.
        progress_->setValue(int(job_->done * 1000 / total));
    } else {
        progress_->setRange(0, 0);  // sizes not known yet: a busy bar
    }
    check_label_->setText(job_->sealing ? QStringLiteral("Sealing existing files…")
                                        : QStringLiteral("Checking records against the ledger…"));
}

void CycleDataPage::on_job_finished() {
    // The finished signal comes while the thread is still winding down, and a QThread must not be
    // destroyed before it has ended. After the wait the job's plain results can be read.
    job_thread_->wait();
    job_thread_.reset();
    progress_timer_->stop();
    progress_->setVisible(false);
    // Moving leaves job_ empty, so the page counts as idle while the local pointer keeps the
    // results to the end of the method.
    const std::shared_ptr<RecordJob> job = std::move(job_);
    report_ = job->report;

    QStringList lines;
    if (job->seal) {
        lines << (job->seal_error ? QStringLiteral("Sealing stopped after %1 file(s): %2")
                                        .arg(job->sealed.size())
                                        .arg(*job->seal_error)
                                  : QStringLiteral("Files sealed: %1.").arg(job->sealed.size()));
    }
    lines << QStringLiteral("Checked at %1: %2")
                 .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), report_->summary())
          << report_->findings();
    check_label_->setText(lines.join(QLatin1Char('\n')));
    // A failed sealing gets the bad colour even when the check after it found nothing wrong.
    check_label_->setStyleSheet(check_label_style(job->seal_error ? 1 : report_->exit_code()));
    model_->set_report(report_, graphs_dir_);
    sync_buttons();
    if (!job->sealed.isEmpty()) {
        emit ledger_grown();
    }
    emit records_checked();
}

// Stops the job under way and forgets it: what it found belongs to folders no longer shown.
void CycleDataPage::stop_job() {
    if (!job_thread_) {
        return;
    }
    // The worker sees the flag at its next progress call or between sealing and checking; the
    // page's thread blocks here until the worker has ended.
    job_->stop = true;
    job_thread_->wait();
    job_thread_.reset();
    // With job_ empty, a finished handler still queued for this job no longer matches and does
    // nothing.
    job_.reset();
    progress_timer_->stop();
    progress_->setVisible(false);
    check_label_->clear();
}

// Works everything out from the present state instead of following single changes, so it can be
// called after any of them. With a search text the count reads, for example, "12 of 340 cycles".
void CycleDataPage::sync_buttons() {
    const bool idle = !checking();
    const bool current = view_->currentIndex().isValid();
    btn_open_report_->setEnabled(current);
    btn_open_csv_->setEnabled(current);
    btn_release_->setEnabled(!selected_cycle_file().isEmpty());
    count_label_->setText(
        search_->text().isEmpty()
            ? QStringLiteral("%1 cycles").arg(model_->rowCount())
            : QStringLiteral("%1 of %2 cycles").arg(proxy_->rowCount()).arg(model_->rowCount()));
    btn_verify_->setEnabled(idle && !cycles_dir_.isEmpty());
    // Needs a report on the folders now shown that counts files outside the ledger. set_paths
    // drops the report, so new folders have to be checked first.
    btn_seal_->setEnabled(idle && sealing_allowed_ && report_ &&
                          report_->count(RecordStatus::NOT_IN_LEDGER) > 0);
    btn_seal_->setToolTip(
        sealing_allowed_
            ? QStringLiteral("Enter the files that are not in the ledger, marked as sealed late.")
            : QStringLiteral("Only the monitor recording in this data root may write its ledger."));
}

void CycleDataPage::set_cycle_profiles(const CycleProfiles& profiles) { profiles_ = profiles; }

// Gives the cycle file that a release would be for. An empty string means there is none: it
// disables the button and the menu entry and ends release_selected.
QString CycleDataPage::selected_cycle_file() const {
    const QModelIndex index = view_->currentIndex();
    if (!index.isValid()) {
        return QString();
    }
    const CycleRow& row = model_->row(proxy_->mapToSource(index).row());
    // A line that only the record check knows stands for a file that is gone.
    return row.from_check ? QString() : row.csv_path;
}

void CycleDataPage::show_row_menu(const QPoint& at) {
    const QModelIndex index = view_->indexAt(at);
    if (!index.isValid()) {
        return;
    }
    // The menu's actions work on the current row, so the row under the pointer is made current
    // first; whether Release is enabled depends on it too.
    view_->setCurrentIndex(index);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Open report"), this, [this] { open_selected(OpenWhat::report); });
    menu->addAction(QStringLiteral("Open CSV"), this, [this] { open_selected(OpenWhat::csv); });
    menu->addSeparator();
    QAction* release = menu->addAction(QStringLiteral("Release…"), this, &CycleDataPage::release_selected);
    release->setEnabled(!selected_cycle_file().isEmpty());
    menu->popup(view_->viewport()->mapToGlobal(at));
}

void CycleDataPage::release_selected() {
    const QString csv_path = selected_cycle_file();
    if (csv_path.isEmpty()) {
        return;
    }
    // Opened without a nested event loop, like every dialog of the window.
    auto* dialog = new ReleaseDialog(
        csv_path, ReleaseService(ledgers_->for_cycles_dir(QFileInfo(csv_path).absolutePath()), graphs_dir_),
        profiles_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The handler keeps its own copy of the path, since the selection may have moved by the time
    // the release is recorded.
    connect(dialog, &ReleaseDialog::recorded, this,
            [this, csv_path](const ReleaseWithSlip& release) { on_released(csv_path, release); });
    dialog->open();
}

// Puts the new release state into the table without another scan. The decision already has its
// ledger row here, so a slip that could not be written is mentioned beside it and not reported as
// a failed release.
void CycleDataPage::on_released(const QString& csv_path, const ReleaseWithSlip& release) {
    LoadRecord load;
    load.check = release.recorded.checked.check;
    load.state = release.recorded.state;
    model_->set_load(csv_path, load);
    const QString decided = QStringLiteral("%1: load %2 (ledger row %3).")
                                .arg(release.recorded.checked.id.file, release.recorded.state.text())
                                .arg(release.recorded.entry.seq);
    // Removes the colour left by the last check, which would otherwise apply to this message.
    check_label_->setStyleSheet(QString());
    check_label_->setText(
        release.slip_path.isEmpty()
            ? QStringLiteral("%1 The release slip could not be written: %2").arg(decided, release.slip_error)
            : QStringLiteral("%1 Release slip: %2")
                  .arg(decided, QDir::toNativeSeparators(release.slip_path)));
}

// Cycles saved while the page was hidden appear through this refresh. Before set_paths has given a
// folder, refresh_table returns at once.
void CycleDataPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh_table();
}

void CycleDataPage::on_open_cycles() { open_dir(cycles_dir_); }

void CycleDataPage::on_open_graphs() { open_dir(graphs_dir_); }

}  // namespace orvidane
