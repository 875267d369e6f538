#include "records/csv_cycle_logger.h"

#include "base/whitespace.h"
#include "device/device_line.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "csv_cycle_logger")

const QString DATE_FORMAT = QStringLiteral("dd/MM/yyyy");
const QString TIME_FORMAT = QStringLiteral("HH:mm:ss");
const QString ABSENT = QStringLiteral("-");
const QString PASS = QStringLiteral("Pass");
const QString FAILED = QStringLiteral("Failed");
const QString STATE_PREFIX = QStringLiteral("STATE");

// Times are kept as wall-clock values without a zone (the MCU's clock knows none), so a sample
// time that falls into a daylight-saving gap is written as it came and never shifted.
QDateTime wall_clock(const QDateTime& local) { return QDateTime(local.date(), local.time(), Qt::UTC); }

QString display(const std::optional<QDateTime>& at) {
    return at ? at->toString(DATE_FORMAT + QLatin1Char(' ') + TIME_FORMAT) : ABSENT;
}

QString cycle_file_path(const QString& dir, const QString& stamp, const QString& ending) {
    return QDir(dir).filePath(QStringLiteral("cycle_") + stamp + ending);
}

// Bounds the search for a free name; far beyond any real clash.
constexpr int MAX_NAME_COUNTER = 1000;

// Moves `source` to "{stem}{suffix}.csv" in `dir`, or "{stem}_{n}{suffix}.csv" with the first n from 2
// that is free: an existing record is never replaced. Gives the new path.
QString move_to_free_name(const QString& source, const QString& dir, const QString& stem,
                          const QString& suffix) {
    for (int n = 1; n <= MAX_NAME_COUNTER; ++n) {
        const QString name = n == 1 ? stem : QStringLiteral("%1_%2").arg(stem).arg(n);
        QString target = QDir(dir).filePath(name + suffix + QStringLiteral(".csv"));
        if (durable_move_new(source, target)) {
            return target;
        }
    }
    throw FileSystemError(QStringLiteral("Cannot move file"), source,
                          QStringLiteral("every final name of this cycle is taken"));
}

// A stem is taken when any record of the folder carries it: "cycle_{stem}.…" or
// "cycle_{stem}_{suffix}…", but not "cycle_{stem}_2…", which is another stem.
bool stem_taken(const QStringList& names, const QString& stem) {
    const QString prefix = QStringLiteral("cycle_") + stem;
    for (const QString& name : names) {
        if (!name.startsWith(prefix) || name.size() <= prefix.size()) {
            continue;
        }
        const QChar next = name[prefix.size()];
        if (next == QLatin1Char('.') || (next == QLatin1Char('_') && name.size() > prefix.size() + 1 &&
                                         !name[prefix.size() + 1].isDigit())) {
            return true;
        }
    }
    return false;
}

bool needs_quotes(const QString& field) {
    for (const QChar c : field) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n')) {
            return true;
        }
    }
    return false;
}

}  // namespace

const QString ACTIVE_CSV_SUFFIX = QStringLiteral(".active.csv");

QString detail::format_csv_number(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    // Round on the exact binary value: fixed-precision to_chars is exact, ties to even.
    char fixed[400];  // the largest double has 309 integer digits
    const auto fixed_end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed, 3).ptr;
    double rounded = 0.0;
    std::from_chars(fixed, fixed_end, rounded);

    // Shortest round-trip digits, laid out as fixed text unless the value reaches 1e16.
    char scientific[40];
    const auto scientific_end = std::to_chars(scientific, scientific + sizeof scientific, std::abs(rounded),
                                              std::chars_format::scientific)
                                    .ptr;
    const char* e = std::find(scientific, scientific_end, 'e');
    std::string digits(scientific, static_cast<size_t>(e - scientific));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), scientific_end, exponent);
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());

    std::string text = std::signbit(rounded) ? "-" : "";
    if (point > 16) {
        text += digits[0];
        if (count > 1) {
            text += '.';
            text.append(digits, 1, std::string::npos);
        }
        const std::string power = std::to_string(std::abs(exponent));
        text += exponent < 0 ? "e-" : "e+";
        text += (power.size() < 2 ? "0" : "") + power;
    } else if (point <= 0) {
        text += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= count) {
        text += digits + std::string(static_cast<size_t>(point - count), '0') + ".0";
    } else {
        text +=
            digits.substr(0, static_cast<size_t>(point)) + '.' + digits.substr(static_cast<size_t>(point));
    }
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QByteArray detail::csv_row(const QStringList& fields) {
    QString row;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            row += QLatin1Char(',');
        }
        if (needs_quotes(fields[i])) {
            QString quoted = fields[i];
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            row += QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            row += fields[i];
        }
    }
    row += QStringLiteral("\r\n");
    return row.toUtf8();
}

