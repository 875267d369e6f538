// Fuzzes the device line grammar against a slow reference built from the protocol's regular
// expressions, and checks the properties the serial path relies on: normalising twice changes
// nothing, an accepted frame carries only clean protocol text, and a frame gives a telemetry sample
// exactly when the filters take it for a row.

#include "device/eto_serial_format.h"
#include "device/eto_serial_format_p.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orvidane;

namespace {

[[noreturn]] void fail(const char* what, const QString& input) {
    std::fprintf(stderr, "property broken: %s\ninput (UTF-8): %s\n", what, input.toUtf8().constData());
    std::abort();
}

// The do-while makes the macro a single statement, so it can follow an unbraced if. The
// condition's own text becomes the message.
#define CHECK(condition, input)                    \
    do {                                           \
        if (!(condition)) fail(#condition, input); \
    } while (false)

// The protocol's whitespace and digits spelt out, since \s and \d of a regex engine mean other sets.
const QString kSpace = QStringLiteral(
    "[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}]");

// Patterns are written with \s, \d and $ and translated here. \s becomes a bracketed class, so it
// must stand outside brackets in a pattern. A final $ becomes \z because $ would also match before
// a last line break and so let "abc\n" pass as clean. The patterns below are built during static
// initialisation, so kSpace has to stay defined above them.
QRegularExpression protocol_regex(QString pattern) {
    pattern.replace(QLatin1String("\\s"), kSpace).replace(QLatin1String("\\d"), QLatin1String("[0-9]"));
    if (pattern.endsWith(QLatin1Char('$'))) pattern.replace(pattern.size() - 1, 1, QLatin1String("\\z"));
    QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
    if (!re.isValid()) fail("reference pattern compiles", pattern);
    return re;
}

// Takes "55.1 61.9 -0.412 21:00:00". Only the shape is tested: 99:99:99 matches too.
const QRegularExpression kEtoRow =
    protocol_regex(QStringLiteral("^\\s*(-?\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)"
                                  "\\s+(\\d{1,2}:\\d{2}:\\d{2})\\s*$"));
// The date is the fourth capture here and moves the time to the fifth; ref_row_fields depends on
// that.
const QRegularExpression kEtoRowWithDate =
    protocol_regex(QStringLiteral("^\\s*(-?\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)"
                                  "\\s+(\\d{1,2}/\\d{1,2}/\\d{4})\\s+"
                                  "(\\d{1,2}:\\d{2}:\\d{2})\\s*$"));
// Nothing may stand outside the two hashes, so callers trim first. Whitespace just inside them is
// optional.
const QRegularExpression kHashTelemetry =
    protocol_regex(QStringLiteral("^#\\s*(-?\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)"
                                  "\\s+(\\d{1,2}/\\d{1,2}/\\d{4})\\s+"
                                  "(\\d{1,2}:\\d{2}:\\d{2})\\s*#$"));
// Knows capitals only, so it is matched against upper-cased text.
const QRegularExpression kStateLine = protocol_regex(QStringLiteral("^STATE[0-7]_[A-Z0-9_ ]+$"));
const QRegularExpression kClean = protocol_regex(QStringLiteral("^[ \\tA-Za-z0-9.:/_#%-]*$"));
// The lazy capture leaves trailing whitespace to the last \s*; text of whitespace alone gives an
// empty capture.
const QRegularExpression kTrim = protocol_regex(QStringLiteral("^\\s*(.*?)\\s*$"));
const QRegularExpression kSpaceRun = protocol_regex(QStringLiteral("\\s+"));
const QRegularExpression kIsoWithMs =
    protocol_regex(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));

QString ref_trim(const QString& s) { return kTrim.match(s).captured(1); }

// Peels nested frames one pair at a time: "## a ##" becomes "# a #", then "a". A lone "#" stays as
// it is, since a pair needs two characters, and "##" gives an empty text.
QString ref_unwrap(const QString& s) {
    QString t = ref_trim(s);
    while (t.size() >= 2 && t.front() == QLatin1Char('#') && t.back() == QLatin1Char('#'))
        t = ref_trim(t.mid(1, t.size() - 2));
    return t;
}

QString ref_normalize(const QString& s) {
    return ref_trim(ref_unwrap(s)).split(kSpaceRun, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

bool ref_clean(const QString& s) { return kClean.match(s).hasMatch(); }

// Changes ASCII letters only. QString::toUpper would also alter other letters, such as turning "ß"
// into "SS", and so could make foreign text match a keyword.
QString ref_upper(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return s;
}

// The clean test is needed beside the patterns: their whitespace includes line breaks and no-break
// spaces, which the clean set leaves out.
bool ref_row_text(const QString& s) {
    const QString t = ref_trim(s);
    return ref_clean(t) && (kEtoRowWithDate.match(t).hasMatch() || kEtoRow.match(t).hasMatch());
}

bool ref_hash_frame(const QString& s) {
    const QString t = ref_trim(s);
    return ref_clean(t) && kHashTelemetry.match(t).hasMatch();
}

bool ref_begins(const QString& s) { return ref_upper(ref_trim(s)) == QLatin1String("ETO BEGINS"); }

// Looks for the words anywhere and does not ask for clean text. "TEMP,RH%,PRESS,TIME" is a header
// here, yet ref_plausible refuses it for its commas.
bool ref_header(const QString& s) {
    const QString u = ref_upper(s);
    return u.contains(QLatin1String("TEMP")) && u.contains(QLatin1String("RH")) &&
           u.contains(QLatin1String("PRESS")) && u.contains(QLatin1String("TIME"));
}

// Clean text comes first, then any one known form is enough. A bare "COMPLETE" is not among them,
// although ref_normal_end takes it; "#COMPLETE#" gets in through ref_acceptable.
bool ref_plausible(const QString& s) {
    const QString t = ref_trim(s);
    if (t.isEmpty() || !ref_clean(t)) return false;
    if (ref_hash_frame(t)) return true;
    const QString inner = ref_unwrap(t);
    if (inner.isEmpty() || !ref_clean(inner)) return false;
    const QString u = ref_upper(inner);
    if (u == QLatin1String("TIME ERROR")) return true;
    if (ref_begins(inner) || ref_header(inner)) return true;
    if (ref_row_text(inner)) return true;
    for (const char* prefix : {"CYCLE:", "CYCLE NUMBER:", "CYCLE_COUNT:", "DEPARTMENT:", "CUSTOMER NAME:"})
        if (u.startsWith(QLatin1String(prefix))) return true;
    if (kStateLine.match(u).hasMatch()) return true;
    if (u.startsWith(QLatin1String("ERROR:")) || u == QLatin1String("ABORT") || u == QLatin1String("ERROR"))
        return true;
    return u.contains(QLatin1String("CYCLE")) && u.contains(QLatin1String("COMPLETE"));
}

// Wider than ref_plausible: unknown text also passes when it is framed in hashes, 3 to 120
// characters long with them, and clean and not empty once unwrapped.
bool ref_acceptable(const QString& s) {
    const QString t = ref_trim(s);
    if (t.isEmpty()) return false;
    if (ref_plausible(t)) return true;
    if (t.startsWith(QLatin1Char('#')) && t.endsWith(QLatin1Char('#')) && t.size() >= 3 && t.size() <= 120) {
        const QString inner = ref_unwrap(t);
        return !inner.isEmpty() && ref_clean(inner);
    }
    return false;
}

bool ref_state7(const QString& s) {
    const QString u = ref_upper(ref_normalize(s));
    return u.contains(QLatin1String("STATE7")) && u.contains(QLatin1String("COMPLETE"));
}

// STATE7 is ruled out first because "STATE7_CYCLE_COMPLETE" also holds CYCLE and COMPLETE and
// would otherwise count as a normal end.
bool ref_normal_end(const QString& s) {
    if (ref_state7(s)) return false;
    const QString u = ref_upper(ref_trim(s));
    return u == QLatin1String("COMPLETE") || u == QLatin1String("ETO ENDS") ||
           u == QLatin1String("ETO END") ||
           (u.contains(QLatin1String("CYCLE")) && u.contains(QLatin1String("COMPLETE")));
}

// The frame is trimmed but not unwrapped, so "#ABORT#" does not count, while the phrases searched
// for with contains() are found inside hashes too.
bool ref_abort(const QString& s) {
    const QString u = ref_upper(ref_trim(s));
    return u == QLatin1String("ABORT") || u == QLatin1String("ERROR") ||
           u.startsWith(QLatin1String("ERROR:")) || u.contains(QLatin1String("SYSTEM HALTED")) ||
           (u.contains(QLatin1String("INITIALIZATION")) && u.contains(QLatin1String("TIMEOUT")));
}

// The row's captures (TEMP, RH, PRESS, DATE or empty, TIME), or nothing.
std::optional<QStringList> ref_row_fields(const QString& s) {
    // Tries the dated forms before the undated one and does not require clean text, so a row with
    // a no-break space between its values still gives fields.
    const QString t = ref_trim(s);
    QRegularExpressionMatch m = kHashTelemetry.match(t);
    if (!m.hasMatch()) m = kEtoRowWithDate.match(ref_unwrap(t));
    if (m.hasMatch())
        return QStringList{m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5)};
    m = kEtoRow.match(ref_unwrap(t));
    if (m.hasMatch())
        return QStringList{m.captured(1), m.captured(2), m.captured(3), QString(), m.captured(4)};
    return std::nullopt;
}

// The ISO text of a real date-time, or an empty text when the fields name none.
QString ref_timestamp(const QString& date, const QString& time) {
    // Both texts come from the row patterns, so each splits into three parts. Day comes first:
    // 08/01/2024 and 21:00:00 give "2024-01-08T21:00:00", while 31/02/2024 gives an empty text.
    const QStringList d = date.split(QLatin1Char('/'));
    const QStringList t = time.split(QLatin1Char(':'));
    const QDate day(d[2].toInt(), d[1].toInt(), d[0].toInt());
    const QTime clock(t[0].toInt(), t[1].toInt(), t[2].toInt());
    if (d[2].toInt() < 1 || !day.isValid() || !clock.isValid()) return QString();
    return day.toString(Qt::ISODate) + QLatin1Char('T') + clock.toString(Qt::ISODate);
}

bool same_number(double value, const QString& text) {
    bool ok = false;
    const double expected = text.toDouble(&ok);
    return !ok || value == expected;  // out-of-range text is checked by the unit tests
}

}  // namespace

// Bytes that are not valid UTF-8 turn into replacement characters, which are outside the clean
// set, so they exercise the refusals.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString frame = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));

