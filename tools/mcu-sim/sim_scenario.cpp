#include "sim_scenario.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace orvidane::mcu_sim {

const QStringList CYCLE_STATE_LINES = {
    QStringLiteral("STATE1_BOILER_HEAT"),  QStringLiteral("STATE2_VACUUM"),
    QStringLiteral("STATE3_RH_INJECTION"), QStringLiteral("STATE4_GAS_INJECTION"),
    QStringLiteral("STATE5_GAS_EXHAUST"),  QStringLiteral("STATE6_AERATION"),
};
const QByteArray CYCLE_COMPLETE_LINE = QByteArrayLiteral("STATE7_CYCLE_COMPLETE");
const QByteArray ABORT_LINE = QByteArrayLiteral("ABORT");
const QByteArray ERROR_LINE = QByteArrayLiteral("ERROR: Vacuum leak test failed");
// Boards with Wi-Fi print these at power-up, framed like every other free text.
const QStringList STARTUP_NOTICES = {
    QStringLiteral("#Connecting to WiFi...#"),
    QStringLiteral("#WiFi connected#"),
    QStringLiteral("#Waiting for NTP sync...#"),
    QStringLiteral("#Time synced via NTP#"),
};

namespace {

Q_LOGGING_CATEGORY(lc, "sim_scenario")

// Minutes of each phase in a 6-hour warm cycle; longer or shorter cycles keep the shares.
constexpr int PHASE_MINUTES[] = {30, 15, 30, 60, 20, 205};
constexpr int PHASES = 6;
constexpr int GAS_PHASE = 3;
// About this many noise items per noisy cycle, whatever its length.
constexpr qint64 NOISE_ITEMS_PER_CYCLE = 20;

const QByteArray COLUMN_HEADER = QByteArrayLiteral("TEMP RH% PRESS TIME");

// Bytes that are never part of a protocol line and never cut one: everything outside
// letters, digits, blank, tab and . : / - _ # %, and neither CR nor LF.
QByteArray garbage_alphabet() {
    QByteArray out;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || QByteArray(" \t.:/-_#%\r\n").contains(c)) {
            continue;
        }
        out.append(c);
    }
    return out;
}

double smoothstep(double f) { return f * f * (3.0 - 2.0 * f); }

struct Where {
    int phase;        // phase in which the cycle stops early, or PHASES to run them all
    double fraction;  // share of that phase's rows sent before stopping
};

}  // namespace

const std::vector<BuiltinScenario>& builtin_scenarios() {
    static const std::vector<BuiltinScenario> names = {
        {"complete",
         "a whole cycle: begin marker, metadata, column header, STATE1..STATE6 with "
         "telemetry rows, STATE7_CYCLE_COMPLETE"},
        {"aborted", "a cycle that ends with ABORT halfway through the gas exposure"},
        {"error", "a cycle that ends with \"ERROR: Vacuum leak test failed\" in the vacuum hold"},
        {"second-begin", "a cycle cut short in STATE3 by a new ETO begins (board reset), then a whole cycle"},
        {"wifi", "the Wi-Fi and clock start-up notices of a power-up, then a whole cycle"},
        {"noise",
         "a whole cycle with garbage bytes, half rows, a comma row and non-ASCII text between lines"},
        {"silence", "a whole cycle that goes silent (--silence seconds, real time) in the gas exposure"},
        {"unplug", "a whole cycle whose port is unplugged for --unplug seconds in the gas exposure"},
    };
    return names;
}

std::vector<qint64> phase_row_counts(qint64 rows) {
    const int total = std::accumulate(std::begin(PHASE_MINUTES), std::end(PHASE_MINUTES), 0);
    std::vector<qint64> counts(PHASES);
    std::vector<std::pair<qint64, int>> remainders;  // (remainder, phase)
    qint64 given = 0;
    for (int p = 0; p < PHASES; ++p) {
        counts[p] = rows * PHASE_MINUTES[p] / total;
        given += counts[p];
        remainders.emplace_back(rows * PHASE_MINUTES[p] % total, p);
    }
    // Largest remainder first; on a tie the earlier phase.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qint64 i = 0; given < rows; ++i, ++given) {
        ++counts[static_cast<size_t>(remainders[static_cast<size_t>(i % PHASES)].second)];
    }
    // A short cycle still shows every phase: an empty one borrows a row from the longest.
    if (rows >= PHASES) {
        for (qint64& count : counts) {
            if (count == 0) {
                --*std::max_element(counts.begin(), counts.end());
                count = 1;
            }
        }
    }
    return counts;
}

