#include "monitor/cycle_recorder.h"

#include "records/cycle_folder_list.h"
#include "records/link_outage.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "cycle_recorder")

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

void log_info(const QString& text) { qCInfo(lc).noquote() << text; }

// The result of a cycle ended by the board, from the suffix its file is finalized with.
CycleResult result_of_end(const std::optional<QString>& suffix) {
    if (!suffix) {
        return CycleResult::complete;
    }
    return *suffix == QLatin1String("_aborted") ? CycleResult::aborted : CycleResult::error;
}

// Beside the settings file, not in it: the settings may be replaced or moved aside.
QString cycle_folder_list_path() {
    return QFileInfo(config_path()).dir().filePath(QStringLiteral("cycle_folders.txt"));
}

}  // namespace

CycleRecorder::CycleRecorder(const AppConfig& cfg, std::shared_ptr<LedgerWriters> ledgers, Clock clock,
                             WallClock wall_clock, QObject* parent)
    : QObject(parent),
      cfg_(cfg),
      clock_(std::move(clock)),
      wall_clock_(std::move(wall_clock)),
      finisher_(std::move(ledgers)) {
    csv_ = make_logger();
    cycle_folders_ = read_cycle_folders(cycle_folder_list_path());
    claim_data_root();
    connect(&finisher_, &CycleFinisher::message, this, &CycleRecorder::message);
    connect(&finisher_, &CycleFinisher::ledger_grown, this, &CycleRecorder::ledger_grown);
    connect(&finisher_, &CycleFinisher::records_failed, this, &CycleRecorder::records_failed);
    connect(&finisher_, &CycleFinisher::cycle_checked, this, &CycleRecorder::cycle_checked);
}

CycleRecorder::~CycleRecorder() = default;

std::unique_ptr<CycleCsvLogger> CycleRecorder::make_logger() const {
    return std::make_unique<CycleCsvLogger>(cfg_.cycles_dir(), wall_clock_);
}

void CycleRecorder::tell(const QString& text) {
    log_info(text);
    emit message(text);
}

void CycleRecorder::tell_critical(const QString& text) {
    qCCritical(lc).noquote() << text;
    emit message(text);
    emit records_failed(text);
}

bool CycleRecorder::cycle_active() const { return csv_->paths().has_value() && !completed_normally_; }

// ---- cycle lifecycle --------------------------------------------------------------------------------

void CycleRecorder::begin_cycle() {
    resume_after_.clear();
    if (root_refused_) {
        tell_critical(QStringLiteral("Cycle data could not be saved: %1").arg(refusal_text()));
        return;
    }
    if (cycle_active()) {
        note_cycle_line();
        save_open_cycle_incomplete(QStringLiteral("new ETO begins"));
    }
    open_cycle(QString());
}

void CycleRecorder::save_open_cycle_incomplete(const QString& reason) {
    std::optional<QString> saved;
    if (finalize_file(QStringLiteral("_incomplete"), &saved) && saved) {
        finisher_.enter(*saved);
        const QString name = file_name(*saved);
        log_info(QStringLiteral("Prior cycle incomplete; saved: %1 (%2)").arg(name, reason));
        emit message(QStringLiteral("Prior cycle saved incomplete: %1").arg(name));
        emit cycle_ended(CycleResult::incomplete);
    }
}

// After a restart in the middle of a cycle the board goes on with that cycle's rows.
bool CycleRecorder::resume_with(const DeviceLine& line) {
    if (cycle_active() || resume_after_.isEmpty() || root_refused_ ||
        (line.state.isEmpty() && line.kind != DeviceLineKind::telemetry)) {
        return false;
    }
    open_cycle(resume_after_);
    return true;
}

void CycleRecorder::open_cycle(QString resumed_from) {
    resume_after_.clear();
    resumed_from_ = std::move(resumed_from);
    completed_normally_ = false;
    finishing_ = false;
    remember_cycle_folder();
    const bool resumed = !resumed_from_.isEmpty();
    const bool started = start_file(resumed);
    // Kept in memory when the file could not be made, and written first once it can.
    write_event(resumed
                    ? QStringLiteral("Recording resumed after restart; earlier part: %1").arg(resumed_from_)
                    : QStringLiteral("ETO begins"));
    emit live_plot_clear();
    live_t0_ = clock_();
    live_elapsed_.reset();
    live_last_board_.reset();
    last_line_at_ = wall_now();
    outage_open_ = false;
    emit cycle_opened();
    if (!started) {
        return;
    }
    if (resumed) {
        tell(QStringLiteral("Recording resumed after restart — logging to CSV: %1 (earlier part: %2).")
                 .arg(file_name(csv_->paths()->active_csv_path), resumed_from_));
    } else {
        log_info(QStringLiteral("New cycle CSV started (ETO begins)."));
        emit message(QStringLiteral("New cycle started — logging to CSV (ETO begins)."));
    }
}

