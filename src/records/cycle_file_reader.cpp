#include "records/cycle_file_reader.h"

#include "base/day_first_date.h"
#include "base/real_number.h"
#include "base/sha256.h"
#include "base/whitespace.h"
#include "device/device_line.h"
#include "device/eto_serial_format.h"
#include "records/csv_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextCodec>

#include <algorithm>
#include <optional>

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

QByteArray read_bytes(const QString& csv_path) {
    QFile file(csv_path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CycleFileError(
            QStringLiteral("Cannot open %1: %2").arg(csv_path, file.errorString()).toStdString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw CycleFileError(
            QStringLiteral("Cannot read %1: %2").arg(csv_path, file.errorString()).toStdString());
    }
    return bytes;
}

QString decode_utf8(const QByteArray& bytes, const QString& csv_path) {
    QTextCodec::ConverterState state;
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        throw CycleFileError(QStringLiteral("Cannot read %1: not UTF-8 text").arg(csv_path).toStdString());
    }
    return text;
}

// Wall-clock time without a zone: differences never jump at daylight-saving changes.
std::optional<QDateTime> wall_clock_time(const QString& date, const QString& time) {
    const std::optional<CalendarMoment> at = parse_day_first_date_time(date, time);
    if (!at) {
        return std::nullopt;
    }
    return QDateTime(QDate(at->year, at->month, at->day), QTime(at->hour, at->minute, at->second), Qt::UTC);
}

}  // namespace

QVector<CycleFileRow> read_cycle_rows(const QByteArray& bytes, const QString& csv_path) {
    CsvReader reader(decode_utf8(bytes, csv_path));
    std::optional<QStringList> header;
    do {
        header = reader.next_record();
    } while (header && header->isEmpty());
    if (!header) {
        throw CycleFileError("CSV has no header");
    }
    // A repeated column name refers to its last column.
    QHash<QString, int> columns;
    for (int i = 0; i < header->size(); ++i) {
        columns.insert((*header)[i], i);
    }
    const auto column = [&columns](const QString& name) { return columns.value(name, -1); };
    const int type_column = column(TYPE_COLUMN);
    const int date_column = column(DATE_COLUMN);
    const int time_column = column(TIME_COLUMN);
    const int press_column = column(PRESS_COLUMN);
    const int temp_column = column(TEMP_COLUMN);
    const int rh_column = column(RH_COLUMN);
    const int message_column = column(MESSAGE_COLUMN);

    QVector<CycleFileRow> rows;
    int record_no = 1;
    while (const std::optional<QStringList> row = reader.next_record()) {
        ++record_no;
        if (row->isEmpty()) {
            continue;
        }
        const auto field = [&row](int index) {
            return index >= 0 && index < row->size() ? trim_whitespace((*row)[index]) : QString();
        };
        const QString type = field(type_column).toUpper();
        if (type == QLatin1String("EVENT")) {
            CycleFileRow event;
            event.event = true;
            event.message = field(message_column);
            rows << event;
            continue;
        }
        const QString date = field(date_column);
        const QString time = field(time_column);
        const QString press = field(press_column);
        const QString temp = field(temp_column);
        const QString rh = field(rh_column);
        if (date.isEmpty() || time.isEmpty() || press.isEmpty() || temp.isEmpty() || rh.isEmpty()) {
            continue;
        }
        const std::optional<QDateTime> at = wall_clock_time(date, time);
        if (!at) {
            continue;
        }
        const auto number = [record_no](const QString& name, const QString& text) {
            const std::optional<double> value = parse_real_number(text);
            if (!value) {
                throw CycleFileError(QStringLiteral("%1 value \"%2\" in row %3 is not a number")
                                         .arg(name, text)
                                         .arg(record_no)
                                         .toStdString());
            }
            return *value;
        };
        CycleFileRow data;
        data.at = *at;
        data.pressure = number(PRESS_COLUMN, press);
        data.temperature = number(TEMP_COLUMN, temp);
        data.humidity = number(RH_COLUMN, rh);
        rows << data;
    }
    return rows;
}

CycleSeries read_cycle_series(const QString& csv_path) {
    CycleSeries series;
    const QByteArray bytes = read_bytes(csv_path);
    series.sha256 = sha256_hex(bytes);
    for (const CycleFileRow& row : read_cycle_rows(bytes, csv_path)) {
        if (row.event) {
            continue;
        }
        series.times << row.at;
        series.pressure << pressure_raw_to_software_value(row.pressure);
        series.temperature << row.temperature;
        series.humidity << row.humidity;
    }
    if (series.times.isEmpty()) {
        throw CycleFileError("No data rows in CSV");
    }
    const QDateTime& first = series.times.first();
    series.hours.reserve(series.times.size());
    for (const QDateTime& at : series.times) {
        series.hours << first.secsTo(at) / 3600.0;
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
    CsvReader reader(decode_utf8(read_bytes(csv_path), csv_path));
    std::optional<QStringList> header;
    do {
        header = reader.next_record();
    } while (header && header->isEmpty());
    if (!header) {
        return facts;
    }
    QHash<QString, int> columns;
    for (int i = 0; i < header->size(); ++i) {
        columns.insert((*header)[i], i);
    }
    const int type_column = columns.value(TYPE_COLUMN, -1);
    const int date_column = columns.value(DATE_COLUMN, -1);
    const int time_column = columns.value(TIME_COLUMN, -1);
    const int message_column = columns.value(MESSAGE_COLUMN, -1);
    while (const std::optional<QStringList> row = reader.next_record()) {
        const auto field = [&row](int index) {
            return index >= 0 && index < row->size() ? trim_whitespace((*row)[index]) : QString();
        };
        if (const std::optional<QDateTime> at = wall_clock_time(field(date_column), field(time_column))) {
            if (!facts.started) {
                facts.started = at;
            }
            facts.ended = at;
        }
        if (field(type_column).toUpper() != QLatin1String("EVENT")) {
            continue;
        }
        const DeviceLine line = classify_device_line(field(message_column));
        if (line.kind != DeviceLineKind::metadata || !line.value) {
            continue;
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
    }
    return facts;
}

}  // namespace orvidane