ScenarioBuilder::ScenarioBuilder(CycleOptions options)
    : options_(std::move(options)), cycle_number_(options_.cycle_number), rng_(options_.seed) {
    // The board's clock knows no time zones: keep it as plain wall time, to the second, so a
    // daylight-saving change on the host never bends the telemetry times.
    const QDateTime start = options_.start.isValid() ? options_.start : QDateTime::currentDateTime();
    const QTime t = start.time();
    clock_ = QDateTime(start.date(), QTime(t.hour(), t.minute(), t.second()), Qt::UTC);
}

void ScenarioBuilder::line(const QByteArray& text, double delay_sec) {
    steps_.push_back({StepKind::Line, text, delay_sec});
}

void ScenarioBuilder::raw(const QByteArray& bytes) { steps_.push_back({StepKind::Raw, bytes, 0.0}); }

void ScenarioBuilder::noise(int count) {
    static const QByteArray alphabet = garbage_alphabet();
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes.append(alphabet.at(static_cast<int>(rng_() % static_cast<quint32>(alphabet.size()))));
    }
    // Closed by a line break so the garbage is one rejected candidate and the next line stays whole.
    raw(bytes + "\r\n");
}

void ScenarioBuilder::pause(double sim_sec) { steps_.push_back({StepKind::Pause, {}, sim_sec}); }

void ScenarioBuilder::silence(double real_sec) {
    steps_.push_back({StepKind::Silence, {}, real_sec});
    clock_ = clock_.addMSecs(static_cast<qint64>(real_sec * 1000.0));
}

void ScenarioBuilder::unplug(double real_sec) {
    steps_.push_back({StepKind::Unplug, {}, real_sec});
    clock_ = clock_.addMSecs(static_cast<qint64>(real_sec * 1000.0));
}

Scenario ScenarioBuilder::take() {
    Scenario out;
    out.swap(steps_);
    return out;
}

void ScenarioBuilder::add_builtin(const QString& name) {
    if (name == QLatin1String("complete")) {
        cycle(Ending::Complete, Event::None);
    } else if (name == QLatin1String("aborted")) {
        cycle(Ending::Abort, Event::None);
    } else if (name == QLatin1String("error")) {
        cycle(Ending::Error, Event::None);
    } else if (name == QLatin1String("second-begin")) {
        cycle(Ending::Restart, Event::None);
        cycle(Ending::Complete, Event::None);
    } else if (name == QLatin1String("wifi")) {
        for (const QString& notice : STARTUP_NOTICES) {
            line(notice.toLatin1());
        }
        cycle(Ending::Complete, Event::None);
    } else if (name == QLatin1String("noise")) {
        cycle(Ending::Complete, Event::Noise);
    } else if (name == QLatin1String("silence")) {
        cycle(Ending::Complete, Event::Silence);
    } else if (name == QLatin1String("unplug")) {
        cycle(Ending::Complete, Event::Unplug);
    } else {
        throw std::runtime_error(QStringLiteral("unknown scenario \"%1\"").arg(name).toStdString());
    }
}

double ScenarioBuilder::jitter(double amplitude) {
    const double unit = static_cast<double>(rng_()) / 4294967296.0;  // [0, 1), same on every platform
    return (unit * 2.0 - 1.0) * amplitude;
}

void ScenarioBuilder::cycle(Ending ending, Event event) {
    Where stop{PHASES, 1.0};
    QByteArray last_line = CYCLE_COMPLETE_LINE;
    switch (ending) {
        case Ending::Complete:
            break;
        case Ending::Abort:
            stop = {GAS_PHASE, 0.5};
            last_line = ABORT_LINE;
            break;
        case Ending::Error:
            stop = {1, 0.8};  // in the leak test that follows the pump-down
            last_line = ERROR_LINE;
            break;
        case Ending::Restart:
            stop = {2, 0.5};
            last_line.clear();  // the board resets without a word
            break;
    }

    const std::vector<qint64> counts = phase_row_counts(options_.rows);
    const qint64 noise_every = std::max<qint64>(1, options_.rows / NOISE_ITEMS_PER_CYCLE);
    qint64 row_index = 0;
    int noise_index = 0;

    if (event == Event::Noise) {
        noise_item(noise_index++);
    }
    line("ETO begins");
    line("CYCLE: " + options_.cycle_name.toLatin1());
    line("CYCLE NUMBER:" + QByteArray::number(cycle_number_));
    line("DEPARTMENT: " + options_.department.toLatin1());
    line("CUSTOMER NAME: " + options_.customer.toLatin1());
    line(COLUMN_HEADER);
    ++cycle_number_;

    for (int phase = 0; phase < PHASES && phase <= stop.phase; ++phase) {
        line(CYCLE_STATE_LINES.at(phase).toLatin1());
        const qint64 n = counts[phase];
        const qint64 sent =
            phase == stop.phase ? static_cast<qint64>(std::llround(double(n) * stop.fraction)) : n;
        for (qint64 i = 0; i < sent; ++i) {
            if (phase == GAS_PHASE && i == n / 2) {
                if (event == Event::Silence) {
                    silence(options_.silence_sec);
                } else if (event == Event::Unplug) {
                    unplug(options_.unplug_sec);
                }
            }
            if (event == Event::Noise && row_index % noise_every == noise_every / 2) {
                noise_item(noise_index++);
            }
            telemetry_row(phase, static_cast<double>(i + 1) / static_cast<double>(n));
            ++row_index;
        }
    }
    if (!last_line.isEmpty()) {
        line(last_line);
    }
    qCDebug(lc) << "cycle of" << row_index << "rows generated";
}

