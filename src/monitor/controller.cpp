#include "monitor/controller.h"

#include "base/ascii_text.h"
#include "device/eto_serial_format.h"
#include "records/cycle_folder_list.h"
#include "records/cycle_ledger.h"
#include "report/graph_builder.h"
#include "serial/serial_ports.h"
#include "serial/serial_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaType>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "controller")

constexpr int WATCHDOG_INTERVAL_MS = 500;
constexpr int RECONNECT_DELAY_MS = 1000;
constexpr unsigned long STOP_WAIT_MS = 15000;

bool _line_acknowledged(const QString& line, const AppConfig& cfg) {
    const QString upper = ascii_upper(line);
    for (const QString& substring : cfg.ack_substrings) {
        if (upper.contains(ascii_upper(substring))) {
            return true;
        }
    }
    return cfg.relaxed_handshake && !line.trimmed().isEmpty();
}

QString _file_name(const QString& path) { return QFileInfo(path).fileName(); }

// The text after the first colon of the line as received, so its case is kept.
QString _after_colon(const QString& line) { return line.mid(line.indexOf(QLatin1Char(':')) + 1); }

void _log_info(const QString& text) { qCInfo(lc).noquote() << text; }

// Beside the settings file, not in it: the settings may be replaced or moved aside.
QString _cycle_folder_list_path() {
    return QFileInfo(config_path()).dir().filePath(QStringLiteral("cycle_folders.txt"));
}

AppConfig _load_settings(const std::function<void(AppConfig&)>& adjust, QString* notice) {
    ConfigLoadReport report;
    AppConfig cfg = load_config(report);
    *notice = report.status_message();
    if (adjust) {
        adjust(cfg);
    }
    return cfg;
}

}  // namespace

QString machine_state_label(MachineState state) {
    switch (state) {
        case MachineState::NOT_CONNECTED:
            return QStringLiteral("NOT CONNECTED");
        case MachineState::CONNECTED:
            return QStringLiteral("CONNECTED");
        case MachineState::RUNNING:
            return QStringLiteral("RUNNING");
    }
    return {};
}

ControllerEnvironment ControllerEnvironment::program_default() {
    ControllerEnvironment env;
    env.monotonic_sec = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    env.make_reader = [] { return new SerialReaderThread(); };
    env.resolve_port = [](const QString& configured) { return resolve_com_port(configured); };
    return env;
}

AppController::AppController(QObject* parent)
    : AppController(ControllerEnvironment::program_default(), parent) {}

AppController::AppController(ControllerEnvironment env, QObject* parent)
    : QObject(parent),
      _env(std::move(env)),
      _cfg(_load_settings(_env.adjust_settings, &_config_notice)),
      _csv(_make_logger()),
      _watchdog_timer(this),
      _reconnect_timer(this),
      _connect_delay_timer(this),
      _active_com_port(_cfg.com_port) {
    qRegisterMetaType<CycleSummary>("orvidane::CycleSummary");

    _watchdog_timer.setObjectName(QStringLiteral("watchdog_timer"));
    _watchdog_timer.setInterval(WATCHDOG_INTERVAL_MS);
    connect(&_watchdog_timer, &QTimer::timeout, this, &AppController::_on_watchdog);

    _reconnect_timer.setObjectName(QStringLiteral("reconnect_timer"));
    _reconnect_timer.setSingleShot(true);
    connect(&_reconnect_timer, &QTimer::timeout, this, &AppController::start_serial);

    _connect_delay_timer.setObjectName(QStringLiteral("connect_delay_timer"));
    _connect_delay_timer.setSingleShot(true);
    connect(&_connect_delay_timer, &QTimer::timeout, this, &AppController::_begin_serial);

    _cycle_folders = read_cycle_folders(_cycle_folder_list_path());
    _claim_data_root();
}

AppController::~AppController() {
    shutdown();
    for (SerialReaderThread* reader : qAsConst(_reader_graveyard)) {
        // Destroying a running thread aborts the process; one that is stuck in the driver (reported
        // when its stop timed out) is left to the end of the process instead.
        if (!reader->isRunning()) {
            delete reader;
        }
    }
}

AppConfig& AppController::config() { return _cfg; }

QString AppController::state_label() const { return machine_state_label(_state); }

double AppController::_now() const { return _env.monotonic_sec(); }

