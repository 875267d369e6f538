#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <random>
#include <vector>

namespace orvidane::mcu_sim {

// What the board does, one step after the other.
enum class StepKind {
    Line,     // print a line (the line ending is added when sent) and wait for its acknowledgement
    Raw,      // write bytes as they are, no acknowledgement (noise, half lines)
    Pause,    // do nothing for simulated seconds (divided by the speed factor)
    Silence,  // do nothing for real seconds, whatever the speed factor
    Unplug,   // withdraw the port, wait real seconds, offer it again
};

struct SimStep {
    StepKind kind = StepKind::Line;
    // Line: the text without line ending; Raw: the bytes to write.
    QByteArray bytes;
    // Line: simulated seconds before it is printed; Pause: simulated seconds;
    // Silence and Unplug: real seconds.
    double seconds = 0.0;

    bool operator==(const SimStep& other) const {
        return kind == other.kind && bytes == other.bytes && seconds == other.seconds;
    }
};

using Scenario = std::vector<SimStep>;

// Shape of the generated cycles.
struct CycleOptions {
    QDateTime start;            // board clock at the first cycle's begin marker
    double interval_sec = 2.0;  // board clock step between telemetry rows
    qint64 rows = 10800;        // telemetry rows per complete cycle (6 h at 2 s)
    int cycle_number = 1234;    // of the first cycle; each further cycle takes the next
    QString cycle_name = QStringLiteral("Warm Cycle");
    QString department = QStringLiteral("CSSD");
    QString customer = QStringLiteral("City General Hospital");
    quint32 seed = 1;            // noise and measurement jitter are reproducible
    double silence_sec = 130.0;  // longer than the monitor's default 120 s silence timeout
    double unplug_sec = 3.0;
};

// The phases of a cycle in board order, with their state lines.
extern const QStringList CYCLE_STATE_LINES;
extern const QByteArray CYCLE_COMPLETE_LINE;
extern const QByteArray ABORT_LINE;
extern const QByteArray ERROR_LINE;
extern const QStringList STARTUP_NOTICES;

// Names accepted by ScenarioBuilder::add_builtin, with a one-line description each.
struct BuiltinScenario {
    const char* name;
    const char* description;
};
const std::vector<BuiltinScenario>& builtin_scenarios();

// Builds scenarios step by step; the board clock and the cycle number carry on from one
// generated cycle to the next, so chained cycles look like one board's day.
class ScenarioBuilder {
public:
    explicit ScenarioBuilder(CycleOptions options);

    // Appends a built-in scenario; throws std::runtime_error for an unknown name.
    void add_builtin(const QString& name);

    void line(const QByteArray& text, double delay_sec = 0.0);
    void raw(const QByteArray& bytes);
    // Random garbage bytes that can never form a protocol line, closed by CR LF.
    void noise(int count);
    void pause(double sim_sec);
    void silence(double real_sec);
    void unplug(double real_sec);

    Scenario take();

private:
    enum class Ending { Complete, Abort, Error, Restart };
    enum class Event { None, Noise, Silence, Unplug };

    void cycle(Ending ending, Event event);
    void telemetry_row(int phase, double fraction);
    void noise_item(int index);
    double jitter(double amplitude);

    CycleOptions options_;
    QDateTime clock_;
    int cycle_number_;
    std::mt19937 rng_;
    Scenario steps_;
};

// Rows per phase for a cycle of `rows` telemetry rows (the shares of a 6-hour warm cycle).
std::vector<qint64> phase_row_counts(qint64 rows);

}  // namespace orvidane::mcu_sim
