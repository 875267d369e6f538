/*
 * Converts between the scenario text format and the list of steps the simulated board runs.
 * Reading goes through parse_scenario, which splits the text into lines and turns them into calls
 * on a single ScenarioBuilder, whose steps are taken at the end; load_scenario_file only supplies
 * the bytes of a file and its path for error messages. format_scenario goes the other way and
 * writes a step list as text. The two directions must stay in step: both track a current interval
 * that starts at 0, and escape writes only sequences that unescape accepts. Errors are thrown as
 * std::runtime_error, so a failed parse returns no partial scenario.
 */
#include "sim_scenario_file.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace orvidane::mcu_sim {

// The parser compares directive words on its own and does not read this text, so a new or changed
// directive needs an edit here and in parse_scenario.
const char* const SCENARIO_FILE_HELP =
    "Scenario file format (UTF-8 or plain bytes, one entry per line):\n"
    "  any other line       printed as it stands (a trailing CR is dropped), then the board\n"
    "                       waits for its poll; telemetry rows are written \"# ... #\" as usual\n"
    "  blank line           ignored\n"
    "  @# text              a comment\n"
    "  @line TEXT           prints TEXT exactly, for a text that starts with @ or is empty\n"
    "  @interval SECONDS    simulated seconds before each following printed line (default 0);\n"
    "                       the real wait is SECONDS / --speed\n"
    "  @pause SECONDS       waits SECONDS simulated seconds (SECONDS / --speed real seconds)\n"
    "  @silence SECONDS     prints nothing for SECONDS real seconds, whatever the speed;\n"
    "                       polls are counted but release nothing\n"
    "  @unplug SECONDS      closes the port (the peer gets a hang-up, the published path goes),\n"
    "                       waits SECONDS real seconds, then offers a new port under the same path\n"
    "  @raw BYTES           writes BYTES with no line ending and no wait for a poll; escapes\n"
    "                       \\r \\n \\t \\\\ and \\xHH\n"
    "  @noise COUNT         writes COUNT random garbage bytes (never # CR LF or protocol\n"
    "                       characters), then CR LF\n"
    "  @builtin NAME        inserts a built-in scenario, generated with the cycle options\n";

namespace {

// Being noreturn lets the parser go straight on after a failed check, since control never comes
// back from here.
[[noreturn]] void bad(const QString& origin, int line, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1:%2: %3").arg(origin).arg(line).arg(reason).toStdString());
}

// Without a precision, std::to_chars gives the shortest text that reads back as exactly the same
// double, always with a point as decimal separator. 0.1 becomes "0.1", and 64 characters are ample
// for any double in this form.
QByteArray format_number(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return QByteArray(buf, static_cast<int>(result.ptr - buf));
}

// The -1 doubles as the test for a valid digit in unescape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escapes of @raw; an empty result with `ok` false means a bad escape.
QByteArray unescape(const QByteArray& text, bool* ok) {
    QByteArray out;
    *ok = true;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.append(text[i]);
            continue;
        }
        // A backslash at the very end yields '\0' here, which matches no escape and so ends in the
        // failure branch.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        ++i;
        if (next == 'r') {
            out.append('\r');
        } else if (next == 'n') {
            out.append('\n');
        } else if (next == 't') {
            out.append('\t');
        } else if (next == '\\') {
            out.append('\\');
        } else if (next == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // i stands on the 'x' at this point. For \x1B the digits give 1 * 16 + 11 = 27; i then
            // skips both digits, and the loop's own ++i moves to the next character.
            out.append(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            *ok = false;
            return {};
        }
    }
    return out;
}