void CycleRecorder::record(const DeviceLine& line) {
    note_cycle_line();
    switch (line.kind) {
        case DeviceLineKind::cycle_complete:
            finish_on_state7(line);
            return;
        case DeviceLineKind::telemetry:
            write_row(*line.sample);
            emit_live_plot(*line.sample);
            return;
        case DeviceLineKind::state:
            csv_->note_state_line(line.state);
            write_event(line.text);
            return;
        case DeviceLineKind::metadata:
            apply_metadata(line);
            write_event(line.text);
            return;
        case DeviceLineKind::abort_end:
        case DeviceLineKind::error_end:
            write_event(line.text);
            emit cycle_fault(line.text);
            finish_cycle(line.kind == DeviceLineKind::abort_end ? QStringLiteral("_aborted")
                                                                : QStringLiteral("_error"),
                         false);
            return;
        case DeviceLineKind::normal_end:
            write_event(line.text);
            finish_cycle(std::nullopt, true);
            return;
        case DeviceLineKind::begin_marker:
        case DeviceLineKind::noise:
        case DeviceLineKind::event:
            write_event(line.text);
            return;
    }
}

void CycleRecorder::apply_metadata(const DeviceLine& line) {
    if (!line.value) {
        return;
    }
    switch (line.key) {
        case MetadataKey::cycle_name:
            csv_->set_cycle_name(*line.value);
            break;
        case MetadataKey::cycle_number:
            csv_->set_cycle_no(*line.value);
            break;
        case MetadataKey::department:
            csv_->set_department(*line.value);
            break;
        case MetadataKey::customer_name:
            csv_->set_customer_name(*line.value);
            break;
        case MetadataKey::column_header:
            break;
    }
}

void CycleRecorder::finish_on_state7(const DeviceLine& line) {
    if (finishing_ || completed_normally_ || !cycle_active()) {
        return;
    }
    finishing_ = true;
    csv_->note_state_line(line.state);
    write_event(line.text);
    const CycleEnd end = finish_cycle(std::nullopt, true, true);
    finishing_ = false;
    if (end == CycleEnd::still_open) {
        // The file kept its active name: the cycle stays open, and the next end line tries again.
        return;
    }
    completed_normally_ = true;
    if (end != CycleEnd::report_started) {
        // A report's cycle is told after the report's outcome.
        tell_cycle_complete(end);
    }
}

void CycleRecorder::tell_cycle_complete(CycleEnd end) {
    // Success is told only when it is true; a failure has been told already.
    if (end == CycleEnd::saved) {
        log_info(QStringLiteral("Cycle complete (STATE7_CYCLE_COMPLETE); PDF created."));
        emit message(QStringLiteral("Cycle complete — report PDF saved."));
    } else if (end == CycleEnd::saved_without_report) {
        tell(QStringLiteral("Cycle complete — the resumed part is saved, without a report."));
    }
}

CycleRecorder::CycleEnd CycleRecorder::finish_cycle(const std::optional<QString>& suffix, bool with_report,
                                                    bool state7) {
    const CycleSummary summary = csv_->cycle_summary();
    std::optional<QString> final_path;
    const bool finalized = finalize_file(suffix, &final_path);
    if (!finalized && cycle_active()) {
        // Still open under its active name: the live plot and the state go on with it.
        return CycleEnd::still_open;
    }
    reset_live_plot();
    emit cycle_ended(result_of_end(suffix));
    emit cycle_closed();
    if (!finalized) {
        return CycleEnd::not_saved;
    }
    if (!final_path) {
        tell(QStringLiteral("Cycle ended; no CSV file was produced."));
        return CycleEnd::not_saved;
    }
    tell(QStringLiteral("Cycle ended; data finalized: %1").arg(file_name(*final_path)));
    FinishedCycle finished;
    finished.csv_path = *final_path;
    finished.graphs_dir = cfg_.graphs_dir();
    finished.profiles = cfg_.cycle_profiles;
    finished.summary = summary;
    finished.sterilizer = cfg_.archive_sterilizer_id();
    // Its summary would describe only the part after the restart.
    const bool split = !resumed_from_.isEmpty();
    finished.with_report = with_report && !split;
    // The data root stays claimed until the report is in, even when the cycle folder moves meanwhile.
    finished.hold = root_lock_;
    finished.reported = [this, summary, state7](bool saved) {
        emit_cycle_summary(summary);
        if (state7) {
            tell_cycle_complete(saved ? CycleEnd::saved : CycleEnd::not_saved);
        }
    };
    finisher_.finish(std::move(finished));

    if (split) {
        if (with_report) {
            tell(QStringLiteral("No report for a cycle recorded in two parts: %1 and %2.")
                     .arg(resumed_from_, file_name(*final_path)));
        }
        return CycleEnd::saved_without_report;
    }
    if (with_report) {
        return CycleEnd::report_started;
    }
    emit_cycle_summary(summary);
    return CycleEnd::saved;
}

