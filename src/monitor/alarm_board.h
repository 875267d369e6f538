#pragma once

#include "monitor/controller.h"
#include "monitor/link_timer.h"
#include "records/cycle_file_reader.h"
#include "settings/config.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orvidane {

// What must not go unseen by the operator.
enum class Alarm {
    cycle_aborted,         // the board ended the cycle with ABORT
    cycle_error,           // the board ended the cycle with an error
    link_lost,             // the serial link failed while a cycle was being recorded
    records_failing,       // a cycle file or the ledger could not be written
    data_root_unwritable,  // the data root's folders cannot be written
    cycle_recovered,       // the program ended during a cycle: its file was saved as incomplete at start
};

struct RaisedAlarm {
    Alarm alarm;
    QString text;  // names the problem, for the banner and the notification
    QDateTime raised_at;
};

// The alarms that stand, from the controller's signals and the data-root check. An alarm is raised
// once (told and logged once, however often its condition repeats) and stands until acknowledged
// or resolved (records written again, the data root writable); a lost link and a cycle's bad end
// stand until acknowledged. While a cycle runs the data root is probed every PROBE_INTERVAL, since
// rows written to an open file do not notice a folder that became read-only. No widgets: the window
// shows it, the monitor without a window prints it, the log keeps it. Lives on the GUI thread.
class AlarmBoard : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds PROBE_INTERVAL{5000};

    // `make_timer` makes the probe's timer ("records_probe_timer"), a QTimer when empty.
    explicit AlarmBoard(QObject* parent = nullptr, const LinkTimerFactory& make_timer = {});

    // Takes its conditions from the controller's signals, and the data root to probe from its
    // settings, from now on; raises the notice of cycles that its start-up recovery saved as
    // incomplete.
    void watch(const AppController& controller);
    // Tries to write in the settings' cycle and report folders (made when missing); raises or
    // resolves the data-root alarm.
    void check_data_root(const AppConfig& cfg);
    void acknowledge(Alarm alarm);

    // In the order they were raised.
    const QList<RaisedAlarm>& active() const { return active_; }
    bool is_raised(Alarm alarm) const;

signals:
    // A new alarm; not told again while it stands.
    void raised(orvidane::Alarm alarm, const QString& text);
    // An alarm resolved or acknowledged, with its last text.
    void cleared(orvidane::Alarm alarm, const QString& text);
    // The list of standing alarms (or a text in it) changed.
    void changed();

private:
    void raise(Alarm alarm, const QString& text);
    void resolve(Alarm alarm, const char* why);
    void on_cycle_ended(CycleResult result);
    void on_state_changed(MachineState state);

    QList<RaisedAlarm> active_;
    const AppController* controller_ = nullptr;
    std::unique_ptr<LinkTimer> probe_timer_;
    // The board's line that ended the cycle that is ending.
    QString fault_line_;
};

}  // namespace orvidane

Q_DECLARE_METATYPE(orvidane::Alarm)
