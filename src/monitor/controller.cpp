/*
 * Keeps the machine state between two collaborators: the link supervisor brings device lines and
 * connection events, and the recorder writes the cycles. A line goes through on_line(), which
 * decides whether it begins a cycle, belongs to the open one or only shows that the board is
 * there. State changes meet in set_state(), and most of the collaborators' signals are passed on
 * as the controller's own, so listeners need only this object. Once shutdown() has run, lines are
 * dropped and the controller's signals stay silent.
 */
#include "monitor/controller.h"

#include "base/ascii_text.h"
#include "device/device_line.h"
#include "monitor/cycle_recorder.h"
#include "monitor/link_supervisor.h"
#include "serial/serial_ports.h"
#include "serial/serial_reader.h"
#include "workflows/ledger_writers.h"

#include <QLoggingCategory>
#include <QMetaType>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "controller")

bool line_acknowledged(const QString& line, const AppConfig& cfg) {
    // Both sides are raised to upper case, so a configured "ready" is found in "System READY". One
    // matching substring is enough.
    const QString upper = ascii_upper(line);
    for (const QString& substring : cfg.ack_substrings) {
        if (upper.contains(ascii_upper(substring))) {
            return true;
        }
    }
    // With the relaxed handshake a line that holds more than whitespace is enough, whatever it
    // says.
    return cfg.relaxed_handshake && !line.trimmed().isEmpty();
}

// `adjust` runs after the load and nothing is saved here, so its changes stay in memory. The
// notice goes out through a pointer because the constructor calls this while it initializes its
// members.
AppConfig load_settings(const std::function<void(AppConfig&)>& adjust, QString* notice) {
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
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state lacks its label.
    return {};
}

ControllerEnvironment ControllerEnvironment::program_default() {
    ControllerEnvironment env;
    env.monotonic_now = [] { return std::chrono::steady_clock::now(); };
    env.make_reader = [] { return new SerialReaderThread(); };
    env.list_ports = list_com_ports;
    return env;
}

AppController::AppController(QObject* parent)
    : AppController(ControllerEnvironment::program_default(), parent) {}

// The order of the members in the class matters: config_notice_ must be constructed before cfg_,
// whose initializer writes into it, and cfg_ and ledgers_ before the recorder and the link that
// receive them. The signals are connected only when both collaborators exist, since the handlers
// use both.
AppController::AppController(const ControllerEnvironment& env, QObject* parent)
    : QObject(parent),
      cfg_(load_settings(env.adjust_settings, &config_notice_)),
      ledgers_(env.ledgers ? env.ledgers : std::make_shared<LedgerWriters>()),
      recorder_(std::make_unique<CycleRecorder>(cfg_, ledgers_, env.monotonic_now, env.wall_clock, this)),
      link_(std::make_unique<LinkSupervisor>(cfg_, env.port_origin, env.monotonic_now, env.make_reader,
                                             env.list_ports, this, env.make_link_timer)) {
    qRegisterMetaType<CycleSummary>("orvidane::CycleSummary");
    qRegisterMetaType<CycleResult>("orvidane::CycleResult");

    connect(recorder_.get(), &CycleRecorder::message, this, &AppController::message);
    connect(recorder_.get(), &CycleRecorder::cycle_summary_ready, this, &AppController::cycle_summary_ready);
    connect(recorder_.get(), &CycleRecorder::cycle_checked, this, &AppController::cycle_checked);
    connect(recorder_.get(), &CycleRecorder::live_plot_sample, this, &AppController::live_plot_sample);
    connect(recorder_.get(), &CycleRecorder::live_plot_clear, this, &AppController::live_plot_clear);
    connect(recorder_.get(), &CycleRecorder::live_plot_gap, this, &AppController::live_plot_gap);
    connect(recorder_.get(), &CycleRecorder::link_outage_began, this, &AppController::cycle_link_lost);
    connect(recorder_.get(), &CycleRecorder::link_outage_ended, this, &AppController::cycle_link_back);
    connect(recorder_.get(), &CycleRecorder::ledger_grown, this, &AppController::ledger_grown);
    // The state changes before cycle_started goes out, so its listeners already find RUNNING.
    connect(recorder_.get(), &CycleRecorder::cycle_opened, this, [this] {
        set_state(MachineState::RUNNING);
        emit cycle_started();
    });
    connect(recorder_.get(), &CycleRecorder::cycle_ended, this, &AppController::cycle_ended);
    connect(recorder_.get(), &CycleRecorder::cycle_fault, this, &AppController::cycle_fault);
    connect(recorder_.get(), &CycleRecorder::records_failed, this, &AppController::records_failed);
    connect(recorder_.get(), &CycleRecorder::records_written, this, &AppController::records_written);
    connect(recorder_.get(), &CycleRecorder::cycle_closed, this,
            [this] { set_state(MachineState::CONNECTED); });

    connect(link_.get(), &LinkSupervisor::message, this, &AppController::message);
    connect(link_.get(), &LinkSupervisor::console_line, this, &AppController::serial_console_line);
    connect(link_.get(), &LinkSupervisor::line_received, this, &AppController::on_line);
    connect(link_.get(), &LinkSupervisor::connecting, this,
            [this] { set_state(MachineState::NOT_CONNECTED); });
    // An open port alone counts as CONNECTED, without waiting for a line. A cycle that was open
    // through an outage returns to RUNNING only with its next line, in on_line().
    connect(link_.get(), &LinkSupervisor::port_opened, this, [this] { set_state(MachineState::CONNECTED); });
    connect(link_.get(), &LinkSupervisor::link_lost, this, &AppController::on_link_lost);
    connect(link_.get(), &LinkSupervisor::adapter_answered, this, &AppController::remember_adapter);
}

