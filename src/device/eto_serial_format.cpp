#include "device/eto_serial_format.h"

#include "base/ascii_text.h"
#include "base/day_first_date.h"
#include "base/real_number.h"
#include "base/whitespace.h"
#include "device/eto_serial_format_p.h"

#include <QDateTime>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace orvidane {

// Every frame of the serial link passes through here, so nothing below uses a regular-expression
// engine or copies text to test it: the shapes are checked by hand on views of the input.

namespace {

constexpr std::array<std::string_view, 5> METADATA_PREFIXES = {
    "CYCLE:", "CYCLE NUMBER:", "CYCLE_COUNT:", "DEPARTMENT:", "CUSTOMER NAME:"};

constexpr qsizetype MAX_FRAMED_LINE_LENGTH = 120;
constexpr qsizetype MIN_FRAMED_LINE_LENGTH = 3;

constexpr bool is_clean_char(char16_t c) {
    return c == u' ' || c == u'\t' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           is_ascii_digit(c) || c == u'.' || c == u':' || c == u'/' || c == u'-' || c == u'_' || c == u'#' ||
           c == u'%';
}

bool is_clean(QStringView text) {
    for (QChar c : text)
        if (!is_clean_char(c.unicode())) return false;
    return true;
}

QStringView unwrapped(QStringView s) {
    s = trimmed_view(s);
    while (s.size() >= 2 && s.front() == u'#' && s.back() == u'#') s = trimmed_view(s.mid(1, s.size() - 2));
    return s;
}

// The argument itself when the view covers all of it, so unchanged text costs no copy.
QString to_qstring(const QString& whole, QStringView part) {
    if (part.size() == whole.size()) return whole;
    return part.toString();
}

bool has_metadata_prefix(QStringView text) {
    for (std::string_view prefix : METADATA_PREFIXES)
        if (starts_with_ascii_upper(text, prefix)) return true;
    return false;
}

// Whether a character may stand in a metadata value: anything printable, in any script. Control and
// format characters, unassigned and private-use code points, lone surrogates and U+FFFD (where the
// received bytes were not UTF-8) are what line noise leaves, never what a board prints.
bool is_printable(char32_t code) {
    if (code == QChar::ReplacementCharacter) return false;
    switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
            return code <= 0xFFFF && is_whitespace(char16_t(code));
        default:
            return true;
    }
}

// A metadata line with a value in any printable text ("CUSTOMER NAME: St. Mary's Hospital, Ward
// \"B\""): a name is told from noise by its known prefix and by holding printable characters only.
bool is_metadata_line(QStringView text) {
    if (!has_metadata_prefix(text)) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!is_printable(code)) return false;
    }
    return true;
}

bool is_begin_marker(QStringView text) { return equals_ascii_upper(trimmed_view(text), "ETO BEGINS"); }

bool is_column_header(QStringView text) {
    return contains_ascii_upper(text, "TEMP") && contains_ascii_upper(text, "RH") &&
           contains_ascii_upper(text, "PRESS") && contains_ascii_upper(text, "TIME");
}

bool mentions_cycle_complete(QStringView text) {
    return contains_ascii_upper(text, "CYCLE") && contains_ascii_upper(text, "COMPLETE");
}

constexpr bool is_word_char(char16_t c) {
    const char16_t u = ascii_upper(c);
    return (u >= u'A' && u <= u'Z') || is_ascii_digit(c);
}

// COMPLETE as a word of its own: INCOMPLETE or COMPLETED must never end a cycle as completed. The
// underscore separates words, as in STATE7_CYCLE_COMPLETE.
bool has_complete_word(QStringView text) {
    constexpr std::string_view word = "COMPLETE";
    const qsizetype n = qsizetype(word.size());
    for (qsizetype at = 0; at + n <= text.size(); ++at) {
        if (equals_ascii_upper(text.mid(at, n), word) && (at == 0 || !is_word_char(text[at - 1].unicode())) &&
            (at + n == text.size() || !is_word_char(text[at + n].unicode())))
            return true;
    }
    return false;
}

