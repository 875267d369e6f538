#include "records/cycle_file_reader.h"

#include "base/ascii_text.h"
#include "base/day_first_date.h"
#include "base/real_number.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "base/whitespace.h"
#include "device/device_line.h"
#include "device/eto_serial_format.h"
#include "records/csv_reader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

namespace orvidane {

const QString TYPE_COLUMN = QStringLiteral("TYPE");
const QString TEMP_COLUMN = QStringLiteral("TEMP");
const QString RH_COLUMN = QStringLiteral("RH%");
const QString PRESS_COLUMN = QStringLiteral("PRESS");
const QString DATE_COLUMN = QStringLiteral("DATE");
const QString TIME_COLUMN = QStringLiteral("TIME");
const QString MESSAGE_COLUMN = QStringLiteral("MESSAGE");
const QStringList CSV_HEADER = {TYPE_COLUMN, TEMP_COLUMN, RH_COLUMN,     PRESS_COLUMN,
                                DATE_COLUMN, TIME_COLUMN, MESSAGE_COLUMN};

namespace {

// How every row of the monitor's own about the link begins; no board line can (see link_outage.h).
constexpr std::string_view MONITOR_ROW_MARK = "[monitor] ";

QByteArray read_bytes(const QString& csv_path) {
    QFile file(csv_path);
    // Unbuffered: read straight into the array, not through a buffer of QIODevice's.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw CycleFileError(
            QStringLiteral("Cannot open %1: %2").arg(csv_path, file.errorString()).toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw CycleFileError(
            QStringLiteral("Cannot read %1: %2").arg(csv_path, file.errorString()).toStdString());
    }
    return bytes;
}

[[noreturn]] void throw_not_utf8(const QString& csv_path) {
    throw CycleFileError(QStringLiteral("Cannot read %1: not UTF-8 text").arg(csv_path).toStdString());
}

// The bytes after a UTF-8 byte-order mark, which the text reading drops too; throws unless they are
// UTF-8. No character spans an ASCII byte, so only the runs between ASCII bytes go through the
// decoder: a cycle file is ASCII but for a few names.
std::string_view utf8_content(const QByteArray& bytes, const QString& csv_path) {
    std::string_view content(bytes.constData(), std::size_t(bytes.size()));
    if (content.substr(0, 3) == "\xEF\xBB\xBF") {
        content.remove_prefix(3);
    }
    const auto is_ascii = [](unsigned char c) { return c < 0x80; };
    const auto* at = reinterpret_cast<const unsigned char*>(content.data());
    const auto* const end = at + content.size();
    while ((at = std::find_if_not(at, end, is_ascii)) != end) {
        const auto* const run_end = std::find_if(at, end, is_ascii);
        if (!is_utf8(at, run_end)) {
            throw_not_utf8(csv_path);
        }
        at = run_end;
    }
    return content;
}

// The character of valid UTF-8 text that starts at `p`.
Utf8Step decode_at(std::string_view text, std::size_t p) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    return next_utf8(bytes + p, bytes + text.size());
}

bool is_whitespace_code(char32_t c) { return c <= 0xFFFF && is_whitespace(char16_t(c)); }

// Printable ASCII: no whitespace, and no part of a longer character.
bool is_visible_ascii(char c) { return c > ' ' && c < 0x7F; }