std::unique_ptr<CycleCsvLogger> AppController::_make_logger() const {
    auto logger = std::make_unique<CycleCsvLogger>(_cfg.cycles_dir());
    if (_env.wall_clock) {
        logger->_set_clock(_env.wall_clock);
    }
    return logger;
}

void AppController::_set_state(MachineState state) {
    if (state == _state) {
        return;
    }
    _state = state;
    const QString label = machine_state_label(state);
    emit state_changed(label);
    _log_info(QStringLiteral("State -> %1").arg(label));
}

bool AppController::_cycle_active() const { return _csv->paths().has_value() && !_cycle_completed_normally; }

// ---- line entry and cycle lifecycle -------------------------------------------------------------

void AppController::_on_line(const QString& raw) {
    if (_shutdown_done) {
        return;
    }
    const QString line = normalize_mcu_line(raw);
    const QString upper = ascii_upper(line);

    if (is_eto_begins(line)) {
        if (_state == MachineState::NOT_CONNECTED && !_line_acknowledged(line, _cfg)) {
            return;
        }
        _touch_rx();
        _on_eto_begins();
        return;
    }
    if (!_cycle_active() && _resumes_cycle(line, upper)) {
        _open_cycle(_resume_after);
    }
    if (_cycle_active()) {
        _touch_rx();
        _set_state(MachineState::RUNNING);
        _handle_cycle_line(line, upper);
        return;
    }
    if (_state == MachineState::NOT_CONNECTED) {
        if (_line_acknowledged(line, _cfg)) {
            _touch_rx();
            _set_state(MachineState::CONNECTED);
        }
        return;
    }
    if (_state == MachineState::CONNECTED) {
        _touch_rx();
    }
}

void AppController::_on_eto_begins() {
    _resume_after.clear();
    if (_root_refused) {
        const QString text = QStringLiteral("Cycle data could not be saved: %1").arg(_refusal_text());
        qCCritical(lc).noquote() << text;
        emit message(text);
        return;
    }
    if (_cycle_active()) {
        std::optional<QString> saved;
        if (_finalize_cycle_file(QStringLiteral("_incomplete"), &saved) && saved) {
            const QString name = _file_name(*saved);
            _log_info(QStringLiteral("Prior cycle incomplete; saved: %1 (new ETO begins)").arg(name));
            emit message(QStringLiteral("Prior cycle saved incomplete: %1").arg(name));
        }
    }
    _open_cycle(QString());
}

// After a restart in the middle of a cycle the board goes on with that cycle's rows.
bool AppController::_resumes_cycle(const QString& line, const QString& upper) const {
    return !_resume_after.isEmpty() && !_root_refused &&
           (upper.startsWith(QLatin1String("STATE")) || parse_eto_telemetry_row(line).has_value());
}

void AppController::_open_cycle(QString resumed_from) {
    _resume_after.clear();
    _resumed_from = std::move(resumed_from);
    _cycle_completed_normally = false;
    _finishing_cycle = false;
    _remember_cycle_folder();
    const bool resumed = !_resumed_from.isEmpty();
    const bool started = _start_cycle_file(resumed);
    // Kept in memory when the file could not be made, and written first once it can.
    _write_cycle_event(
        resumed ? QStringLiteral("Recording resumed after restart; earlier part: %1").arg(_resumed_from)
                : QStringLiteral("ETO begins"));
    emit live_plot_clear();
    _live_t0 = _now();
    _set_state(MachineState::RUNNING);
    if (!started) {
        return;
    }
    if (resumed) {
        const QString text =
            QStringLiteral("Recording resumed after restart — logging to CSV: %1 (earlier part: %2).")
                .arg(_file_name(_csv->paths()->active_csv_path), _resumed_from);
        _log_info(text);
        emit message(text);
    } else {
        _log_info(QStringLiteral("New cycle CSV started (ETO begins)."));
        emit message(QStringLiteral("New cycle started — logging to CSV (ETO begins)."));
    }
}