    const QString line = normalize_mcu_line(frame);
    CHECK(line == ref_normalize(frame), frame);
    CHECK(normalize_mcu_line(line) == line, frame);
    CHECK(unwrap_hash_frame(frame) == ref_unwrap(frame), frame);
    CHECK(detail::is_clean_protocol_text(frame) == ref_clean(frame), frame);

    const bool plausible = is_plausible_serial_line(frame);
    const bool acceptable = is_acceptable_serial_frame(frame);
    CHECK(plausible == ref_plausible(frame), frame);
    CHECK(acceptable == ref_acceptable(frame), frame);
    // Acceptance may be wider than plausibility but never narrower.
    CHECK(!plausible || acceptable, frame);
    if (acceptable) {
        // Only whitespace directly inside the delimiters may stand outside the clean set.
        CHECK(detail::is_clean_protocol_text(unwrap_hash_frame(frame)), frame);
        CHECK(detail::is_clean_protocol_text(line) && !line.isEmpty(), frame);
        CHECK(detail::is_clean_protocol_text(ref_trim(frame)) || ref_trim(frame).startsWith(QLatin1Char('#')),
              frame);
    }

    CHECK(is_telemetry_row_text(frame) == ref_row_text(frame), frame);
    CHECK(is_hash_telemetry_frame(frame) == ref_hash_frame(frame), frame);
    CHECK(is_eto_begins(frame) == ref_begins(frame), frame);
    CHECK(is_eto_column_header(frame) == ref_header(frame), frame);
    CHECK(is_state7_cycle_complete(frame) == ref_state7(frame), frame);
    // Held to the same reference as is_state7_cycle_complete, so the two functions must agree on
    // every frame.
    CHECK(line_implies_cycle_complete(frame) == ref_state7(frame), frame);
    CHECK(is_eto_normal_end(frame) == ref_normal_end(frame), frame);
    CHECK(is_eto_abort(frame) == ref_abort(frame), frame);