// The abort and error forms that are plain protocol lines (the others pass only when framed).
bool is_abort_or_error_word(QStringView trimmed) {
    return equals_ascii_upper(trimmed, "ABORT") || equals_ascii_upper(trimmed, "ERROR") ||
           starts_with_ascii_upper(trimmed, "ERROR:");
}

// ^STATE[0-7]_[A-Z0-9_ ]+$ on the upper-cased text.
bool has_state_line_shape(QStringView text) {
    if (text.size() < 8 || !starts_with_ascii_upper(text, "STATE")) return false;
    const char16_t state = text[5].unicode();
    if (state < u'0' || state > u'7' || text[6] != u'_') return false;
    for (QChar c : text.mid(7)) {
        const char16_t u = ascii_upper(c.unicode());
        if (!((u >= u'A' && u <= u'Z') || is_ascii_digit(u) || u == u'_' || u == u' ')) return false;
    }
    return true;
}

// Consumes at most `max` ASCII digits from `pos`; true when there were at least `min`.
bool take_digits(QStringView s, qsizetype& pos, int min, int max) {
    int n = 0;
    while (pos < s.size() && n < max && is_ascii_digit(s[pos].unicode())) {
        ++pos;
        ++n;
    }
    return n >= min;
}

bool take_char(QStringView s, qsizetype& pos, char16_t c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

constexpr int UNBOUNDED = std::numeric_limits<int>::max();

// -?\d+(?:\.\d+)?
bool is_number_field(QStringView s) {
    qsizetype pos = 0;
    take_char(s, pos, u'-');
    if (!take_digits(s, pos, 1, UNBOUNDED)) return false;
    if (take_char(s, pos, u'.') && !take_digits(s, pos, 1, UNBOUNDED)) return false;
    return pos == s.size();
}

// \d{1,2}/\d{1,2}/\d{4}
bool is_date_field(QStringView s) {
    qsizetype pos = 0;
    return take_digits(s, pos, 1, 2) && take_char(s, pos, u'/') && take_digits(s, pos, 1, 2) &&
           take_char(s, pos, u'/') && take_digits(s, pos, 4, 4) && pos == s.size();
}

// \d{1,2}:\d{2}:\d{2}
bool is_time_field(QStringView s) {
    qsizetype pos = 0;
    return take_digits(s, pos, 1, 2) && take_char(s, pos, u':') && take_digits(s, pos, 2, 2) &&
           take_char(s, pos, u':') && take_digits(s, pos, 2, 2) && pos == s.size();
}

struct RowFields {
    QStringView temperature;
    QStringView humidity;
    QStringView pressure;
    QStringView date;  // empty for a row without date
    QStringView time;
};

// The row patterns are TEMP RH PRESS [DATE] TIME separated by whitespace, with whitespace allowed
// around them, and no field can hold whitespace; so a match is exactly: the whitespace-separated
// pieces are four or five and each has its field's shape. With `date_required` only five will do.
std::optional<RowFields> match_row_fields(QStringView body, bool date_required) {
    std::array<QStringView, 5> pieces;
    int count = 0;
    qsizetype pos = 0;
    while (true) {
        while (pos < body.size() && is_whitespace(body[pos].unicode())) ++pos;
        if (pos == body.size()) break;
        if (count == int(pieces.size())) return std::nullopt;
        const qsizetype start = pos;
        while (pos < body.size() && !is_whitespace(body[pos].unicode())) ++pos;
        pieces[size_t(count++)] = body.mid(start, pos - start);
    }
    const bool with_date = count == 5;
    if (!(with_date || (count == 4 && !date_required))) return std::nullopt;
    RowFields f{pieces[0], pieces[1], pieces[2], with_date ? pieces[3] : QStringView(),
                pieces[size_t(count - 1)]};
    if (!is_number_field(f.temperature) || !is_number_field(f.humidity) || !is_number_field(f.pressure) ||
        (with_date && !is_date_field(f.date)) || !is_time_field(f.time))
        return std::nullopt;
    return f;
}

// HASH_TELEMETRY: ^#\s*NUM\s+NUM\s+NUM\s+DATE\s+TIME\s*#$
std::optional<RowFields> match_hash_telemetry(QStringView text) {
    if (text.size() < 2 || text.front() != u'#' || text.back() != u'#') return std::nullopt;
    return match_row_fields(text.mid(1, text.size() - 2), true);
}

// ETO_ROW_WITH_DATE (^\s*NUM\s+NUM\s+NUM\s+DATE\s+TIME\s*$), else ETO_ROW (the same without DATE).
std::optional<RowFields> match_eto_row(QStringView text) { return match_row_fields(text, false); }

// Numbers are decimal text; text that is not a number gives NaN.
double to_double(QStringView text) {
    return parse_real_number(trimmed_view(text)).value_or(std::numeric_limits<double>::quiet_NaN());
}

// The wall-clock moment of a date (d/m/yyyy) and time (h:mm:ss) of the right shape, or nothing when
// they name no real moment. Plain arithmetic: no time-zone lookup per row.
std::optional<QDateTime> row_moment(QStringView date, QStringView time) {
    const std::optional<CalendarMoment> at = parse_day_first_date_time(date, time);
    if (!at) return std::nullopt;
    return QDateTime(QDate(at->year, at->month, at->day), QTime(at->hour, at->minute, at->second), Qt::UTC);
}

// The PC's local wall-clock time to the millisecond. Through the C library rather than QDateTime,
// whose local-time conversion re-reads the zone settings on every call (microseconds).
QDateTime local_now_ms() {
    const qint64 epoch_ms = QDateTime::currentMSecsSinceEpoch();
    const std::tm local = detail::local_calendar_time(std::time_t(epoch_ms / 1000));
    return QDateTime(
        QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),  // a leap second reads as :59
              int(epoch_ms % 1000)),
        Qt::UTC);
}