void AppController::_handle_cycle_line(const QString& line, const QString& upper) {
    if (line_implies_cycle_complete(line)) {
        _finish_cycle_on_state7(line);
        return;
    }
    if (const std::optional<TelemetrySample> sample = parse_eto_telemetry_row(line)) {
        _write_cycle_row(*sample);
        _emit_live_plot(pressure_raw_to_software_value(sample->pressure), sample->temperature,
                        sample->humidity);
        return;
    }
    if (upper.startsWith(QLatin1String("STATE"))) {
        _csv->note_state_line(line);
        _write_cycle_event(line);
        return;
    }
    if (_apply_cycle_metadata(line, upper)) {
        return;
    }
    if (is_eto_abort(line)) {
        _write_cycle_event(line);
        const QString first_word = upper.trimmed().section(QLatin1Char(' '), 0, 0);
        _finish_cycle(
            first_word == QLatin1String("ABORT") ? QStringLiteral("_aborted") : QStringLiteral("_error"),
            false);
        return;
    }
    if (is_eto_normal_end(line)) {
        _write_cycle_event(line);
        _finish_cycle(std::nullopt, true);
        return;
    }
    _write_cycle_event(line);
}

bool AppController::_apply_cycle_metadata(const QString& line, const QString& upper) {
    if (upper.startsWith(QLatin1String("CYCLE NUMBER")) || upper.startsWith(QLatin1String("CYCLE_COUNT"))) {
        if (line.contains(QLatin1Char(':'))) {
            _csv->set_cycle_no(_after_colon(line));
        }
    } else if (upper.startsWith(QLatin1String("CYCLE:"))) {
        _csv->set_cycle_name(_after_colon(line).trimmed());
    } else if (upper.startsWith(QLatin1String("DEPARTMENT:"))) {
        _csv->set_department(_after_colon(line));
    } else if (upper.startsWith(QLatin1String("CUSTOMER NAME:"))) {
        _csv->set_customer_name(_after_colon(line));
    } else if (!is_eto_column_header(line)) {
        return false;
    }
    _write_cycle_event(line);
    return true;
}

void AppController::_finish_cycle_on_state7(const QString& line) {
    if (_finishing_cycle || _cycle_completed_normally || !_cycle_active()) {
        return;
    }
    _finishing_cycle = true;
    _csv->note_state_line(line);
    _write_cycle_event(line);
    const CycleEnd end = _finish_cycle(std::nullopt, true);
    _finishing_cycle = false;
    if (end == CycleEnd::still_open) {
        // The file kept its active name: the cycle stays open, and the next end line tries again.
        return;
    }
    _cycle_completed_normally = true;
    // Success is told only when it is true; a failure has been told already.
    if (end == CycleEnd::saved) {
        _log_info(QStringLiteral("Cycle complete (STATE7_CYCLE_COMPLETE); PDF created."));
        emit message(QStringLiteral("Cycle complete — report PDF saved."));
    } else if (end == CycleEnd::saved_without_report) {
        const QString text = QStringLiteral("Cycle complete — the resumed part is saved, without a report.");
        _log_info(text);
        emit message(text);
    }
}

AppController::CycleEnd AppController::_finish_cycle(const std::optional<QString>& suffix, bool with_report) {
    const CycleSummary summary = _csv->cycle_summary();
    std::optional<QString> final_path;
    const bool finalized = _finalize_cycle_file(suffix, &final_path);
    if (!finalized && _cycle_active()) {
        // Still open under its active name: the live plot and the state go on with it.
        return CycleEnd::still_open;
    }
    _reset_live_plot();
    _set_state(MachineState::CONNECTED);
    if (!finalized) {
        return CycleEnd::not_saved;
    }
    if (!final_path) {
        const QString text = QStringLiteral("Cycle ended; no CSV file was produced.");
        _log_info(text);
        emit message(text);
        return CycleEnd::not_saved;
    }
    const QString finalized_text =
        QStringLiteral("Cycle ended; data finalized: %1").arg(_file_name(*final_path));
    _log_info(finalized_text);
    emit message(finalized_text);

    if (!_resumed_from.isEmpty()) {
        // Its summary would describe only the part after the restart.
        if (with_report) {
            const QString text = QStringLiteral("No report for a cycle recorded in two parts: %1 and %2.")
                                     .arg(_resumed_from, _file_name(*final_path));
            _log_info(text);
            emit message(text);
        }
        return CycleEnd::saved_without_report;
    }
    CycleEnd end = CycleEnd::saved;
    if (with_report) {
        try {
            const QString pdf = build_cycle_pdf(*final_path, _cfg.graphs_dir(), summary);
            _enter_in_ledger(_cfg.cycles_dir(), pdf);
            const QString saved = QStringLiteral("Cycle report PDF saved: %1").arg(_file_name(pdf));
            _log_info(saved);
            emit message(saved);
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what());
            qCCritical(lc).noquote() << QStringLiteral("PDF generation failed\n%1").arg(text);
            emit message(QStringLiteral("PDF generation failed: %1").arg(text));
            end = CycleEnd::not_saved;
        }
    }
    _emit_cycle_summary(summary);
    return end;
}

