#include "ui/cycle_data_page.h"

#include "report/graph_builder.h"

#include <QColor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace orvidane {

// A check, or a sealing followed by a check, on its own thread. The page reads the progress while
// it runs and the outcome once the thread has ended.
struct RecordJob {
    QString cycles_dir;
    QString graphs_dir;
    bool seal = false;
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> sealing{false};
    std::atomic<bool> stop{false};
    VerifyReport report;
    QList<LedgerRow> sealed;
    std::optional<QString> seal_error;

    void run() {
        const auto progress = [this](qint64 done_bytes, qint64 total_bytes) {
            done = done_bytes;
            total = total_bytes;
            return !stop;
        };
        if (seal) {
            sealing = true;
            try {
                sealed = seal_records(cycles_dir, graphs_dir, progress);
            } catch (const std::exception& error) {
                seal_error = QString::fromUtf8(error.what());
            }
            sealing = false;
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

enum Column { COLUMN_CYCLE, COLUMN_CSV, COLUMN_PDF, COLUMN_STATUS, COLUMN_COUNT };

// One line of the table: a cycle file and the report of the same name. A record the last check
// found missing keeps its line, named by the missing file.
struct Row {
    QString name;
    QString csv_path;  // empty for a missing report whose cycle file is not listed
    QString pdf_path;  // where its report is or would be
};

// The path made absolute with links resolved; a path that no longer exists stays merely absolute.
QString resolved_path(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

void open_local(const QString& path) {
    const QString file = resolved_path(path);
    if (!QFileInfo(file).isFile()) {
        qCWarning(lc).noquote() << QStringLiteral("Cannot open (missing): %1").arg(file);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void open_dir(const QString& path) {
    const QString dir = resolved_path(path);
    QDir().mkpath(dir);
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}

// Finished cycle files, newest first (equal times keep the later name first), then the records the
// check found missing, in ledger order.
std::vector<Row> list_rows(const QString& cycles_dir, const QString& graphs_dir,
                           const std::optional<VerifyReport>& report) {
    QFileInfoList files = QDir(cycles_dir).entryInfoList({QStringLiteral("*.csv")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        return ta != tb ? ta > tb : a.fileName() > b.fileName();
    });
    std::vector<Row> rows;
    QSet<QString> listed;
    const auto add = [&](const QString& name, const QString& csv_path, const QString& pdf_path) {
        rows.push_back(Row{name, csv_path, pdf_path});
        listed << csv_path << pdf_path;
    };
    for (const QFileInfo& file : qAsConst(files)) {
        if (!is_finished_cycle_file(file.fileName())) {
            continue;
        }
        add(file.fileName(), file.filePath(), cycle_report_path(graphs_dir, file.fileName()));
    }
    if (report) {
        for (const RecordCheck& check : report->records) {
            if (check.status != RecordStatus::MISSING || listed.contains(check.path)) {
                continue;
            }
            if (check.kind == LedgerKind::CYCLE_FILE) {
                add(check.file, check.path, cycle_report_path(graphs_dir, check.file));
            } else {
                add(check.file, QString(), check.path);
            }
        }
    }
    return rows;
}

// Worst first: what must be looked into before what merely is not yet sealed.
int severity(RecordStatus status) {
    switch (status) {
        case RecordStatus::CHANGED:
        case RecordStatus::MISSING:
            return 2;
        case RecordStatus::NOT_IN_LEDGER:
            return 1;
        case RecordStatus::INTACT:
            break;
    }
    return 0;
}

const QColor SEVERITY_COLOURS[] = {QColor(0x1b, 0x5e, 0x20), QColor(0x8a, 0x5a, 0x00),
                                   QColor(0xb0, 0x00, 0x20)};

// The status cell of a line from the checks of its cycle file and its report (either may be absent:
// no report, or a file newer than the check). Both alike read as one word.
QTableWidgetItem* status_item(const RecordCheck* csv, const RecordCheck* pdf) {
    auto* item = new QTableWidgetItem();
    const RecordCheck* checks[] = {csv, pdf};
    QStringList parts;
    QStringList tips;
    int worst = -1;
    for (const RecordCheck* check : checks) {
        if (check == nullptr) {
            continue;
        }
        const QString status = record_status_text(check->status);
        parts << QStringLiteral("%1 %2").arg(ledger_kind_text(check->kind).toUpper(), status);
        tips << QStringLiteral("%1: %2%3")
                    .arg(check->file, status,
                         check->sealed_late ? QStringLiteral(" (sealed late)") : QString());
        worst = std::max(worst, severity(check->status));
    }
    if (worst < 0) {
        return item;
    }
    const bool alike = csv == nullptr || pdf == nullptr || csv->status == pdf->status;
    item->setText(alike && csv != nullptr ? record_status_text(csv->status)
                                          : parts.join(QStringLiteral(", ")));
    item->setToolTip(tips.join(QLatin1Char('\n')));
    item->setForeground(SEVERITY_COLOURS[worst]);
    if (worst == 2) {
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
    }
    return item;
}

QString check_label_style(int exit_code) {
    const QColor colour = SEVERITY_COLOURS[exit_code == 0 ? 0 : exit_code == 3 ? 1 : 2];
    return QStringLiteral("color: %1;").arg(colour.name());
}

}  // namespace

CycleDataPage::CycleDataPage(QWidget* parent)
    : QWidget(parent),
      progress_timer_(new QTimer(this)),
      path_label_(new QLabel(this)),
      btn_cycles_(new QPushButton(QStringLiteral("Open cycles folder"), this)),
      btn_graphs_(new QPushButton(QStringLiteral("Open graphs folder"), this)),
      btn_refresh_(new QPushButton(QStringLiteral("Refresh list"), this)),
      btn_verify_(new QPushButton(QStringLiteral("&Verify records"), this)),
      btn_seal_(new QPushButton(QStringLiteral("Seal existing files"), this)),
      progress_(new QProgressBar(this)),
      check_label_(new QLabel(this)),
      table_(new QTableWidget(0, COLUMN_COUNT, this)) {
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

    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Cycle"), QStringLiteral("CSV"), QStringLiteral("PDF"), QStringLiteral("Status")});
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_CYCLE, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_CSV, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_PDF, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(COLUMN_STATUS, QHeaderView::ResizeToContents);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table_, 1);

    progress_timer_->setInterval(100);
    connect(progress_timer_, &QTimer::timeout, this, &CycleDataPage::show_progress);
    connect(btn_cycles_, &QPushButton::clicked, this, &CycleDataPage::on_open_cycles);
    connect(btn_graphs_, &QPushButton::clicked, this, &CycleDataPage::on_open_graphs);
    connect(btn_refresh_, &QPushButton::clicked, this, &CycleDataPage::refresh_table);
    connect(btn_verify_, &QPushButton::clicked, this, &CycleDataPage::verify_records);
    connect(btn_seal_, &QPushButton::clicked, this, &CycleDataPage::seal_existing_files);
    sync_buttons();
}

CycleDataPage::~CycleDataPage() { stop_job(); }

void CycleDataPage::set_paths(const QString& cycles_dir, const QString& graphs_dir) {
    if (cycles_dir != cycles_dir_ || graphs_dir != graphs_dir_) {
        stop_job();
        report_.reset();
        check_label_->clear();
    }
    cycles_dir_ = cycles_dir;
    graphs_dir_ = graphs_dir;
    path_label_->setText(QStringLiteral("Cycles: %1\nGraphs / PDF: %2").arg(cycles_dir, graphs_dir));
    refresh_table();
    sync_buttons();
}

void CycleDataPage::set_sealing_allowed(bool allowed) {
    sealing_allowed_ = allowed;
    sync_buttons();
}

void CycleDataPage::refresh_table() {
    table_->setRowCount(0);
    if (!QFileInfo(cycles_dir_).isDir()) {
        return;
    }
    QHash<QString, const RecordCheck*> checks;
    if (report_) {
        for (const RecordCheck& check : report_->records) {
            checks.insert(check.path, &check);
        }
    }
    const std::vector<Row> rows = list_rows(cycles_dir_, graphs_dir_, report_);
    table_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const Row& row = rows[size_t(r)];
        table_->setItem(r, COLUMN_CYCLE, new QTableWidgetItem(row.name));

        if (row.csv_path.isEmpty()) {
            table_->setItem(r, COLUMN_CSV, new QTableWidgetItem(QStringLiteral("—")));
        } else {
            auto* open_csv = new QPushButton(QStringLiteral("Open"));
            open_csv->setEnabled(QFileInfo(row.csv_path).isFile());
            connect(open_csv, &QPushButton::clicked, this, [path = row.csv_path] { open_local(path); });
            table_->setCellWidget(r, COLUMN_CSV, open_csv);
        }

        if (QFileInfo(row.pdf_path).isFile()) {
            auto* open_pdf = new QPushButton(QStringLiteral("Open"));
            connect(open_pdf, &QPushButton::clicked, this, [path = row.pdf_path] { open_local(path); });
            table_->setCellWidget(r, COLUMN_PDF, open_pdf);
        } else {
            table_->setItem(r, COLUMN_PDF, new QTableWidgetItem(QStringLiteral("—")));
        }

        table_->setItem(r, COLUMN_STATUS,
                        status_item(checks.value(row.csv_path), checks.value(row.pdf_path)));
    }
}

void CycleDataPage::verify_records() { start_job(false); }

void CycleDataPage::seal_existing_files() {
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
    question->setDefaultButton(QMessageBox::Cancel);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question] {
        if (question->standardButton(question->clickedButton()) == QMessageBox::Yes) {
            start_job(true);
        }
    });
    question->open();
}

bool CycleDataPage::checking() const { return job_thread_ != nullptr; }

void CycleDataPage::start_job(bool seal) {
    if (checking() || cycles_dir_.isEmpty() || (seal && !sealing_allowed_)) {
        return;
    }
    job_ = std::make_shared<RecordJob>();
    job_->cycles_dir = cycles_dir_;
    job_->graphs_dir = graphs_dir_;
    job_->seal = seal;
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

void CycleDataPage::show_progress() {
    const qint64 total = job_->total;
    if (total > 0) {
        progress_->setRange(0, 1000);
        progress_->setValue(int(job_->done * 1000 / total));
    } else {
        progress_->setRange(0, 0);  // sizes not known yet: a busy bar
    }
    check_label_->setText(job_->sealing ? QStringLiteral("Sealing existing files…")
                                        : QStringLiteral("Checking records against the ledger…"));
}

void CycleDataPage::on_job_finished() {
    job_thread_->wait();
    job_thread_.reset();
    progress_timer_->stop();
    progress_->setVisible(false);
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
          << report_->ledger_findings();
    check_label_->setText(lines.join(QLatin1Char('\n')));
    check_label_->setStyleSheet(check_label_style(job->seal_error ? 1 : report_->exit_code()));
    refresh_table();
    sync_buttons();
    emit records_checked();
}

// Stops the job under way and forgets it: what it found belongs to folders no longer shown.
void CycleDataPage::stop_job() {
    if (!job_thread_) {
        return;
    }
    job_->stop = true;
    job_thread_->wait();
    job_thread_.reset();
    job_.reset();
    progress_timer_->stop();
    progress_->setVisible(false);
    check_label_->clear();
}

void CycleDataPage::sync_buttons() {
    const bool idle = !checking();
    btn_verify_->setEnabled(idle && !cycles_dir_.isEmpty());
    btn_seal_->setEnabled(idle && sealing_allowed_ && report_ &&
                          report_->count(RecordStatus::NOT_IN_LEDGER) > 0);
    btn_seal_->setToolTip(
        sealing_allowed_
            ? QStringLiteral("Enter the files that are not in the ledger, marked as sealed late.")
            : QStringLiteral("Only the monitor recording in this data root may write its ledger."));
}

void CycleDataPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh_table();
}

void CycleDataPage::on_open_cycles() { open_dir(cycles_dir_); }

void CycleDataPage::on_open_graphs() { open_dir(graphs_dir_); }

}  // namespace orvidane