    const std::optional<TelemetrySample> sample = parse_eto_telemetry_row(frame);
    const std::optional<QStringList> fields = ref_row_fields(frame);
    CHECK(sample.has_value() == fields.has_value(), frame);
    const std::optional<QString> pressure_log = telemetry_pressure_log(frame);
    CHECK(pressure_log.has_value() == sample.has_value(), frame);
    // Limited to clean frames because the parser takes wider whitespace than the row tests: a
    // no-break space between values gives a sample that neither row test recognises.
    if (detail::is_clean_protocol_text(ref_trim(frame))) {
        // A sample exactly for the frames that the row tests take, and those pass the filters.
        CHECK(sample.has_value() ==
                  (is_hash_telemetry_frame(frame) || is_telemetry_row_text(unwrap_hash_frame(frame))),
              frame);
        CHECK(!sample || plausible, frame);
    }
    // The normalised line has lost its hashes, so the plain row test alone must decide whether it
    // parses.
    if (acceptable) CHECK(parse_eto_telemetry_row(line).has_value() == is_telemetry_row_text(line), frame);
    if (sample) {
        // Safe to dereference: the check above showed that fields exist whenever a sample does.
        const QStringList& f = *fields;
        CHECK(same_number(sample->temperature, f[0]) && same_number(sample->humidity, f[1]) &&
                  same_number(sample->pressure, f[2]),
              frame);
        // An undated row, or one whose date or time is impossible, has no predictable timestamp.
        // Only its form is checked then, ISO with milliseconds; a real date-time must match
        // exactly and carries none.
        const QString expected = f[3].isEmpty() ? QString() : ref_timestamp(f[3], f[4]);
        CHECK(expected.isEmpty() ? kIsoWithMs.match(sample->timestamp).hasMatch()
                                 : sample->timestamp == expected,
              frame);
        CHECK(*pressure_log == format_pressure_terminal(sample->pressure), frame);
    }
    return 0;
}