void AppController::_emit_cycle_summary(const CycleSummary& summary) {
    emit cycle_summary_ready(summary);
    const auto v = [&summary](const char* key) {
        return summary.value(QLatin1String(key), QStringLiteral("-"));
    };
    for (const SummaryLine& line : SUMMARY_LINES) {
        const QString label = QLatin1String(line.label);
        emit message(
            line.end_key
                ? QStringLiteral("%1 - Start: %2    End: %3").arg(label, v(line.key), v(line.end_key))
                : QStringLiteral("%1 - %2").arg(label, v(line.key)));
    }
}

void AppController::_reset_live_plot() {
    _live_t0.reset();
    emit live_plot_clear();
}

void AppController::_emit_live_plot(double pressure, double temperature, double humidity) {
    if (!_cycle_active() || !_live_t0) {
        return;
    }
    emit live_plot_sample(_now() - *_live_t0, pressure, temperature, humidity);
}

// ---- file-system failures of the cycle log --------------------------------------------------------

void AppController::_write_cycle_event(const QString& line) {
    if (!_cycle_active() || line.isEmpty()) {
        return;
    }
    try {
        _csv->write_event(line);
        _note_cycle_write_ok();
    } catch (const std::exception& error) {
        _report_cycle_write_error(error);
    }
}

void AppController::_write_cycle_row(const TelemetrySample& sample) {
    try {
        _csv->write_row(sample.timestamp, sample.pressure, sample.temperature, sample.humidity);
        _note_cycle_write_ok();
    } catch (const std::exception& error) {
        _report_cycle_write_error(error);
    }
}

bool AppController::_start_cycle_file(bool resumed) {
    try {
        if (resumed) {
            _csv->start_resumed_cycle();
        } else {
            _csv->start_cycle();
        }
        _cycle_write_failing = false;
        return true;
    } catch (const std::exception& error) {
        _report_cycle_file_error(QStringLiteral("could not be created"), error);
        // The cycle is open all the same; its rows are kept until the file can be made.
        _cycle_write_failing = true;
        return false;
    }
}

// The one place where a cycle file gets its final name.
bool AppController::_finalize_cycle_file(const std::optional<QString>& suffix,
                                         std::optional<QString>* final_path) {
    try {
        *final_path = _csv->finalize(suffix);
    } catch (const std::exception& error) {
        if (_csv->has_file()) {
            // Kept open under its active name, with its rows: a later end line or begin tries again.
            _report_cycle_file_error(QStringLiteral("could not be finalized"), error);
            return false;
        }
        // Nothing of the cycle ever reached the disk: it ends here, and says so.
        _csv->forget_cycle();
        const QString text =
            QStringLiteral("Cycle data could not be saved: %1").arg(QString::fromUtf8(error.what()));
        qCCritical(lc).noquote() << text;
        emit message(text);
        return false;
    }
    if (*final_path) {
        _enter_in_ledger(QFileInfo(**final_path).absolutePath(), **final_path);
    }
    return true;
}

void AppController::_enter_in_ledger(const QString& cycles_dir, const QString& path) {
    try {
        append_to_ledger(cycles_dir, path);
    } catch (const std::exception& error) {
        const QString text = QStringLiteral("Ledger could not record %1: %2")
                                 .arg(_file_name(path), QString::fromUtf8(error.what()));
        qCCritical(lc).noquote() << text;
        emit message(text);
    }
}

void AppController::_report_cycle_file_error(const QString& what_failed, const std::exception& error) {
    const std::optional<CyclePaths> paths = _csv->paths();
    const QString file = paths ? _file_name(paths->active_csv_path)
                               : QStringLiteral("in %1").arg(QDir::toNativeSeparators(_cfg.cycles_dir()));
    const QString text =
        QStringLiteral("Cycle file %1 %2: %3").arg(file, what_failed, QString::fromUtf8(error.what()));
    qCCritical(lc).noquote() << text;
    emit message(text);
}

