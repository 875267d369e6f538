/*
 * Turns the controller's signals and trial writes in the record folders into a list of standing
 * alarms, with at most one entry for a kind. The conditions found here pass through raise() and
 * resolve(), which change the list first and emit afterwards, so a listener that asks active() or
 * is_raised() gets the new answer. watch() makes the connections and keeps the controller for the
 * timed probe, which is started on RUNNING and stopped in the other states.
 */
#include "monitor/alarm_board.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <algorithm>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "alarm_board")

// Why records cannot be written in `folder` (made when missing), or nothing when they can.
std::optional<QString> folder_write_problem(const QString& folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    // mkpath also answers true for a folder that exists already, so this branch means a missing
    // folder that could not be made.
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("the folder %1 cannot be created").arg(shown);
    }
    // Only a file actually made there shows that records can be: permissions, a read-only medium
    // and a full quota all answer here.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    // Qt replaces the XXXXXX by a unique ending, so monitors that probe one folder together do not
    // collide. The file is removed when `probe` goes out of scope, on both ways out.
    if (!probe.open()) {
        return QStringLiteral("nothing can be written in %1 (%2)").arg(shown, probe.errorString());
    }
    return std::nullopt;
}

}  // namespace

AlarmBoard::AlarmBoard(QObject* parent, const LinkTimerFactory& make_timer) : QObject(parent) {
    qRegisterMetaType<Alarm>();
    // The callback asks for controller_ because the timer exists from construction, before watch()
    // has given the board a controller.
    LinkTimerSpec spec{QStringLiteral("records_probe_timer"), true, [this] {
                           if (controller_) {
                               check_data_root(controller_->config());
                           }
                       }};
    probe_timer_ =
        make_timer ? make_timer(*this, std::move(spec)) : make_qt_link_timer(*this, std::move(spec));
}

// Call it once, after startup_recovery() and before a cycle runs: a second call would double the
// connections, the recovered files are read only here, and state_changed tells changes, not the
// state that already holds. The controller is kept as a plain pointer, so it must outlive the
// probing.
void AlarmBoard::watch(const AppController& controller) {
    controller_ = &controller;
    // Only remembered here: the alarm is raised by the cycle_ended that follows, which knows
    // whether the cycle was aborted or in error.
    connect(&controller, &AppController::cycle_fault, this,
            [this](const QString& line) { fault_line_ = line; });
    connect(&controller, &AppController::cycle_ended, this, &AlarmBoard::on_cycle_ended);
    connect(&controller, &AppController::state_changed, this, &AlarmBoard::on_state_changed);
    // Raised the moment the loss is known; it stands until acknowledged, also when the data comes
    // again: the outage is a fact of the cycle that someone has to have seen.
    connect(&controller, &AppController::cycle_link_lost, this, [this](const QDateTime& no_data_since) {
        raise(Alarm::link_lost,
              QStringLiteral("Link to the sterilizer lost during a cycle: no data since %1.")
                  .arg(no_data_since.toString(QStringLiteral("HH:mm:ss"))));
    });
    connect(&controller, &AppController::records_failed, this, [this](const QString& text) {
        raise(Alarm::records_failing, QStringLiteral("Records not written. %1").arg(text));
    });
    const QStringList& recovered = controller.recovered_at_start();
    if (!recovered.isEmpty()) {
        QStringList names;
        for (const QString& path : recovered) {
            names << QFileInfo(path).fileName();
        }
        raise(Alarm::cycle_recovered,
              QStringLiteral("The program ended during a cycle; its record was saved as incomplete: %1. "
                             "Its load has no complete record.")
                  .arg(names.join(QStringLiteral(", "))));
    }
    connect(&controller, &AppController::records_written, this, [this] {
        resolve(Alarm::records_failing, "records are written again");
        resolve(Alarm::data_root_unwritable, "records are written again");
    });
}