QByteArray escape(const QByteArray& bytes) {
    QByteArray out;
    for (const char c : bytes) {
        // Plain char may be signed, so a byte such as 0xFF would compare as negative and print
        // wrongly in hex without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u >= 0x7F) {
            // The padding matters because unescape demands exactly two digits: byte 7 is written
            // as \x07, not \x7.
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace

Scenario parse_scenario(const QByteArray& text, const CycleOptions& options, const QString& origin) {
    // One builder serves the whole text, so several @builtin entries continue from each other
    // instead of each starting afresh from the options.
    ScenarioBuilder builder(options);
    double interval = 0.0;
    const QList<QByteArray> lines = text.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        // Counted from 1 and taken from the split index, so skipped blank and comment lines still
        // count and error messages match an editor's numbering.
        const int number = index + 1;
        QByteArray line = lines[index];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        // Only an '@' in the first column marks a directive; an indented one is printed as text,
        // leading blanks included.
        if (!line.startsWith('@')) {
            builder.line(line, interval);
            continue;
        }
        const int blank = line.indexOf(' ');
        const QByteArray word = blank < 0 ? line.mid(1) : line.mid(1, blank - 1);
        // Only the first space separates word and argument, and the rest is kept untouched. "@line
        // x" with two spaces therefore prints " x", and trailing blanks survive in @line and @raw;
        // the other directives trim for themselves.
        const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
        if (word.startsWith('#')) {
            continue;
        }
        if (word == "line") {
            builder.line(argument, interval);
        } else if (word == "raw") {
            bool ok = false;
            const QByteArray bytes = unescape(argument, &ok);
            if (!ok) {
                bad(origin, number, QStringLiteral("bad escape in @raw"));
            }
            builder.raw(bytes);
        } else if (word == "builtin") {
            // The builder knows nothing of the file, so its message is wrapped again with origin
            // and line number. The current interval is not passed on, so @interval has no say in
            // the generated steps.
            try {
                builder.add_builtin(QString::fromUtf8(argument.trimmed()));
            } catch (const std::runtime_error& e) {
                bad(origin, number, QString::fromUtf8(e.what()));
            }
        } else if (word == "noise") {
            bool ok = false;
            const int count = argument.trimmed().toInt(&ok);
            if (!ok || count < 1 || count > 65536) {
                bad(origin, number, QStringLiteral("@noise needs a byte count from 1 to 65536"));
            }
            builder.noise(count);
        } else if (word == "interval" || word == "pause" || word == "silence" || word == "unplug") {
            bool ok = false;
            const double seconds = argument.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0.0) {
                bad(origin, number,
                    QStringLiteral("@%1 needs a number of seconds").arg(QString::fromUtf8(word)));
            }
            if (word == "interval") {
                // Adds no step; it only changes the delay handed over with later plain and @line
                // entries, until the next @interval.
                interval = seconds;
            } else if (word == "pause") {
                builder.pause(seconds);
            } else if (word == "silence") {
                builder.silence(seconds);
            } else {
                builder.unplug(seconds);
            }
        } else {
            bad(origin, number, QStringLiteral("unknown directive @%1").arg(QString::fromUtf8(word)));
        }
    }
    return builder.take();
}

Scenario load_scenario_file(const QString& path, const CycleOptions& options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            QStringLiteral("cannot read the scenario %1: %2").arg(path, file.errorString()).toStdString());
    }
    // The path serves as origin, so errors read "path:line: reason". The file is opened without
    // text mode, which leaves CR LF endings for the parser to strip.
    return parse_scenario(file.readAll(), options, path);
}

QByteArray format_scenario(const Scenario& scenario) {
    QByteArray out;
    double interval = 0.0;
    for (const SimStep& step : scenario) {
        switch (step.kind) {
            case StepKind::Line:
                // Delays of 0, 2, 2, 0 give "@interval 2" before the second line and "@interval 0"
                // before the fourth. Exact comparison is right here, since any difference, however
                // small, must be written to survive the round trip.
                if (step.seconds != interval) {
                    interval = step.seconds;
                    out += "@interval " + format_number(interval) + '\n';
                }
                // The parser splits at LF and drops a CR at the end of a line, so such a text
                // would come back as different steps. Raw steps have no such limit because escape
                // encodes both characters.
                if (step.bytes.contains('\n') || step.bytes.contains('\r')) {
                    throw std::runtime_error("a line holds a line break and cannot be written as a scenario");
                }
                // A line that would read as a directive or as a blank is spelt out.
                out += (step.bytes.startsWith('@') || step.bytes.trimmed().isEmpty() ? "@line " : "") +
                       step.bytes + '\n';
                break;
            case StepKind::Raw:
                out += "@raw " + escape(step.bytes) + '\n';
                break;
            case StepKind::Pause:
                out += "@pause " + format_number(step.seconds) + '\n';
                break;
            case StepKind::Silence:
                out += "@silence " + format_number(step.seconds) + '\n';
                break;
            case StepKind::Unplug:
                out += "@unplug " + format_number(step.seconds) + '\n';
                break;
        }
    }
    return out;
}

}  // namespace orvidane::mcu_sim
