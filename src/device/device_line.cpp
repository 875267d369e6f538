#include "device/device_line.h"

#include "base/ascii_text.h"

#include <array>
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
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0) out.value = line.mid(colon + 1).trimmed();
        return true;
    }
    if (!is_eto_column_header(line)) return false;
    out.kind = DeviceLineKind::metadata;
    out.key = MetadataKey::column_header;
    return true;
}

DeviceLineKind end_kind(const QString& line) {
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
    if (starts_with_ascii_upper(line, "STATE")) out.state = ascii_upper(line);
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
    if (apply_metadata(line, out)) return out;
    if (is_eto_abort(line)) {
        out.kind = end_kind(line);
    } else if (is_eto_normal_end(line)) {
        out.kind = DeviceLineKind::normal_end;
    }
    return out;
}

}  // namespace orvidane
