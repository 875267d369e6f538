// orvidane-mcu-sim: plays the sterilizer controller board on a pseudo-terminal or a serial device.

#include "sim_engine.h"
#include "sim_port.h"
#include "sim_scenario.h"
#include "sim_scenario_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using namespace orvidane::mcu_sim;

// Lets the signal handler reach the engine. It is set only around the run, and null means that
// there is no engine to stop yet or any more.
std::atomic<SimEngine*> g_engine{nullptr};
// Remembers a signal that arrives while g_engine is still null; main() looks at it once the engine
// is published.
std::atomic<bool> g_stop_requested{false};

// The flag is set before the pointer is read, while main() stores the pointer before it reads the
// flag. Whatever the moment of the signal, at least one side sees the other, and a stop requested
// twice does no harm.
extern "C" void on_stop_signal(int) {
    g_stop_requested = true;
    if (SimEngine* engine = g_engine.load()) {
        engine->request_stop();
    }
}

void install_stop_handlers() {
    // The braces zero sa_flags, so SA_RESTART is off and a blocked call returns with EINTR. The
    // engine's read, write and wait loops expect that.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

// Marks mistakes on the command line, which end with status 2. As it derives from runtime_error, a
// handler for it must stand before the general one, which gives status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the option's value or throws UsageError. An option that is not set yields its declared
// default, which passes through the same checks.
double seconds_option(const QCommandLineParser& parser, const QString& name, bool allow_zero) {
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0.0 || (!allow_zero && value == 0.0)) {
        throw UsageError(
            QStringLiteral("--%1 needs a %2 number of seconds")
                .arg(name, allow_zero ? QStringLiteral("non-negative") : QStringLiteral("positive"))
                .toStdString());
    }
    return value;
}

// toLongLong() refuses fractions, trailing text and an empty value, so "2.5" is an error here and
// is not rounded.
qint64 integer_option(const QCommandLineParser& parser, const QString& name, qint64 lowest) {
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < lowest) {
        throw UsageError(
            QStringLiteral("--%1 needs a whole number of at least %2").arg(name).arg(lowest).toStdString());
    }
    return value;
}

// "21600", "360m", "6h", "90s".
double parse_duration(const QString& text) {
    // Each path leaves exactly one unit letter at the end, so a single chop(1) below fits them
    // all. "360m" becomes 360 times 60, and a bare "21600" first gains an s and loses it again;
    // both give 21600 seconds.
    QString number = text.trimmed();
    double unit = 1.0;
    if (number.endsWith(QLatin1Char('h'))) {
        unit = 3600.0;
    } else if (number.endsWith(QLatin1Char('m'))) {
        unit = 60.0;
    } else if (!number.endsWith(QLatin1Char('s'))) {
        // Any other ending lands here too. "6H" becomes "6Hs", is cut back to "6H" and then fails
        // as a number, so units must be lower case.
        number += QLatin1Char('s');
    }
    number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok) * unit;
    // Tested after the multiplication, so a number that only overflows once it is scaled to
    // seconds is refused as well.
    if (!ok || !std::isfinite(value) || value <= 0.0) {
        throw UsageError(
            QStringLiteral("--duration needs a positive time such as 6h, 90m or 120s, not \"%1\"")
                .arg(text)
                .toStdString());
    }
    return value;
}

// An empty result is a valid answer, meaning no line ending, so an unknown name has to throw and
// cannot be reported by an empty value.
QByteArray parse_line_ending(const QString& name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("crlf")) return QByteArrayLiteral("\r\n");
    if (lower == QLatin1String("lf")) return QByteArrayLiteral("\n");
    if (lower == QLatin1String("cr")) return QByteArrayLiteral("\r");
    if (lower == QLatin1String("none")) return {};
    throw UsageError(QStringLiteral("--line-ending must be crlf, lf, cr or none").toStdString());
}