void ScenarioBuilder::telemetry_row(int phase, double f) {
    double temp = 0.0;
    double rh = 0.0;
    double press = 0.0;
    switch (phase) {
        case 0: {  // heat-up from ambient; pressure about ambient
            temp = 24.0 + 30.5 * smoothstep(f) + jitter(0.2);
            rh = 38.0 + 6.0 * f + jitter(0.5);
            press = -0.01 + jitter(0.01);
            break;
        }
        case 1: {  // pump-down over the first 60 %, then the leak test holds the vacuum
            const double pull = std::min(1.0, f / 0.6);
            const double leak = f > 0.6 ? 0.02 * (f - 0.6) / 0.4 : 0.0;
            temp = 54.3 + jitter(0.3);
            rh = 44.0 - 20.0 * pull + jitter(0.3);
            press = -0.86 * pull + leak + jitter(0.005);
            break;
        }
        case 2: {  // steam: humidity rises, pressure creeps up
            temp = 54.3 + jitter(0.3);
            rh = 24.0 + 46.0 * smoothstep(f) + jitter(0.5);
            press = -0.84 + 0.09 * f + jitter(0.003);
            break;
        }
        case 3: {  // gas admitted over the first 15 %, then the exposure hold
            const double fill = std::min(1.0, f / 0.15);
            temp = 54.2 + jitter(0.5);
            rh = 70.0 - 4.0 * f + jitter(0.5);
            press = -0.75 + 0.33 * fill + jitter(0.005);
            break;
        }
        case 4: {  // three air washes between vacuum and ambient
            const double wash = std::fmod(3.0 * f, 1.0);
            temp = 54.3 - 4.3 * f + jitter(0.2);
            rh = 66.0 - 28.0 * f + jitter(0.5);
            press = -0.79 * (wash < 0.5 ? wash * 2.0 : 2.0 - wash * 2.0) - 0.005 + jitter(0.004);
            break;
        }
        default: {  // aeration: warm air at about ambient pressure
            temp = 50.0 + jitter(0.5);
            rh = 38.0 - 13.0 * f + jitter(0.5);
            press = -0.005 + jitter(0.01);
            break;
        }
    }
    if (std::fabs(press) < 0.0005) {
        press = 0.0;  // never print -0.000
    }
    clock_ = clock_.addMSecs(static_cast<qint64>(std::llround(options_.interval_sec * 1000.0)));
    const QString row = QString::asprintf("# %.1f  %.1f  %.3f  ", temp, rh, press) +
                        clock_.toString(QStringLiteral("dd/MM/yyyy  HH:mm:ss")) + QStringLiteral(" #");
    line(row.toLatin1(), options_.interval_sec);
}

void ScenarioBuilder::noise_item(int index) {
    switch (index % 4) {
        case 0:
            noise(8 + static_cast<int>(rng_() % 24));
            break;
        case 1:  // the board restarted printing in the middle of a row
            raw(QString::asprintf("# %.1f  %.1f  -0.4\r\n", 54.0 + jitter(0.5), 60.0 + jitter(2.0))
                    .toLatin1());
            break;
        case 2:
            raw(QByteArrayLiteral("54.8,62.0,-0.412,08/01/2017,21:09:11\r\n"));
            break;
        default:
            raw(QStringLiteral("Temp\u00e9rature 54.8\u00b0C\r\n").toUtf8());
            break;
    }
}

}  // namespace orvidane::mcu_sim
