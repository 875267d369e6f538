/*
 * Builds the bytes of a cycle file in memory, for tests that need one with chosen phases and
 * measurements. cycle_file_bytes walks through the spec in the order of the states and lets a
 * Writer append event and data rows through the recorder's own CSV functions, so quoting and
 * number format match it. The Writer keeps a simulated clock that data rows move forward and
 * events merely read, which makes the order of calls decide the timestamps.
 */
#include "support/cycle_file_maker.h"

#include "records/csv_cycle_logger.h"
#include "records/cycle_file_reader.h"

#include <QDateTime>

namespace orvidane::test {

namespace {

class Writer {
public:
    // Does not move the clock: a state event carries the time of the data row before it.
    void event(const QString& message) {
        bytes += detail::csv_row(
            {QStringLiteral("EVENT"), QString(), QString(), QString(), date(), time(), message});
    }
    // Advances the clock before writing, so the row is stamped with the new time.
    void row(int after_seconds, double temperature, double humidity) {
        at_ = at_.addSecs(after_seconds);
        bytes += detail::csv_row({QStringLiteral("DATA"), detail::format_csv_number(temperature),
                                  detail::format_csv_number(humidity), detail::format_csv_number(-0.42),
                                  date(), time(), QString()});
    }
    // A phase of `seconds` from its first row to its last: three rows, the temperatures' extremes
    // first and in the middle, the humidity given at its end.
    void phase(const QString& state, int seconds, double temp_min, double temp_max, double rh_end) {
        event(state);
        row(2, temp_min, 50);
        row(seconds / 2, temp_max, 50);
        // Taking the remainder keeps the total exact for odd lengths. The mean temperature, 39.5
        // for 24 and 55, cannot shift either extreme.
        row(seconds - seconds / 2, (temp_min + temp_max) / 2, rh_end);
    }

    QByteArray bytes = detail::csv_row(CSV_HEADER);

private:
    QString date() const { return at_.toString(QStringLiteral("dd/MM/yyyy")); }
    QString time() const { return at_.toString(QStringLiteral("HH:mm:ss")); }
    // A fixed start in UTC gives the same bytes on any machine, with no daylight saving jump.
    QDateTime at_{QDate(2024, 1, 8), QTime(21, 0, 0), Qt::UTC};
};

}  // namespace

QByteArray cycle_file_bytes(const CycleSpec& spec) {
    Writer w;
    if (spec.resumed_from.isEmpty()) {
        w.event(QStringLiteral("ETO begins"));
    } else {
        w.event(QStringLiteral("Recording resumed after restart; earlier part: %1").arg(spec.resumed_from));
    }
    w.event(QStringLiteral("CYCLE: ") + spec.name);
    w.event(QStringLiteral("CYCLE NUMBER:17"));
    w.event(QStringLiteral("TEMP RH% PRESS TIME"));
    if (spec.heating) {
        w.phase(QStringLiteral("STATE1_BOILER_HEAT"), 1800, 24, 55, 40);
    }
    if (spec.vacuum) {
        w.phase(QStringLiteral("STATE2_VACUUM"), 900, 55, 55, 20);
    }
    if (spec.conditioning) {
        w.phase(QStringLiteral("STATE3_RH_INJECTION"), 1800, 55, 55, spec.rh_at_end_of_conditioning);
    }
    if (spec.exposure) {
        // Without rows the state is still announced, but the phase has no data to measure.
        if (spec.exposure_rows) {
            w.phase(QStringLiteral("STATE4_GAS_INJECTION"), spec.exposure_seconds, spec.exposure_temp_min,
                    spec.exposure_temp_max, 60);
        } else {
            w.event(QStringLiteral("STATE4_GAS_INJECTION"));
        }
    }
    w.phase(QStringLiteral("STATE5_GAS_EXHAUST"), 1200, 50, 54, 30);
    if (spec.aeration) {
        w.phase(QStringLiteral("STATE6_AERATION"), spec.aeration_seconds, 45, 50, 25);
    }
    if (!spec.end_line.isEmpty()) {
        w.event(spec.end_line);
    }
    return w.bytes;
}

// The limits meet the defaults of CycleSpec exactly: 3600 seconds are the 60 minutes of exposure,
// 7200 the 120 of aeration, and temperatures and humidity sit on their bounds. A small change to
// one field of the spec therefore crosses a limit.
CycleProfile warm_cycle_profile() {
    CycleProfile profile;
    profile.name = QStringLiteral("Warm Cycle");
    profile.exposure_min_minutes = 60;
    profile.exposure_temp_min_c = 50;
    profile.exposure_temp_max_c = 60;
    profile.conditioning_rh_min_percent = 40;
    profile.aeration_min_minutes = 120;
    profile.heating_must_pass = true;
    profile.leak_test_must_pass = true;
    return profile;
}

}  // namespace orvidane::test