QString description() {
    QString text = QStringLiteral(
        "Plays the sterilizer's controller board. It prints one line, then waits for the poll payload\n"
        "before the next; without a poll it gives up after its acknowledgement timeout and goes on,\n"
        "counting that. It serves a new pseudo-terminal (raw), published under --link as a symbolic\n"
        "link, or a serial device given with --device (raw 8N1 at --baud). It ends by itself after the\n"
        "scenario, or on SIGINT/SIGTERM, and then prints on standard output:\n"
        "  mcu-sim summary: lines_sent=N polls_received=N ack_timeouts=N\n"
        "lines_sent counts the printed lines (not raw bytes or noise), also those printed while\n"
        "nobody had the port open, which are lost as on a real line.\n"
        "Exit status: 0 after the scenario or a stop signal, 1 on a port or file failure, 2 on bad usage.\n"
        "\n"
        "Built-in scenarios (--scenario, several joined by commas run one after the other):\n");
    // The list is taken from the scenarios themselves, so a new built-in shows up in the help
    // without a change here. leftJustified() pads names to 14 columns and does not cut longer
    // ones.
    for (const BuiltinScenario& s : builtin_scenarios()) {
        text += QStringLiteral("  %1%2\n")
                    .arg(QString::fromLatin1(s.name).leftJustified(14), QString::fromLatin1(s.description));
    }
    text += QStringLiteral(
        "A cycle lasts --duration (or --rows telemetry rows) with a row every --interval seconds of\n"
        "board clock; the real wait between rows is interval / --speed, and at a very high speed the\n"
        "board runs as fast as the polls come. Telemetry times follow the board clock from --start.\n\n");
    text += QString::fromLatin1(SCENARIO_FILE_HELP);
    return text;
}

}  // namespace