// Stops at the first folder that fails, so the text names one folder even when both are
// unwritable. The alarm is resolved only after both have taken a probe file.
void AlarmBoard::check_data_root(const AppConfig& cfg) {
    for (const QString& folder : {cfg.cycles_dir(), cfg.graphs_dir()}) {
        if (const std::optional<QString> problem = folder_write_problem(folder)) {
            raise(
                Alarm::data_root_unwritable,
                QStringLiteral("Records not written. The data root cannot be written: %1. Cycles will not be "
                               "recorded.")
                    .arg(*problem));
            return;
        }
    }
    resolve(Alarm::data_root_unwritable, "the data root is writable");
}

// Removes the entry, not its cause. If the data root is still unwritable during a cycle, the next
// failing probe finds no entry and raises the alarm as a new one.
void AlarmBoard::acknowledge(Alarm alarm) { resolve(alarm, "acknowledged"); }

bool AlarmBoard::is_raised(Alarm alarm) const {
    return std::any_of(active_.begin(), active_.end(),
                       [alarm](const RaisedAlarm& raised) { return raised.alarm == alarm; });
}

void AlarmBoard::on_cycle_ended(CycleResult result) {
    // The board's own words, when it gave them: they say which fault to look for.
    const QString line = fault_line_;
    // Cleared for every result, a normal end too, so that a line from this cycle cannot turn up in
    // a later cycle's alarm.
    fault_line_.clear();
    if (result == CycleResult::aborted) {
        raise(Alarm::cycle_aborted,
              line.isEmpty()
                  ? QStringLiteral("Cycle aborted: the sterilizer ended the cycle with ABORT.")
                  : QStringLiteral("Cycle aborted: the sterilizer ended the cycle with \"%1\".").arg(line));
    } else if (result == CycleResult::error) {
        raise(Alarm::cycle_error,
              line.isEmpty()
                  ? QStringLiteral("Cycle ended in error: the sterilizer reported a fault.")
                  : QStringLiteral("Cycle ended in error: the sterilizer reported \"%1\".").arg(line));
    }
}

void AlarmBoard::on_state_changed(MachineState state) {
    // The folder is probed while a cycle runs: its rows go to a file already open.
    if (state == MachineState::RUNNING) {
        probe_timer_->start(PROBE_INTERVAL);
    } else {
        // A lost link also ends the probing, since the controller then leaves RUNNING even with
        // the cycle still open; the cycle's next line brings RUNNING back and starts it again.
        probe_timer_->stop();
    }
}

void AlarmBoard::raise(Alarm alarm, const QString& text) {
    const auto it = std::find_if(active_.begin(), active_.end(),
                                 [alarm](const RaisedAlarm& raised) { return raised.alarm == alarm; });
    if (it != active_.end()) {
        // Standing already: the latest words, told and logged once.
        if (it->text != text) {
            // raised_at and the place in the list stay those of the first raise. Two outages in
            // one cycle, since 10:02:05 and then since 10:40:10, leave one entry that shows the
            // second time, with one raised() and two changed().
            it->text = text;
            emit changed();
        }
        return;
    }
    active_.append(RaisedAlarm{alarm, text, QDateTime::currentDateTime()});
    qCCritical(lc).noquote() << QStringLiteral("Alarm: %1").arg(text);
    emit raised(alarm, text);
    emit changed();
}

// Does nothing when the alarm does not stand, so callers may report a good condition as often as
// they see it; records_written and the passing probes rely on that.
void AlarmBoard::resolve(Alarm alarm, const char* why) {
    const auto it = std::find_if(active_.begin(), active_.end(),
                                 [alarm](const RaisedAlarm& raised) { return raised.alarm == alarm; });
    if (it == active_.end()) {
        return;
    }
    qCInfo(lc).noquote() << QStringLiteral("Alarm cleared (%1): %2").arg(QLatin1String(why), it->text);
    // Copied because erase() invalidates the iterator, while cleared() still needs the alarm and
    // its last text.
    const RaisedAlarm gone = *it;
    active_.erase(it);
    emit cleared(gone.alarm, gone.text);
    emit changed();
}

}  // namespace orvidane