QString detail::spreadsheet_text(const QString& text) {
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formula_starts.contains(text.front())) {
        return QLatin1Char('\'') + text;
    }
    return text;
}

CycleCsvLogger::CycleCsvLogger(QString cycles_dir, std::function<QDateTime()> clock)
    : cycles_dir_(std::move(cycles_dir)),
      cycle_name_(QStringLiteral("Unknown")),
      cycle_no_(ABSENT),
      department_(ABSENT),
      customer_name_(ABSENT),
      clock_(std::move(clock)) {}

QDateTime CycleCsvLogger::now() const { return wall_clock(clock_ ? clock_() : QDateTime::currentDateTime()); }

CyclePaths CycleCsvLogger::start_cycle() { return start(QString()); }

CyclePaths CycleCsvLogger::start_resumed_cycle() { return start(QStringLiteral("_resumed")); }

void CycleCsvLogger::set_stem(const QString& stem) {
    stem_ = stem;
    paths_ = CyclePaths{cycle_file_path(cycles_dir_, stem, ACTIVE_CSV_SUFFIX),
                        cycle_file_path(cycles_dir_, stem, QStringLiteral(".csv"))};
}

CyclePaths CycleCsvLogger::start(const QString& tag) {
    try {
        close();
    } catch (const std::exception& error) {
        // A cycle that could not be finalized is left under its active name for the next start's
        // recovery; the new one must not inherit its kept rows.
        qCWarning(lc).noquote() << "The previous cycle file could not be closed:" << error.what();
    }
    base_ = now().toString(QStringLiteral("yyyyMMdd_HHmmss")) + tag;
    set_stem(base_);
    cycle_name_ = QStringLiteral("Unknown");
    cycle_no_ = ABSENT;
    department_ = ABSENT;
    customer_name_ = ABSENT;
    first_ts_.reset();
    last_ts_.reset();
    current_state_.reset();
    state_ranges_.clear();

    recording_ = true;
    created_ = false;
    size_ = 0;
    kept_ = {detail::csv_row(CSV_HEADER)};
    dropped_ = 0;
    failure_.clear();
    try {
        catch_up();
    } catch (const std::exception& error) {
        note_failure(error);
        throw;
    }
    qCInfo(lc).noquote() << "Cycle file started:" << paths_->active_csv_path;
    return *paths_;
}

void CycleCsvLogger::forget_cycle() {
    csv_file_.abandon();
    paths_.reset();
    recording_ = false;
    created_ = false;
    kept_.clear();
    dropped_ = 0;
    failure_.clear();
}

void CycleCsvLogger::create_file() {
    make_directories(cycles_dir_);
    const QStringList names = QDir(cycles_dir_)
                                  .entryList({QStringLiteral("cycle_") + base_ + QLatin1Char('*')},
                                             QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System);
    for (int n = 1; n <= MAX_NAME_COUNTER; ++n) {
        const QString stem = n == 1 ? base_ : QStringLiteral("%1_%2").arg(base_).arg(n);
        if (stem_taken(names, stem)) {
            continue;
        }
        set_stem(stem);
        // Exclusive: a file made meanwhile (another process, a race) is never truncated.
        if (csv_file_.create_new(paths_->active_csv_path)) {
            created_ = true;
            size_ = 0;
            return;
        }
    }
    throw FileSystemError(QStringLiteral("Cannot create file"), paths_->active_csv_path,
                          QStringLiteral("every name of this stamp is taken"));
}

void CycleCsvLogger::write_whole(const QByteArray& row) {
    try {
        csv_file_.write(row);
    } catch (...) {
        // A short write leaves part of the row in the file; the next row must not be glued to it.
        try {
            csv_file_.truncate(size_);
        } catch (const FileSystemError& error) {
            qCWarning(lc).noquote() << error.what();
            csv_file_.abandon();  // reopened and cut back before the next write
        }
        throw;
    }
    size_ += row.size();
}

// Brings the file up to date: creates or reopens it, then writes the kept rows in order and marks
// the rows that were lost.
void CycleCsvLogger::catch_up() {
    if (!csv_file_.is_open()) {
        if (created_) {
            csv_file_.open_for_append(paths_->active_csv_path);
            csv_file_.truncate(size_);
        } else {
            create_file();
        }
    }
    const bool was_new = size_ == 0;
    while (!kept_.isEmpty()) {
        write_whole(kept_.first());
        kept_.removeFirst();
    }
    if (was_new) {
        csv_file_.sync();
    }
    if (dropped_ > 0) {
        const QDateTime now = this->now();
        write_whole(detail::csv_row(
            {QStringLiteral("EVENT"), QString(), QString(), QString(), now.toString(DATE_FORMAT),
             now.toString(TIME_FORMAT),
             QStringLiteral("Recording gap: %1 rows not saved (%2)").arg(dropped_).arg(failure_)}));
        dropped_ = 0;
    }
    if (!failure_.isEmpty()) {
        qCInfo(lc).noquote() << "Cycle file written again:" << paths_->active_csv_path;
        failure_.clear();
    }
}