// trim_whitespace on the UTF-8 of a field.
std::string_view trimmed_utf8(std::string_view field) {
    // Nearly every field of a cycle file: nothing to trim.
    if (field.empty() || (is_visible_ascii(field.front()) && is_visible_ascii(field.back()))) {
        return field;
    }
    while (!field.empty()) {
        const Utf8Step step = decode_at(field, 0);
        if (!is_whitespace_code(step.code)) break;
        field.remove_prefix(std::size_t(step.length));
    }
    while (!field.empty()) {
        std::size_t start = field.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(field[start]) & 0xC0) == 0x80) --start;
        if (!is_whitespace_code(decode_at(field, start).code)) break;
        field.remove_suffix(field.size() - start);
    }
    return field;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 days_from_civil(qint64 y, int m, int d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Wall-clock seconds of a moment, counted as if it were UTC: differences never jump at
// daylight-saving changes.
qint64 wall_clock_seconds(const CalendarMoment& at) {
    return days_from_civil(at.year, at.month, at.day) * 86400 + qint64(at.hour) * 3600 +
           qint64(at.minute) * 60 + at.second;
}

QDateTime wall_clock_time(const CalendarMoment& at) {
    return QDateTime(QDate(at.year, at.month, at.day), QTime(at.hour, at.minute, at.second), Qt::UTC);
}

// A header's columns by name; a repeated name refers to its last column.
int column_of(const std::vector<std::string_view>& header, const QString& name) {
    const QByteArray wanted = name.toUtf8();
    for (int i = int(header.size()) - 1; i >= 0; --i) {
        if (header[std::size_t(i)] == std::string_view(wanted.constData(), std::size_t(wanted.size()))) {
            return i;
        }
    }
    return -1;
}

// The columns of a cycle file that the readers use, found by name in its header.
struct CycleColumns {
    int type = -1;
    int date = -1;
    int time = -1;
    int press = -1;
    int temp = -1;
    int rh = -1;
    int message = -1;
};

// The trimmed fields of one row, by column; a column the row lacks is empty.
class CycleRowFields {
public:
    explicit CycleRowFields(const std::vector<std::string_view>& row) : row_(row) {}
    std::string_view operator[](int column) const {
        return column >= 0 && std::size_t(column) < row_.size() ? trimmed_utf8(row_[std::size_t(column)])
                                                                : std::string_view();
    }
    bool is_event(const CycleColumns& columns) const {
        return equals_ascii_upper((*this)[columns.type], "EVENT");
    }

private:
    const std::vector<std::string_view>& row_;
};

// Walks the rows of a cycle file's bytes, without a string per field: `on_row` gets each non-blank
// row after the header with its record number. False when the bytes hold no header; throws unless
// they are UTF-8.
template <typename OnRow>
bool walk_cycle_rows(const QByteArray& bytes, const QString& csv_path, OnRow on_row) {
    CsvByteReader reader(utf8_content(bytes, csv_path));
    const std::vector<std::string_view>* header = nullptr;
    do {
        header = reader.next_record();
    } while (header && header->empty());
    if (!header) {
        return false;
    }
    CycleColumns columns;
    columns.type = column_of(*header, TYPE_COLUMN);
    columns.date = column_of(*header, DATE_COLUMN);
    columns.time = column_of(*header, TIME_COLUMN);
    columns.press = column_of(*header, PRESS_COLUMN);
    columns.temp = column_of(*header, TEMP_COLUMN);
    columns.rh = column_of(*header, RH_COLUMN);
    columns.message = column_of(*header, MESSAGE_COLUMN);
    int record_no = 1;
    while (const std::vector<std::string_view>* row = reader.next_record()) {
        ++record_no;
        if (!row->empty()) {
            on_row(CycleRowFields(*row), columns, record_no);
        }
    }
    return true;
}

// The rows of a cycle file's bytes as the reading rules take them, in file order: each event row's
// trimmed message to `on_event`, each data row's moment and raw values to `on_data`. Rows lacking a
// value or a calendar moment are skipped; a value that is not a number throws.
template <typename OnEvent, typename OnData>
void scan_cycle_rows(const QByteArray& bytes, const QString& csv_path, OnEvent on_event, OnData on_data) {
    const bool has_header = walk_cycle_rows(
        bytes, csv_path, [&](const CycleRowFields& field, const CycleColumns& columns, int record_no) {
            if (field.is_event(columns)) {
                on_event(field[columns.message]);
                return;
            }
            const std::string_view date = field[columns.date];
            const std::string_view time = field[columns.time];
            const std::string_view press = field[columns.press];
            const std::string_view temp = field[columns.temp];
            const std::string_view rh = field[columns.rh];
            if (date.empty() || time.empty() || press.empty() || temp.empty() || rh.empty()) {
                return;
            }
            const std::optional<CalendarMoment> at = parse_day_first_date_time(date, time);
            if (!at) {
                return;
            }
            const auto number = [record_no](const QString& name, std::string_view text) {
                const std::optional<double> value = parse_real_number(text);
                if (!value) {
                    throw CycleFileError(QStringLiteral("%1 value \"%2\" in row %3 is not a number")
                                             .arg(name, QString::fromUtf8(text.data(), int(text.size())))
                                             .arg(record_no)
                                             .toStdString());
                }
                return *value;
            };
            const double pressure = number(PRESS_COLUMN, press);
            const double temperature = number(TEMP_COLUMN, temp);
            const double humidity = number(RH_COLUMN, rh);
            on_data(*at, pressure, temperature, humidity);
        });
    if (!has_header) {
        throw CycleFileError("CSV has no header");
    }
}

}  // namespace

QVector<CycleFileRow> read_cycle_rows(const QByteArray& bytes, const QString& csv_path) {
    QVector<CycleFileRow> rows;
    scan_cycle_rows(
        bytes, csv_path,
        [&rows](std::string_view message) {
            CycleFileRow event;
            event.event = true;
            event.message = QString::fromUtf8(message.data(), int(message.size()));
            rows << event;
        },
        [&rows](const CalendarMoment& at, double pressure, double temperature, double humidity) {
            CycleFileRow data;
            data.seconds = wall_clock_seconds(at);
            data.pressure = pressure;
            data.temperature = temperature;
            data.humidity = humidity;
            rows << data;
        });
    return rows;
}