void AppController::_report_cycle_write_error(const std::exception& error) {
    if (!_cycle_write_failing) {
        _report_cycle_file_error(QStringLiteral("could not be written"), error);
    }
    _cycle_write_failing = true;
}

void AppController::_note_cycle_write_ok() {
    if (_cycle_write_failing) {
        _cycle_write_failing = false;
        const QString text =
            QStringLiteral("Cycle file %1 is written again; the rows kept meanwhile are in it.")
                .arg(_file_name(_csv->paths()->active_csv_path));
        _log_info(text);
        emit message(text);
    }
}

// ---- data root ---------------------------------------------------------------------------------------

void AppController::_claim_data_root() {
    _root_lock = std::make_unique<DataRootLock>(_cfg.data_root);
    _root_refused = !_root_lock->acquire();
    if (_root_refused) {
        _root_lock.reset();
        qCWarning(lc).noquote() << _refusal_text();
    }
}

bool AppController::holds_data_root() const { return _root_lock != nullptr; }

QString AppController::_refusal_text() const {
    return QStringLiteral("another monitor is recording in %1; this one records nothing there")
        .arg(QDir::toNativeSeparators(_cfg.data_root));
}

void AppController::_remember_cycle_folder() {
    const QString folder = _cfg.cycles_dir();
    if (_cycle_folders.contains(folder)) {
        return;
    }
    _cycle_folders << folder;
    try {
        write_cycle_folders(_cycle_folder_list_path(), _cycle_folders);
    } catch (const std::exception& error) {
        qCWarning(lc).noquote() << "The list of cycle folders could not be saved:" << error.what();
    }
}

// Finalizes the leftovers of one folder as incomplete and tells each; gives them.
QStringList AppController::_recover_cycle_folder(const QString& cycles_dir) {
    try {
        const QStringList recovered = recover_orphan_active_files(cycles_dir);
        for (const QString& path : recovered) {
            _enter_in_ledger(cycles_dir, path);
            const QString text = QStringLiteral("Recovered incomplete cycle file: %1").arg(_file_name(path));
            _log_info(text);
            emit message(text);
            _resume_after = _file_name(path);
        }
        return recovered;
    } catch (const std::exception& error) {
        const QString text =
            QStringLiteral("Cycle files in %1 could not be recovered: %2").arg(cycles_dir, error.what());
        qCCritical(lc).noquote() << text;
        emit message(text);
        throw;
    }
}

// ---- settings --------------------------------------------------------------------------------------

void AppController::apply_config(const AppConfig& cfg) {
    const QString previous_cycles_dir = _cfg.cycles_dir();
    _cfg = cfg;
    try {
        save_config(_cfg);
    } catch (const std::exception& error) {
        const QString text =
            QStringLiteral("Settings could not be saved: %1").arg(QString::fromUtf8(error.what()));
        qCCritical(lc).noquote() << text;
        emit message(text);
    }
    // A cycle that is being recorded goes on in its file when the cycle files stay where they are.
    // When they move, it is saved as incomplete where it is, since the next start's recovery only
    // looks in the new place.
    if (_cfg.cycles_dir() != previous_cycles_dir) {
        if (_cycle_active()) {
            _reset_live_plot();
            std::optional<QString> saved;
            if (_finalize_cycle_file(QStringLiteral("_incomplete"), &saved) && saved) {
                const QString name = _file_name(*saved);
                _log_info(
                    QStringLiteral("Prior cycle incomplete; saved: %1 (cycle folder changed)").arg(name));
                emit message(QStringLiteral("Prior cycle saved incomplete: %1").arg(name));
            }
            // One that could not be finalized stays active in the old folder, which stays listed for
            // the next start's recovery.
        }
        _csv = _make_logger();
        _resume_after.clear();
        _root_lock.reset();
        _claim_data_root();
        if (_root_refused) {
            const QString text = QStringLiteral("Cycles are not recorded: %1.").arg(_refusal_text());
            qCCritical(lc).noquote() << text;
            emit message(text);
        }
    }
    restart_after_config_change();
}