// Runs in three stages: read the command line, build the scenario, port and engine, then play. The
// build stage sits in one try block so that a bad option gives 2 and a failing port or file gives
// 1; a failure during play also gives 1, but the summary is still printed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvidane-mcu-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVIDANE_MCU_SIM_VERSION));
    // Gives Qt's log lines the same prefix as the messages printed with fprintf below.
    qSetMessagePattern(QStringLiteral("orvidane-mcu-sim: %{if-warning}warning: %{endif}%{message}"));
    // From here on a stop signal no longer kills the process. Until the engine exists it is only
    // remembered and takes effect before the first step.
    install_stop_handlers();

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("link"),
         QStringLiteral("Publish the pseudo-terminal under <path> (a symbolic link)."),
         QStringLiteral("path")},
        {QStringLiteral("device"),
         QStringLiteral("Use the serial device <path> instead of a pseudo-terminal."),
         QStringLiteral("path")},
        {QStringLiteral("baud"), QStringLiteral("Line speed (default 9600)."), QStringLiteral("rate"),
         QStringLiteral("9600")},
        {QStringLiteral("scenario"),
         QStringLiteral("Built-in scenarios, comma-separated (default complete)."), QStringLiteral("names"),
         QStringLiteral("complete")},
        {QStringLiteral("scenario-file"), QStringLiteral("Play the scenario file <path> instead."),
         QStringLiteral("path")},
        {QStringLiteral("print-scenario"),
         QStringLiteral("Write the scenario in the file format to standard output and exit.")},
        {QStringLiteral("speed"), QStringLiteral("Simulated seconds per real second (default 1)."),
         QStringLiteral("factor"), QStringLiteral("1")},
        {QStringLiteral("interval"), QStringLiteral("Board seconds between telemetry rows (default 2)."),
         QStringLiteral("seconds"), QStringLiteral("2")},
        {QStringLiteral("duration"),
         QStringLiteral("Cycle length in board time: seconds, or with s, m or h (default 6h)."),
         QStringLiteral("time"), QStringLiteral("6h")},
        {QStringLiteral("rows"), QStringLiteral("Telemetry rows per cycle; overrides --duration."),
         QStringLiteral("count")},
        {QStringLiteral("start"),
         QStringLiteral("Board clock at the first begin marker, yyyy-MM-ddTHH:mm:ss (default now)."),
         QStringLiteral("datetime")},
        {QStringLiteral("cycle-number"), QStringLiteral("Number of the first cycle (default 1234)."),
         QStringLiteral("n"), QStringLiteral("1234")},
        {QStringLiteral("cycle-name"), QStringLiteral("Cycle name (default \"Warm Cycle\")."),
         QStringLiteral("text"), QStringLiteral("Warm Cycle")},
        {QStringLiteral("department"), QStringLiteral("Department (default CSSD)."), QStringLiteral("text"),
         QStringLiteral("CSSD")},
        {QStringLiteral("customer"), QStringLiteral("Customer name (default \"City General Hospital\")."),
         QStringLiteral("text"), QStringLiteral("City General Hospital")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the jitter and noise (default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("silence"), QStringLiteral("Real seconds of the silence scenario (default 130)."),
         QStringLiteral("seconds"), QStringLiteral("130")},
        {QStringLiteral("unplug"), QStringLiteral("Real seconds of the unplug scenario (default 3)."),
         QStringLiteral("seconds"), QStringLiteral("3")},
        {QStringLiteral("poll"), QStringLiteral("Poll payload that releases the next line (default ok)."),
         QStringLiteral("text"), QStringLiteral("ok")},
        {QStringLiteral("ack-timeout"), QStringLiteral("Real seconds to wait for a poll (default 5)."),
         QStringLiteral("seconds"), QStringLiteral("5")},
        {QStringLiteral("line-ending"), QStringLiteral("After each line: crlf (default), lf, cr or none."),
         QStringLiteral("name"), QStringLiteral("crlf")},
        {QStringLiteral("wait-for-poll"),
         QStringLiteral("Print nothing until a poll shows that someone reads: at the start, after an "
                        "unplug, and whenever the port was left without a listener.")},
        {QStringLiteral("linger"), QStringLiteral("Keep the port open <seconds> after the scenario."),
         QStringLiteral("seconds"), QStringLiteral("0")},
        {QStringLiteral("record"), QStringLiteral("Write every line sent, one per line, to <path>."),
         QStringLiteral("path")},
        {QStringLiteral("verbose"), QStringLiteral("Log every line sent and every missed acknowledgement.")},
    });
    // Parsed by hand so that every usage error, an unknown option too, exits with 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "orvidane-mcu-sim: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    // parse() merely records that help or version was asked for. showHelp() and showVersion()
    // print and end the process, so neither returns here.
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "orvidane-mcu-sim: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    // Turns off the debug messages for each sent line and missed acknowledgement; information and
    // warnings still come through.
    if (!parser.isSet(QStringLiteral("verbose"))) {
        QLoggingCategory::setFilterRules(QStringLiteral("sim_*.debug=false"));
    }

    // Declared before the engine, which keeps a reference to it. Locals are destroyed in reverse
    // order, so the engine goes first.
    std::unique_ptr<SimPort> port;
    std::unique_ptr<SimEngine> engine;
    Scenario scenario;
    try {
        CycleOptions cycle;
        // Read before the row count because it is the divisor there; zero is refused.
        cycle.interval_sec = seconds_option(parser, QStringLiteral("interval"), false);
        // With --rows set, --duration is not looked at. Otherwise the length is turned into rows
        // and rounded to the nearest: the default 6h at 2 s is 21600 / 2 = 10800 rows.
        cycle.rows =
            parser.isSet(QStringLiteral("rows"))
                ? integer_option(parser, QStringLiteral("rows"), 0)
                : std::llround(parse_duration(parser.value(QStringLiteral("duration"))) / cycle.interval_sec);
        if (parser.isSet(QStringLiteral("start"))) {
            cycle.start = QDateTime::fromString(parser.value(QStringLiteral("start")), Qt::ISODate);
            if (!cycle.start.isValid()) {
                throw UsageError("--start needs a date and time written yyyy-MM-ddTHH:mm:ss");
            }
        }
        cycle.cycle_number = static_cast<int>(integer_option(parser, QStringLiteral("cycle-number"), 0));
        cycle.cycle_name = parser.value(QStringLiteral("cycle-name"));
        cycle.department = parser.value(QStringLiteral("department"));
        cycle.customer = parser.value(QStringLiteral("customer"));
        cycle.seed = static_cast<quint32>(integer_option(parser, QStringLiteral("seed"), 0));
        // Zero is allowed for both: the engine's wait then ends as soon as it sees that the
        // deadline has been reached.
        cycle.silence_sec = seconds_option(parser, QStringLiteral("silence"), true);
        cycle.unplug_sec = seconds_option(parser, QStringLiteral("unplug"), true);

        if (parser.isSet(QStringLiteral("scenario-file"))) {
            // The cycle options go in here as well, so they are not reserved for the built-in
            // scenarios. A failure to load keeps its runtime_error and ends with status 1.
            scenario = load_scenario_file(parser.value(QStringLiteral("scenario-file")), cycle);
        } else {
            ScenarioBuilder builder(cycle);
            // One builder takes the names in the order given, so the scenarios form a single
            // sequence. Blanks around the commas are trimmed.
            for (const QString& name : parser.value(QStringLiteral("scenario")).split(QLatin1Char(','))) {
                try {
                    builder.add_builtin(name.trimmed());
                } catch (const std::runtime_error& e) {
                    // A name the builder refuses is a mistake in the command line, so it is
                    // rethrown to give status 2; uncaught here it would give 1.
                    throw UsageError(e.what());
                }
            }
            scenario = builder.take();
        }
        // Leaves before a port is opened, so a scenario can be printed without a device and
        // without creating a pseudo-terminal.
        if (parser.isSet(QStringLiteral("print-scenario"))) {
            const QByteArray text = format_scenario(scenario);
            // Written by length, not as a C string, so a zero byte would not cut the output short.
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
            return 0;
        }

        SimSettings settings;
        settings.poll_payload = parser.value(QStringLiteral("poll")).toUtf8();
        settings.ack_timeout_sec = seconds_option(parser, QStringLiteral("ack-timeout"), false);
        settings.speed = seconds_option(parser, QStringLiteral("speed"), false);
        settings.line_ending = parse_line_ending(parser.value(QStringLiteral("line-ending")));
        settings.wait_for_poll = parser.isSet(QStringLiteral("wait-for-poll"));
        settings.linger_sec = seconds_option(parser, QStringLiteral("linger"), true);
        settings.record_path = parser.value(QStringLiteral("record"));

        const int baud = static_cast<int>(integer_option(parser, QStringLiteral("baud"), 1));
        if (parser.isSet(QStringLiteral("device"))) {
            if (parser.isSet(QStringLiteral("link"))) {
                throw UsageError("--link and --device exclude each other");
            }
            port = std::make_unique<DevicePort>(parser.value(QStringLiteral("device")), baud);
        } else {
            port = std::make_unique<PtyPort>(parser.value(QStringLiteral("link")), baud);
        }
        // Stays inside the try block because the constructor can fail too: it opens the record
        // file and creates the stop pipe.
        engine = std::make_unique<SimEngine>(*port, settings);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orvidane-mcu-sim: %s\n", e.what());
        return 2;
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "orvidane-mcu-sim: %s\n", e.what());
        return 1;
    }

    // The pointer must be published before the flag is read. The other way round, a signal between
    // the two steps would find no engine and its flag would go unread.
    g_engine = engine.get();
    if (g_stop_requested) {
        engine->request_stop();
    }
    int status = 0;
    try {
        // The result tells a finished scenario from a stopped one, but both end with status 0, so
        // it is not used.
        engine->run(scenario);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "orvidane-mcu-sim: %s\n", e.what());
        status = 1;
    }
    // Cleared while the engine still exists, so a later signal cannot reach a destroyed object.
    g_engine = nullptr;
    // Also printed after a failed run, with the counts reached up to then.
    std::printf("%s\n", engine->summary().toUtf8().constData());
    std::fflush(stdout);
    return status;
}