void CycleCsvLogger::note_failure(const std::exception& error) {
    if (failure_.isEmpty()) {
        failure_ = QString::fromUtf8(error.what());
        qCWarning(lc).noquote() << "Cycle rows are kept in memory until they can be written:" << failure_;
    }
}

void CycleCsvLogger::set_cycle_name(const QString& name) {
    const QString trimmed = trim_whitespace(name);
    if (!trimmed.isEmpty()) {
        cycle_name_ = trimmed;
    }
}

void CycleCsvLogger::set_cycle_no(const QString& value) {
    const QString trimmed = trim_whitespace(value);
    cycle_no_ = trimmed.isEmpty() ? ABSENT : trimmed;
}

void CycleCsvLogger::set_department(const QString& value) {
    const QString trimmed = trim_whitespace(value);
    department_ = trimmed.isEmpty() ? ABSENT : trimmed;
}

void CycleCsvLogger::set_customer_name(const QString& value) {
    const QString trimmed = trim_whitespace(value);
    customer_name_ = trimmed.isEmpty() ? ABSENT : trimmed;
}

void CycleCsvLogger::extend_range(const QString& key, const QDateTime& at) {
    TimeRange& range = state_ranges_[key];
    if (range.has_row) {
        return;  // its ends are the board's times now
    }
    if (!range.start) {
        range.start = at;
    }
    range.end = at;
}

void CycleCsvLogger::note_state_line(const QString& state_line) {
    const QString key = trim_whitespace(state_line).toUpper();
    if (!key.startsWith(STATE_PREFIX)) {
        return;
    }
    current_state_ = key;
    extend_range(key, now());
}

void CycleCsvLogger::write_fields(const QStringList& fields) {
    // One write per row: the row reaches the operating system at once (the per-row flush).
    const QByteArray row = detail::csv_row(fields);
    if (kept_.isEmpty() && dropped_ == 0 && csv_file_.is_open()) {
        try {
            write_whole(row);
            return;
        } catch (const std::exception& error) {
            kept_.append(row);
            note_failure(error);
            throw;
        }
    }
    const bool room = kept_.size() < MAX_KEPT_ROWS;
    if (room) {
        kept_.append(row);
    }
    try {
        catch_up();
    } catch (const std::exception& error) {
        if (!room) {
            ++dropped_;
        }
        note_failure(error);
        throw;
    }
    if (!room) {
        write_whole(row);
    }
}

void CycleCsvLogger::write_event(const QString& message) {
    if (!recording_) {
        return;
    }
    const QDateTime now = this->now();
    write_fields({QStringLiteral("EVENT"), QString(), QString(), QString(), now.toString(DATE_FORMAT),
                  now.toString(TIME_FORMAT), detail::spreadsheet_text(trim_whitespace(message))});
}

void CycleCsvLogger::write_row(const TelemetrySample& sample) {
    if (!recording_) {
        return;
    }
    // The clock only when needed: local time costs a stat().
    const QDateTime at = sample.timestamp.isValid() ? sample.timestamp : now();
    const QStringList fields = {QStringLiteral("DATA"),
                                detail::format_csv_number(sample.temperature),
                                detail::format_csv_number(sample.humidity),
                                detail::format_csv_number(sample.pressure),
                                at.toString(DATE_FORMAT),
                                at.toString(TIME_FORMAT),
                                QString()};
    if (!first_ts_) {
        first_ts_ = at;
    }
    last_ts_ = at;
    if (current_state_) {
        // The PC's arrival time of the state line and the board's time of a row are two clocks:
        // once the phase has a row, both of its ends come from the board.
        TimeRange& range = state_ranges_[*current_state_];
        if (!range.has_row) {
            range.start = at;
            range.has_row = true;
        }
        range.end = at;
    }
    write_fields(fields);
}

void CycleCsvLogger::close() {
    const bool behind = recording_ && (!kept_.isEmpty() || dropped_ > 0);
    recording_ = false;
    if (behind) {
        // Rows kept in memory are lost with the process: one more try to get them into the file.
        try {
            catch_up();
        } catch (...) {
            csv_file_.abandon();
            throw;
        }
    }
    if (!csv_file_.is_open()) {
        return;
    }
    try {
        csv_file_.sync();
    } catch (...) {
        csv_file_.abandon();
        throw;
    }
    csv_file_.close();
}