void AppController::startup_recovery() {
    if (_root_refused) {
        const QString text = QStringLiteral("Cycles are not recorded: %1.").arg(_refusal_text());
        qCCritical(lc).noquote() << text;
        emit message(text);
        return;
    }
    // Folders the data root used to be in first: a cycle left there (a pulled USB stick, a moved
    // data root) is recovered as soon as the folder can be reached again.
    const QString current = _cfg.cycles_dir();
    QStringList keep;
    for (const QString& folder : qAsConst(_cycle_folders)) {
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
            _recover_cycle_folder(folder);
        } catch (const std::exception&) {
            keep << folder;
        }
    }
    try {
        _recover_cycle_folder(current);
    } catch (const std::exception&) {
        // Told; the folder stays listed.
    }
    if (keep != _cycle_folders) {
        _cycle_folders = keep;
        try {
            write_cycle_folders(_cycle_folder_list_path(), _cycle_folders);
        } catch (const std::exception& error) {
            qCWarning(lc).noquote() << "The list of cycle folders could not be saved:" << error.what();
        }
    }
}

// ---- serial link ------------------------------------------------------------------------------------

void AppController::start_serial() {
    _reconnect_timer.stop();
    if (!_config_notice.isEmpty()) {
        emit message(_config_notice);
        _config_notice.clear();
    }
    if (!_serial_connect_delay_done) {
        _serial_connect_delay_done = true;
        const double delay = std::max(0.0, _cfg.serial_connect_delay_sec);
        if (delay > 0) {
            emit message(QStringLiteral("Waiting %1s for USB serial adapter…")
                             .arg(QString::number(std::nearbyint(delay), 'f', 0)));
            const double ms = std::min(delay * 1000.0, double(INT_MAX));
            _connect_delay_timer.start(int(ms));
            return;
        }
    }
    _begin_serial();
}

void AppController::restart_after_config_change() {
    _reconnect_timer.stop();
    start_serial();
}

void AppController::set_console_echo(std::function<void(const QString&)> echo) {
    _console_echo = std::move(echo);
}

void AppController::_begin_serial() {
    _stop_serial();
    _set_state(MachineState::NOT_CONNECTED);
    _last_rx_mono.reset();

    const auto [port, note] = _env.resolve_port(_cfg.com_port);
    _active_com_port = port;
    if (note) {
        qCWarning(lc).noquote() << *note;
        emit message(*note);
    }
    const QByteArray payload = _cfg.handshake_payload_bytes();

    SerialReaderThread* reader = _env.make_reader();
    reader->configure(port, _cfg.baud_rate, payload, _cfg.ping_interval_sec);
    connect(reader, &SerialReaderThread::port_opened, this, &AppController::_on_port_opened,
            Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::line_received, this, &AppController::_on_line, Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::serial_activity, this, &AppController::_touch_rx,
            Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::handshake_log, this, &AppController::serial_console_line,
            Qt::QueuedConnection);
    if (_console_echo) {
        connect(reader, &SerialReaderThread::handshake_log, reader, _console_echo, Qt::DirectConnection);
    }
    connect(reader, &SerialReaderThread::port_status, this, &AppController::message, Qt::QueuedConnection);
    connect(reader, &SerialReaderThread::io_error, this, &AppController::_on_io_error, Qt::QueuedConnection);
    connect(reader, &QThread::finished, this, &AppController::_on_thread_finished, Qt::QueuedConnection);
    _serial_thread = reader;
    reader->start();
    _watchdog_timer.start();
}

void AppController::_stop_serial() {
    if (_serial_thread == nullptr) {
        return;
    }
    SerialReaderThread* reader = _serial_thread;
    bool ended = true;
    if (reader->isRunning()) {
        _expect_thread_exit = true;
        reader->request_stop();
        // The stop cancels every wait and write of the reader, so it ends at once. Never terminated:
        // a thread killed inside the driver would keep the port (opened exclusively on Windows) until
        // the program ends; a reader that is still running is kept until it finishes.
        ended = reader->wait(STOP_WAIT_MS);
        if (!ended) {
            qCCritical(lc).noquote() << QStringLiteral(
                "Serial thread did not finish within 15s; port may be stuck.");
        }
    }
    _expect_thread_exit = false;
    _serial_thread = nullptr;
    _release_reader(reader, ended);
}