// Runs while the recorder and the link still exist; after an explicit shutdown() it does nothing.
AppController::~AppController() { shutdown(); }

AppConfig& AppController::config() { return cfg_; }

const AppConfig& AppController::config() const { return cfg_; }

MachineState AppController::state() const { return state_; }

bool AppController::cycle_open() const { return recorder_->cycle_active(); }

QString AppController::state_label() const { return machine_state_label(state_); }

bool AppController::holds_data_root() const { return recorder_->holds_data_root(); }

// A repeated state is dropped here, so on_line() may set RUNNING for every line of a cycle and
// listeners hear of it once. state_ and the link are updated before the signal, so a listener that
// asks back sees the new state.
void AppController::set_state(MachineState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    link_->set_connected(state != MachineState::NOT_CONNECTED);
    emit state_changed(state);
    qCInfo(lc).noquote() << QStringLiteral("State -> %1").arg(machine_state_label(state));
}

void AppController::on_line(const DeviceLine& line) {
    if (shut_down_) {
        return;
    }
    if (line.kind == DeviceLineKind::begin_marker) {
        // While not connected, a begin marker opens a cycle only if its text passes as an
        // acknowledgement; otherwise it is dropped whole. In the other states the marker needs no
        // such check.
        if (state_ == MachineState::NOT_CONNECTED && !line_acknowledged(line.text, cfg_)) {
            return;
        }
        link_->touch();
        // RUNNING is not set here: it comes back through the recorder's cycle_opened.
        recorder_->begin_cycle();
        return;
    }
    // Must come before cycle_active() is asked, so that a cycle resumed by this line also gets the
    // line in its record.
    recorder_->resume_with(line);
    if (recorder_->cycle_active()) {
        link_->touch();
        // After an outage the cycle is still open while the state is NOT_CONNECTED; its next line
        // restores RUNNING without an acknowledgement. This has to precede record(): if that line
        // closes the cycle, cycle_closed sets CONNECTED, and setting RUNNING afterwards would undo
        // it.
        set_state(MachineState::RUNNING);
        if (!line.state.isEmpty()) {
            emit phase_changed(line);
        }
        recorder_->record(line);
        return;
    }
    if (state_ == MachineState::NOT_CONNECTED) {
        // Without an open cycle a line is not recorded; here it can only lift the state to
        // CONNECTED, and a line that is not acknowledged changes nothing.
        if (line_acknowledged(line.text, cfg_)) {
            link_->touch();
            set_state(MachineState::CONNECTED);
        }
        return;
    }
    if (state_ == MachineState::CONNECTED) {
        link_->touch();
    }
}