QString CycleCsvLogger::range_value(const QString& key, bool start) const {
    const auto it = state_ranges_.constFind(key);
    if (it == state_ranges_.constEnd()) {
        return ABSENT;
    }
    return display(start ? it->start : it->end);
}

CycleSummary CycleCsvLogger::cycle_summary() const {
    const auto complete = [this](const QString& key) {
        const auto it = state_ranges_.constFind(key);
        return it != state_ranges_.constEnd() && it->start && it->end;
    };
    const auto started = [this](const QString& key) {
        const auto it = state_ranges_.constFind(key);
        return it != state_ranges_.constEnd() && it->start;
    };
    CycleSummary summary;
    summary.insert(QStringLiteral("cycle_name"), cycle_name_);
    summary.insert(QStringLiteral("cycle_no"), cycle_no_);
    summary.insert(QStringLiteral("department"), department_);
    summary.insert(QStringLiteral("customer_name"), customer_name_);
    summary.insert(QStringLiteral("heating_phase"), complete(state_names::HEATING) ? PASS : FAILED);
    summary.insert(QStringLiteral("vacuum_start"), range_value(state_names::VACUUM, true));
    summary.insert(QStringLiteral("vacuum_end"), range_value(state_names::VACUUM, false));
    summary.insert(QStringLiteral("leakage_test"),
                   complete(state_names::VACUUM) && started(state_names::RH_INJECTION) ? PASS : FAILED);
    summary.insert(QStringLiteral("rh_start"), range_value(state_names::RH_INJECTION, true));
    summary.insert(QStringLiteral("rh_end"), range_value(state_names::RH_INJECTION, false));
    summary.insert(QStringLiteral("expose_start"), range_value(state_names::GAS_INJECTION, true));
    summary.insert(QStringLiteral("expose_end"), range_value(state_names::GAS_INJECTION, false));
    summary.insert(QStringLiteral("aer_start"), range_value(state_names::AERATION, true));
    summary.insert(QStringLiteral("aer_end"), range_value(state_names::AERATION, false));
    summary.insert(QStringLiteral("total_start"), display(first_ts_));
    summary.insert(QStringLiteral("total_end"), display(last_ts_));
    return summary;
}

std::optional<QString> CycleCsvLogger::finalize(const std::optional<QString>& suffix) {
    if (!paths_) {
        close();
        return std::nullopt;
    }
    if (created_ && !QFileInfo::exists(paths_->active_csv_path)) {
        qCWarning(lc).noquote() << "Active cycle file has gone, nothing to finalize:"
                                << paths_->active_csv_path;
        forget_cycle();
        return std::nullopt;
    }
    // Rows still in memory go in first; if they cannot, the cycle stays open and keeps them.
    if (!kept_.isEmpty() || dropped_ > 0 || !created_) {
        try {
            catch_up();
        } catch (const std::exception& error) {
            note_failure(error);
            throw;
        }
    }
    close();
    QString target;
    try {
        target = move_to_free_name(paths_->active_csv_path, cycles_dir_, QStringLiteral("cycle_") + stem_,
                                   suffix.value_or(QString()));
    } catch (...) {
        // The cycle goes on under its active name; its next rows must reach the file, not be dropped.
        recording_ = true;
        throw;
    }
    paths_.reset();
    created_ = false;
    qCInfo(lc).noquote() << "Cycle file finalized:" << target;
    return target;
}

QStringList recover_orphan_active_files(const QString& cycles_dir) {
    make_directories(cycles_dir);
    QDir dir(cycles_dir);
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::CaseSensitive;
    // Left by older versions that also wrote a spreadsheet; an undeletable one is left alone.
    for (const QString& name : dir.entryList({QStringLiteral("cycle_*.active.xlsx")}, files)) {
        if (!dir.remove(name)) {
            qCWarning(lc).noquote() << "Cannot delete stale file" << dir.filePath(name);
        }
    }
    QStringList names = dir.entryList({QStringLiteral("cycle_*") + ACTIVE_CSV_SUFFIX}, files, QDir::NoSort);
    std::sort(names.begin(), names.end());
    QStringList recovered;
    for (const QString& name : names) {
        const QString stem = name.left(name.size() - ACTIVE_CSV_SUFFIX.size());
        const QString target =
            move_to_free_name(dir.filePath(name), cycles_dir, stem, QStringLiteral("_incomplete"));
        qCInfo(lc).noquote() << "Leftover cycle file finalized as incomplete:" << target;
        recovered << target;
    }
    return recovered;
}

}  // namespace orvidane