// The row's fields, by the framed pattern on the trimmed text, else the unframed ones on its unwrapped text.
std::optional<RowFields> telemetry_fields(QStringView frame) {
    const QStringView text = trimmed_view(frame);
    if (auto fields = match_hash_telemetry(text)) return fields;
    return match_eto_row(unwrapped(text));
}

}  // namespace

QString unwrap_hash_frame(const QString& frame) { return to_qstring(frame, unwrapped(frame)); }

QString normalize_mcu_line(const QString& frame) {
    const QStringView text = unwrapped(frame);
    // Most lines are already normal (single blanks only): hand them back without copying.
    bool normal = true;
    for (qsizetype i = 0; i < text.size() && normal; ++i) {
        const char16_t c = text[i].unicode();
        normal =
            !is_whitespace(c) || (c == u' ' && i + 1 < text.size() && !is_whitespace(text[i + 1].unicode()));
    }
    if (normal) return to_qstring(frame, text);

    QString line(int(text.size()), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(line.data());
    char16_t* out = begin;
    bool in_space = false;
    for (QChar c : text) {
        if (is_whitespace(c.unicode())) {
            in_space = true;
            continue;
        }
        if (in_space) *out++ = u' ';
        in_space = false;
        *out++ = c.unicode();
    }
    line.truncate(int(out - begin));
    return line;
}

bool detail::is_clean_protocol_text(const QString& text) { return is_clean(text); }

bool is_telemetry_row_text(const QString& text) {
    const QStringView t = trimmed_view(text);
    return is_clean(t) && match_eto_row(t).has_value();
}

bool is_hash_telemetry_frame(const QString& frame) {
    const QStringView t = trimmed_view(frame);
    return is_clean(t) && match_hash_telemetry(t).has_value();
}

bool is_plausible_serial_line(const QString& frame) {
    const QStringView t = trimmed_view(frame);
    const QStringView inner = unwrapped(t);
    // Metadata values are names: the one kind of line that may hold more than clean protocol text
    // (and clean text with a metadata prefix is a metadata line).
    if (is_metadata_line(inner)) return true;
    if (t.isEmpty() || !is_clean(t)) return false;
    if (match_hash_telemetry(t)) return true;
    // A piece of clean text is clean, so the unwrapped text needs no second clean test.
    if (inner.isEmpty()) return false;
    if (equals_ascii_upper(inner, "TIME ERROR")) return true;
    if (is_begin_marker(inner) || is_column_header(inner)) return true;
    if (match_eto_row(inner)) return true;
    if (has_state_line_shape(inner)) return true;
    if (is_abort_or_error_word(inner)) return true;
    return mentions_cycle_complete(inner);
}

bool is_acceptable_serial_frame(const QString& frame) {
    const QStringView t = trimmed_view(frame);
    if (t.isEmpty()) return false;
    if (is_plausible_serial_line(frame)) return true;
    if (t.front() == u'#' && t.back() == u'#' && t.size() >= MIN_FRAMED_LINE_LENGTH &&
        t.size() <= MAX_FRAMED_LINE_LENGTH) {
        const QStringView inner = unwrapped(t);
        return !inner.isEmpty() && is_clean(inner);
    }
    return false;
}

bool is_eto_begins(const QString& line) { return is_begin_marker(line); }

bool is_state7_cycle_complete(const QString& line) {
    // Normalising only drops outer '#', blanks and whitespace, which neither keyword contains, so
    // searching the text as given answers the same as searching its device line.
    return contains_ascii_upper(line, "STATE7") && has_complete_word(line);
}

bool line_implies_cycle_complete(const QString& line) { return is_state7_cycle_complete(line); }

bool is_eto_normal_end(const QString& line) {
    if (is_state7_cycle_complete(line)) return false;
    const QStringView t = trimmed_view(line);
    return equals_ascii_upper(t, "COMPLETE") || equals_ascii_upper(t, "ETO ENDS") ||
           equals_ascii_upper(t, "ETO END") || (contains_ascii_upper(t, "CYCLE") && has_complete_word(t));
}

bool is_eto_abort(const QString& line) {
    const QStringView t = trimmed_view(line);
    return is_abort_or_error_word(t) || contains_ascii_upper(t, "SYSTEM HALTED") ||
           (contains_ascii_upper(t, "INITIALIZATION") && contains_ascii_upper(t, "TIMEOUT"));
}

bool is_eto_column_header(const QString& line) { return is_column_header(line); }

std::optional<TelemetrySample> parse_eto_telemetry_row(const QString& frame) {
    const std::optional<RowFields> fields = telemetry_fields(frame);
    if (!fields) return std::nullopt;
    std::optional<QDateTime> timestamp;
    if (!fields->date.isEmpty()) timestamp = row_moment(fields->date, fields->time);
    return TelemetrySample{timestamp ? *timestamp : local_now_ms(), to_double(fields->pressure),
                           to_double(fields->temperature), to_double(fields->humidity),
                           timestamp.has_value()};
}

double pressure_raw_to_software_value(double raw) { return raw * 100.0 + 100.0; }

double pressure_raw_to_software_value(const QString& raw) {
    return pressure_raw_to_software_value(to_double(raw));
}

double shown_pressure(double raw) { return pressure_raw_to_software_value(raw); }

QString format_pressure_terminal(double raw) {
    // to_chars, unlike printf, ignores the process locale (the GUI sets it from the user's settings).
    // Room for the longest case: a finite raw value near the largest double gives 309 integer digits.
    std::array<char, 400> text;
    constexpr std::string_view raw_label = "PRESS raw=";
    constexpr std::string_view software_label = "  software=";
    char* out = std::copy(raw_label.begin(), raw_label.end(), text.data());
    char* const end = text.data() + text.size();
    const auto put_number = [&](double value, std::chars_format format, int precision) {
        if (std::isnan(value)) {
            constexpr std::string_view nan = "nan";  // never "-nan"
            out = std::copy(nan.begin(), nan.end(), out);
        } else {
            out = std::to_chars(out, end, value, format, precision).ptr;
        }
    };
    put_number(raw, std::chars_format::general, 6);
    out = std::copy(software_label.begin(), software_label.end(), out);
    put_number(shown_pressure(raw), std::chars_format::fixed, 3);
    return QString::fromLatin1(text.data(), int(out - text.data()));
}

std::optional<QString> telemetry_pressure_log(const QString& frame) {
    const std::optional<RowFields> fields = telemetry_fields(frame);
    if (!fields) return std::nullopt;
    return format_pressure_terminal(to_double(fields->pressure));
}

}  // namespace orvidane