// Leaves the cycle active, so cycle_open() can be true while the state is NOT_CONNECTED. Code that
// wants to know whether a load is being recorded must ask cycle_open(), not the state.
void AppController::on_link_lost(const QString& reason) {
    emit link_lost(recorder_->cycle_active());
    // The cycle goes on in its file and its plot, with the outage recorded in both.
    recorder_->note_link_lost(reason);
    // Not connected, cycle or not: nothing comes from the board until the port is open again.
    set_state(MachineState::NOT_CONNECTED);
}

void AppController::remember_adapter(const UsbIdentity& usb) {
    const QString text = usb_identity_text(usb);
    // The next connection attempt follows this adapter even when the file cannot take it.
    cfg_.com_port_usb_id = text;
    try {
        // Only this member changes in the file: the settings in use may hold this run's
        // command-line overrides, and the file may have been changed since it was loaded.
        ConfigLoadReport report;
        AppConfig stored = load_config(report);
        // The identity belongs to the port in use. Stored beside a different port name, it would
        // tie that port to the wrong adapter, so the file is left as it is.
        if (stored.com_port != cfg_.com_port) {
            qCWarning(lc).noquote() << QStringLiteral(
                                           "The USB adapter of %1 (%2) is not remembered: the settings "
                                           "file names port %3 now.")
                                           .arg(cfg_.com_port, format_usb_identity(usb), stored.com_port);
            return;
        }
        // The file is written only when the identity differs, so reconnecting the same adapter
        // does not rewrite the settings each time.
        if (stored.com_port_usb_id != text) {
            stored.com_port_usb_id = text;
            save_config(stored);
        }
        qCInfo(lc).noquote() << QStringLiteral("Remembered the USB adapter of port %1: %2.")
                                    .arg(cfg_.com_port, format_usb_identity(usb));
    } catch (const std::exception& error) {
        report_save_failure(error);
    }
}

void AppController::report_save_failure(const std::exception& error) {
    const QString text =
        QStringLiteral("Settings could not be saved: %1").arg(QString::fromUtf8(error.what()));
    qCCritical(lc).noquote() << text;
    emit message(text);
}

// Pass a changed copy, not the object that config() returns: the old cycles folder is read from
// cfg_ before the assignment, and with settings already changed in place both paths would be equal
// and the recorder would not be told of the move. A failed save is reported, but the new settings
// still hold for this run.
void AppController::apply_config(const AppConfig& cfg) {
    const QString previous_cycles_dir = cfg_.cycles_dir();
    cfg_ = cfg;
    try {
        save_config(cfg_);
    } catch (const std::exception& error) {
        report_save_failure(error);
    }
    // A cycle that is being recorded goes on in its file when the cycle files stay where they are.
    if (cfg_.cycles_dir() != previous_cycles_dir) {
        recorder_->move_cycles_folder();
    }
    restart_after_config_change();
}

void AppController::startup_recovery() { recorder_->startup_recovery(); }

const QStringList& AppController::recovered_at_start() const { return recorder_->recovered_at_start(); }

void AppController::start_serial() {
    if (!config_notice_.isEmpty()) {
        emit message(config_notice_);
        // Emptied after the first telling, because a configuration change comes through here again
        // and would repeat it.
        config_notice_.clear();
    }
    link_->start();
}

void AppController::restart_after_config_change() { start_serial(); }

void AppController::set_console_echo(std::function<void(const QString&)> echo) {
    link_->set_console_echo(std::move(echo));
}

void AppController::shutdown() {
    if (shut_down_) {
        return;
    }
    // Set before anything is closed, so that a line delivered during the shutdown is dropped by
    // on_line() and a second call returns at once.
    shut_down_ = true;
    // Silences only the controller's own signals. Those of the recorder and the link still reach
    // its handlers, so set_state() may still run, but listeners such as the alarm board hear
    // nothing of the closing.
    blockSignals(true);
    // The recorder closes while the link still exists, since a cycle_closed raised here leads to
    // link_->set_connected(). Should the link report a loss as it shuts down, the recorder has
    // already been closed.
    recorder_->close();
    link_->shutdown();
}

}  // namespace orvidane