CycleSeries read_cycle_series(const QString& csv_path) {
    CycleSeries series;
    const QByteArray bytes = read_bytes(csv_path);
    // The hash on a second core while this one reads the rows.
    std::future<QByteArray> sha256 = std::async(std::launch::async, [&bytes] { return sha256_hex(bytes); });
    // No more rows than line breaks: room made once, never grown. One pass counts both kinds.
    int line_feeds = 0;
    int carriage_returns = 0;
    for (const char c : bytes) {
        line_feeds += c == '\n';
        carriage_returns += c == '\r';
    }
    const int room = std::max(line_feeds, carriage_returns) + 1;
    for (QVector<double>* column : {&series.hours, &series.pressure, &series.temperature, &series.humidity}) {
        column->reserve(room);
    }
    series.seconds.reserve(room);
    std::optional<qint64> first_seconds;
    bool after_outage = false;
    scan_cycle_rows(
        bytes, csv_path,
        [&](std::string_view message) {
            if (message.substr(0, MONITOR_ROW_MARK.size()) != MONITOR_ROW_MARK) {
                return;
            }
            const QString text = QString::fromUtf8(message.data(), int(message.size()));
            if (const std::optional<QDateTime> lost = parse_link_lost_event(text)) {
                series.outages << LinkOutage{*lost, std::nullopt};
                after_outage = true;
            } else if (const std::optional<QDateTime> back = parse_link_back_event(text)) {
                if (!series.outages.isEmpty() && !series.outages.last().back) {
                    series.outages.last().back = back;
                }
            }
        },
        [&](const CalendarMoment& at, double pressure, double temperature, double humidity) {
            if (after_outage) {
                series.gaps << series.seconds.size();
                after_outage = false;
            }
            const qint64 seconds = wall_clock_seconds(at);
            if (!first_seconds) {
                first_seconds = seconds;
            }
            series.seconds << seconds;
            series.hours << double(seconds - *first_seconds) / 3600.0;
            series.pressure << shown_pressure(pressure);
            series.temperature << temperature;
            series.humidity << humidity;
        });
    series.sha256 = sha256.get();
    if (series.seconds.isEmpty()) {
        throw CycleFileError("No data rows in CSV");
    }
    return series;
}

QString cycle_result_text(CycleResult result) {
    switch (result) {
        case CycleResult::aborted:
            return QStringLiteral("aborted");
        case CycleResult::error:
            return QStringLiteral("error");
        case CycleResult::incomplete:
            return QStringLiteral("incomplete");
        case CycleResult::resumed:
            return QStringLiteral("resumed");
        case CycleResult::complete:
            break;
    }
    return QStringLiteral("complete");
}

CycleResult cycle_result_of(const QString& file_name) {
    QString stem = file_name;
    if (stem.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        stem.chop(4);
    }
    const QVector<QStringRef> parts = stem.splitRef(QLatin1Char('_'), Qt::SkipEmptyParts);
    const auto has = [&parts](QLatin1String word) {
        return std::any_of(parts.begin(), parts.end(),
                           [word](const QStringRef& part) { return part.endsWith(word); });
    };
    if (has(QLatin1String("aborted"))) {
        return CycleResult::aborted;
    }
    if (has(QLatin1String("error"))) {
        return CycleResult::error;
    }
    if (has(QLatin1String("incomplete"))) {
        return CycleResult::incomplete;
    }
    if (has(QLatin1String("resumed"))) {
        return CycleResult::resumed;
    }
    return CycleResult::complete;
}

CycleFacts read_cycle_facts(const QString& csv_path) {
    CycleFacts facts;
    facts.result = cycle_result_of(QFileInfo(csv_path).fileName());
    // Event rows carry the PC's time, data rows the board's: a duration takes one clock only.
    std::optional<CalendarMoment> first_data;
    std::optional<CalendarMoment> last_data;
    std::optional<CalendarMoment> first_event;
    std::optional<CalendarMoment> last_event;
    walk_cycle_rows(read_bytes(csv_path), csv_path,
                    [&](const CycleRowFields& field, const CycleColumns& columns, int) {
                        const bool event = field.is_event(columns);
                        if (const std::optional<CalendarMoment> at =
                                parse_day_first_date_time(field[columns.date], field[columns.time])) {
                            std::optional<CalendarMoment>& first = event ? first_event : first_data;
                            if (!first) {
                                first = at;
                            }
                            (event ? last_event : last_data) = at;
                        }
                        if (!event) {
                            return;
                        }
                        const std::string_view message = field[columns.message];
                        const DeviceLine line =
                            classify_device_line(QString::fromUtf8(message.data(), int(message.size())));
                        if (line.kind != DeviceLineKind::metadata || !line.value) {
                            return;
                        }
                        switch (line.key) {
                            case MetadataKey::cycle_name:
                                facts.cycle_name = *line.value;
                                break;
                            case MetadataKey::cycle_number:
                                facts.cycle_number = *line.value;
                                break;
                            case MetadataKey::department:
                                facts.department = *line.value;
                                break;
                            case MetadataKey::customer_name:
                                facts.customer = *line.value;
                                break;
                            case MetadataKey::column_header:
                                break;
                        }
                    });
    const bool data = first_data.has_value();
    if (data || first_event) {
        facts.started = wall_clock_time(data ? *first_data : *first_event);
        facts.ended = wall_clock_time(data ? *last_data : *last_event);
    }
    return facts;
}

}  // namespace orvidane