void AppController::_release_reader(SerialReaderThread* reader, bool ended) {
    if (ended) {
        // Later: notices it queued before it ended are still to be delivered.
        reader->deleteLater();
        return;
    }
    _reader_graveyard.append(reader);
    connect(
        reader, &QThread::finished, this,
        [this, reader] {
            if (_reader_graveyard.removeOne(reader)) {
                reader->deleteLater();
            }
        },
        Qt::QueuedConnection);
    if (reader->isFinished() && _reader_graveyard.removeOne(reader)) {
        reader->deleteLater();
    }
}

void AppController::_disconnect_reader(SerialReaderThread* reader) {
    disconnect(reader, &SerialReaderThread::port_opened, this, &AppController::_on_port_opened);
    disconnect(reader, &SerialReaderThread::line_received, this, &AppController::_on_line);
    disconnect(reader, &SerialReaderThread::serial_activity, this, &AppController::_touch_rx);
    disconnect(reader, &SerialReaderThread::handshake_log, this, &AppController::serial_console_line);
    disconnect(reader, &SerialReaderThread::port_status, this, &AppController::message);
    disconnect(reader, &SerialReaderThread::io_error, this, &AppController::_on_io_error);
    disconnect(reader, &QThread::finished, this, &AppController::_on_thread_finished);
}

void AppController::_on_port_opened() {
    if (_shutdown_done) {
        return;
    }
    _set_state(MachineState::CONNECTED);
    _touch_rx();
    // The port actually opened; the configured one too when another had to be used.
    _log_info(
        _active_com_port == _cfg.com_port
            ? QStringLiteral("Serial port open on %1").arg(_active_com_port)
            : QStringLiteral("Serial port open on %1 (configured: %2)").arg(_active_com_port, _cfg.com_port));
    emit message(QStringLiteral("Connected on %1").arg(_active_com_port));
}

void AppController::_touch_rx() {
    if (_shutdown_done) {
        return;
    }
    _last_rx_mono = _now();
}

void AppController::_on_watchdog() {
    if (_state == MachineState::NOT_CONNECTED || !_last_rx_mono) {
        return;
    }
    if (_now() - *_last_rx_mono <= _cfg.silence_timeout_sec) {
        return;
    }
    const QString text = QStringLiteral("Communication timeout (no serial data).");
    qCWarning(lc).noquote() << text;
    emit message(text);
    _handle_comm_failure();
}

void AppController::_on_io_error(const QString& text) {
    if (_shutdown_done) {
        return;
    }
    const QString error = QStringLiteral("Serial error: %1").arg(text);
    qCCritical(lc).noquote() << error;
    emit message(error);
    _handle_comm_failure();
}

void AppController::_on_thread_finished() {
    if (_shutdown_done) {
        return;
    }
    // The end of a reader this controller stopped is expected, however late its notice comes: every
    // reader but the current one has been stopped here.
    const QObject* from = sender();
    if (_expect_thread_exit || (from != nullptr && from != _serial_thread)) {
        return;
    }
    if (_state == MachineState::NOT_CONNECTED) {
        return;
    }
    const QString text = QStringLiteral("Serial thread ended unexpectedly.");
    qCCritical(lc).noquote() << text;
    emit message(text);
    _handle_comm_failure();
}

void AppController::_handle_comm_failure() {
    _reset_live_plot();
    _set_state(_cycle_active() ? MachineState::CONNECTED : MachineState::NOT_CONNECTED);
    _last_rx_mono.reset();
    _stop_serial();
    _reconnect_timer.start(RECONNECT_DELAY_MS);
}

void AppController::shutdown() {
    if (_shutdown_done) {
        return;
    }
    _shutdown_done = true;
    blockSignals(true);
    _watchdog_timer.stop();
    _reconnect_timer.stop();
    // A reader started after the shutdown would never be stopped.
    _connect_delay_timer.stop();
    if (_cycle_active()) {
        _reset_live_plot();
        try {
            _csv->close();
        } catch (const std::exception& error) {
            qCCritical(lc).noquote()
                << QStringLiteral("Cycle file could not be closed: %1").arg(error.what());
        }
    }
    if (_serial_thread != nullptr) {
        _disconnect_reader(_serial_thread);
    }
    _stop_serial();
}

}  // namespace orvidane