bool CycleRecorder::report_pending() const { return finisher_.busy(); }

void CycleRecorder::finish_reports() { finisher_.wait(); }

void CycleRecorder::emit_cycle_summary(const CycleSummary& summary) {
    emit cycle_summary_ready(summary);
    const QStringList lines = format_summary_lines(summary, [](const char*) { return QStringLiteral("-"); });
    for (const QString& line : lines) {
        emit message(line);
    }
}

void CycleRecorder::reset_live_plot() {
    live_t0_.reset();
    emit live_plot_clear();
}

QDateTime CycleRecorder::wall_now() const {
    return wall_clock_ ? wall_clock_() : QDateTime::currentDateTime();
}

void CycleRecorder::note_link_lost(const QString& reason) {
    if (!cycle_active() || outage_open_) {
        return;
    }
    outage_open_ = true;
    write_event(link_lost_event_text(last_line_at_, reason));
    log_info(QStringLiteral("Link lost during the cycle; no data since %1.")
                 .arg(last_line_at_.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    emit live_plot_gap();
    emit link_outage_began(last_line_at_);
}

void CycleRecorder::note_cycle_line() {
    last_line_at_ = wall_now();
    if (!outage_open_) {
        return;
    }
    outage_open_ = false;
    write_event(link_back_event_text(last_line_at_));
    log_info(QStringLiteral("The cycle's data came again."));
    emit link_outage_ended();
}

void CycleRecorder::emit_live_plot(const TelemetrySample& sample) {
    if (!cycle_active() || !live_t0_) {
        return;
    }
    // The board's clock where both rows carry it: the PC may receive a cycle faster or slower than
    // the board ran it (a replayed log, a board that buffered its rows).
    const auto now = clock_();
    double elapsed = 0.0;
    if (!live_elapsed_) {
        elapsed = sample.board_time ? 0.0 : std::chrono::duration<double>(now - *live_t0_).count();
    } else if (sample.board_time && live_last_board_) {
        elapsed = live_board_elapsed_ + double(live_last_board_->msecsTo(sample.timestamp)) / 1000.0;
    } else {
        elapsed = *live_elapsed_ + std::chrono::duration<double>(now - live_last_mono_).count();
    }
    live_elapsed_ = elapsed;
    live_last_mono_ = now;
    if (sample.board_time) {
        live_last_board_ = sample.timestamp;
        live_board_elapsed_ = elapsed;
    }
    emit live_plot_sample(elapsed, shown_pressure(sample.pressure), sample.temperature, sample.humidity);
}

void CycleRecorder::close() {
    finish_reports();
    if (!cycle_active()) {
        return;
    }
    reset_live_plot();
    try {
        csv_->close();
    } catch (const std::exception& error) {
        qCCritical(lc).noquote() << QStringLiteral("Cycle file could not be closed: %1").arg(error.what());
    }
}

// ---- file-system failures of the cycle log --------------------------------------------------------

void CycleRecorder::write_event(const QString& line) {
    if (!cycle_active() || line.isEmpty()) {
        return;
    }
    try {
        csv_->write_event(line);
        note_write_ok();
    } catch (const std::exception& error) {
        report_write_error(error);
    }
}

void CycleRecorder::write_row(const TelemetrySample& sample) {
    try {
        csv_->write_row(sample);
        note_write_ok();
    } catch (const std::exception& error) {
        report_write_error(error);
    }
}

bool CycleRecorder::start_file(bool resumed) {
    try {
        if (resumed) {
            csv_->start_resumed_cycle();
        } else {
            csv_->start_cycle();
        }
        write_failing_ = false;
        return true;
    } catch (const std::exception& error) {
        report_file_error(QStringLiteral("could not be created"), error);
        // The cycle is open all the same; its rows are kept until the file can be made.
        write_failing_ = true;
        return false;
    }
}

// The one place where a cycle file gets its final name.
bool CycleRecorder::finalize_file(const std::optional<QString>& suffix, std::optional<QString>* final_path) {
    try {
        *final_path = csv_->finalize(suffix);
    } catch (const std::exception& error) {
        if (csv_->has_file()) {
            // Kept open under its active name, with its rows: a later end line or begin tries again.
            report_file_error(QStringLiteral("could not be finalized"), error);
            return false;
        }
        // Nothing of the cycle ever reached the disk: it ends here, and says so.
        csv_->forget_cycle();
        tell_critical(
            QStringLiteral("Cycle data could not be saved: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    return true;
}

void CycleRecorder::report_file_error(const QString& what_failed, const std::exception& error) {
    const std::optional<CyclePaths> paths = csv_->paths();
    const QString file = paths ? file_name(paths->active_csv_path)
                               : QStringLiteral("in %1").arg(QDir::toNativeSeparators(cfg_.cycles_dir()));
    tell_critical(
        QStringLiteral("Cycle file %1 %2: %3").arg(file, what_failed, QString::fromUtf8(error.what())));
}

void CycleRecorder::report_write_error(const std::exception& error) {
    if (!write_failing_) {
        report_file_error(QStringLiteral("could not be written"), error);
    }
    write_failing_ = true;
}

void CycleRecorder::note_write_ok() {
    if (write_failing_) {
        write_failing_ = false;
        tell(QStringLiteral("Cycle file %1 is written again; the rows kept meanwhile are in it.")
                 .arg(file_name(csv_->paths()->active_csv_path)));
        emit records_written();
    }
}

// ---- data root ---------------------------------------------------------------------------------------

void CycleRecorder::claim_data_root() {
    root_lock_ = std::make_shared<DataRootLock>(cfg_.data_root);
    root_refused_ = !root_lock_->acquire();
    if (root_refused_) {
        root_lock_.reset();
        qCWarning(lc).noquote() << refusal_text();
    }
}

bool CycleRecorder::holds_data_root() const { return root_lock_ != nullptr; }

QString CycleRecorder::refusal_text() const {
    return QStringLiteral("another monitor is recording in %1; this one records nothing there")
        .arg(QDir::toNativeSeparators(cfg_.data_root));
}

void CycleRecorder::tell_not_recording() {
    tell_critical(QStringLiteral("Cycles are not recorded: %1.").arg(refusal_text()));
}

void CycleRecorder::remember_cycle_folder() {
    const QString folder = cfg_.cycles_dir();
    if (cycle_folders_.contains(folder)) {
        return;
    }
    cycle_folders_ << folder;
    save_cycle_folders();
}

void CycleRecorder::save_cycle_folders() {
    try {
        write_cycle_folders(cycle_folder_list_path(), cycle_folders_);
    } catch (const std::exception& error) {
        qCWarning(lc).noquote() << "The list of cycle folders could not be saved:" << error.what();
    }
}

// Finalizes the leftovers of one folder as incomplete and tells each; gives them.
QStringList CycleRecorder::recover_cycle_folder(const QString& cycles_dir) {
    try {
        QStringList recovered = recover_orphan_active_files(cycles_dir);
        for (const QString& path : recovered) {
            finisher_.enter(path);
            tell(QStringLiteral("Recovered incomplete cycle file: %1").arg(file_name(path)));
            resume_after_ = file_name(path);
            recovered_ << path;
        }
        return recovered;
    } catch (const std::exception& error) {
        tell_critical(
            QStringLiteral("Cycle files in %1 could not be recovered: %2").arg(cycles_dir, error.what()));
        throw;
    }
}

void CycleRecorder::move_cycles_folder() {
    // A cycle that is being recorded is saved as incomplete where it is, since the next start's
    // recovery only looks in the new place.
    if (cycle_active()) {
        reset_live_plot();
        save_open_cycle_incomplete(QStringLiteral("cycle folder changed"));
        // One that could not be finalized stays active in the old folder, which stays listed for
        // the next start's recovery.
    }
    csv_ = make_logger();
    resume_after_.clear();
    root_lock_.reset();
    claim_data_root();
    if (root_refused_) {
        tell_not_recording();
    }
}

void CycleRecorder::startup_recovery() {
    if (root_refused_) {
        tell_not_recording();
        return;
    }
    // Folders the data root used to be in first: a cycle left there (a pulled USB stick, a moved
    // data root) is recovered as soon as the folder can be reached again.
    const QString current = cfg_.cycles_dir();
    QStringList keep;
    for (const QString& folder : qAsConst(cycle_folders_)) {
        if (folder == current) {
            keep << folder;
            continue;
        }
        DataRootLock other_root(QFileInfo(folder).path());
        if (!QFileInfo(folder).isDir() || !other_root.acquire()) {
            keep << folder;  // out of reach, or another monitor's now: tried again at the next start
            continue;
        }
        try {
            recover_cycle_folder(folder);
        } catch (const std::exception&) {
            keep << folder;
        }
    }
    try {
        recover_cycle_folder(current);
    } catch (const std::exception&) {
        // Told; the folder stays listed.
    }
    if (keep != cycle_folders_) {
        cycle_folders_ = keep;
        save_cycle_folders();
    }
}

}  // namespace orvidane
