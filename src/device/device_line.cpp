/*
 * Turns one frame from the board into a DeviceLine by trying a fixed series of tests on its
 * normalized text. The first test that matches decides the kind, and since several texts would
 * pass more than one test, the order is part of the result. The state and phase are filled in on
 * the way, before the kind is settled, so a completion line can carry them too.
 */
#include "device/device_line.h"

#include "base/ascii_text.h"

#include <array>
#include <climits>
#include <string_view>

namespace orvidane {

namespace {

// Shown on the console, never passed on.
constexpr std::array<std::string_view, 4> NOISE_PREFIXES = {"CONNECTING TO WIFI", "WIFI CONNECTED",
                                                            "WAITING FOR NTP SYNC", "TIME SYNCED VIA NTP"};

struct MetadataPrefix {
    std::string_view prefix;
    MetadataKey key;
};

// A cycle-number line may come without colon, and then carries no value.
constexpr std::array<MetadataPrefix, 5> METADATA = {{
    {"CYCLE NUMBER", MetadataKey::cycle_number},
    {"CYCLE_COUNT", MetadataKey::cycle_number},
    {"CYCLE:", MetadataKey::cycle_name},
    {"DEPARTMENT:", MetadataKey::department},
    {"CUSTOMER NAME:", MetadataKey::customer_name},
}};

// What the chamber does in each of the board's phases, from STATE1 on.
constexpr std::array<std::string_view, 7> PHASE_WORDS = {
    "Heating",                     // STATE1_BOILER_HEAT
    "Vacuum and leak test",        // STATE2_VACUUM
    "Humidification",              // STATE3_RH_INJECTION
    "Gas exposure",                // STATE4_GAS_INJECTION
    "Gas exhaust and air washes",  // STATE5_...
    "Aeration",                    // STATE6_AERATION
    "Cycle complete",              // STATE7_CYCLE_COMPLETE
};

constexpr qsizetype STATE_PREFIX_LENGTH = 5;  // STATE

constexpr bool is_state_name_char(char16_t c) {
    return (c >= u'A' && c <= u'Z') || is_ascii_digit(c) || c == u'_' || c == u' ';
}

// The board's name after the number in words: "DOOR__OPEN" (of STATE8_DOOR__OPEN) is "Door open".
QString name_in_words(QStringView name) {
    QString words = name.toString().replace(QLatin1Char('_'), QLatin1Char(' ')).simplified().toLower();
    if (!words.isEmpty()) words[0] = words[0].toUpper();
    return words;
}

// STATE, ASCII digits, an optional underscore and a name of [A-Z0-9_ ], on the upper-cased line;
// the name ends at the first other character.
std::optional<DevicePhase> phase_of(const QString& state) {
    const QStringView text(state);
    // The caller must have checked that the line begins with STATE; the digits are read from just
    // behind it.
    qsizetype pos = STATE_PREFIX_LENGTH;
    int number = 0;
    for (; pos < text.size() && is_ascii_digit(text[pos].unicode()); ++pos) {
        const int digit = text[pos].unicode() - u'0';
        // Tested before multiplying, so the int cannot overflow: 214748364 followed by 7 still
        // fits, followed by 8 it becomes INT_MAX and stays there while the remaining digits are
        // consumed.
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    if (pos == STATE_PREFIX_LENGTH) return std::nullopt;
    // For phases 1 to 7 the number alone decides and the board's name is ignored; 0 and 8 upwards
    // go on to the name below.
    if (number >= 1 && number <= int(PHASE_WORDS.size())) {
        const std::string_view words = PHASE_WORDS[size_t(number - 1)];
        return DevicePhase{number, QString::fromLatin1(words.data(), int(words.size()))};
    }
    if (pos < text.size() && text[pos] == u'_') ++pos;
    qsizetype end = pos;
    while (end < text.size() && is_state_name_char(text[end].unicode())) ++end;
    const QString words = name_in_words(text.mid(pos, end - pos));
    return DevicePhase{number, words.isEmpty() ? state : words};
}

bool is_noise(const QString& line) {
    for (std::string_view prefix : NOISE_PREFIXES)
        if (starts_with_ascii_upper(line, prefix)) return true;
    return false;
}

bool apply_metadata(const QString& line, DeviceLine& out) {
    for (const MetadataPrefix& m : METADATA) {
        if (!starts_with_ascii_upper(line, m.prefix)) continue;
        out.kind = DeviceLineKind::metadata;
        out.key = m.key;
        // Only the first colon separates, so "CUSTOMER NAME: A: B" gives "A: B". Without a colon
        // the value stays unset, while a colon with nothing behind it gives a set but empty value.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0) out.value = line.mid(colon + 1).trimmed();
        return true;
    }
    // Tried after the prefixes because it looks for its keywords anywhere in the line, and a
    // customer name might contain them all.
    if (!is_eto_column_header(line)) return false;
    out.kind = DeviceLineKind::metadata;
    out.key = MetadataKey::column_header;
    return true;
}

DeviceLineKind end_kind(const QString& line) {
    // The first word decides: "ABORT SYSTEM HALTED" is an abort, "SYSTEM HALTED" alone an error.
    return equals_ascii_upper(QStringView(line).left(line.indexOf(QLatin1Char(' '))), "ABORT")
               ? DeviceLineKind::abort_end
               : DeviceLineKind::error_end;
}

}  // namespace

DeviceLine classify_device_line(const QString& frame) {
    DeviceLine out;
    out.text = normalize_mcu_line(frame);
    const QString& line = out.text;
    if (is_noise(line)) {
        out.kind = DeviceLineKind::noise;
        return out;
    }
    if (is_eto_begins(line)) {
        out.kind = DeviceLineKind::begin_marker;
        return out;
    }
    if (starts_with_ascii_upper(line, "STATE")) {
        out.state = ascii_upper(line);
        out.phase = phase_of(out.state);
    }
    // Must come before the state test below, which would otherwise claim STATE7_CYCLE_COMPLETE as
    // an ordinary state line.
    if (line_implies_cycle_complete(line)) {
        out.kind = DeviceLineKind::cycle_complete;
        return out;
    }
    out.sample = parse_eto_telemetry_row(frame);
    if (out.sample) {
        out.kind = DeviceLineKind::telemetry;
        return out;
    }
    if (!out.state.isEmpty()) {
        out.kind = DeviceLineKind::state;
        return out;
    }
    // Comes before the end tests, which search within the line: "CYCLE: COMPLETE LOAD" is a
    // cycle's name, but is_eto_normal_end would accept it for holding CYCLE and the word COMPLETE.
    if (apply_metadata(line, out)) return out;
    if (is_eto_abort(line)) {
        out.kind = end_kind(line);
    } else if (is_eto_normal_end(line)) {
        out.kind = DeviceLineKind::normal_end;
    }
    // A line that passed no test keeps the default kind, event, with its text.
    return out;
}

}  // namespace orvidane
