/*
 * Judges a recorded cycle file against the profile of the same name and gives a pass, a fail or
 * "no profile", with reasons in words. check_cycle_file reads the bytes once, and read_facts folds
 * their rows in file order into per-phase facts, where event rows set the current phase and data
 * rows add to it. Completion and profile checks then append to one list of reasons, and an empty
 * list at the end means a pass. The result goes to the ledger as JSON through to_json and comes
 * back through from_row, which share member names and outcome texts.
 */
#include "records/cycle_check.h"

#include "base/durable_file.h"
#include "base/enum_text.h"
#include "base/sha256.h"
#include "base/whitespace.h"
#include "device/device_line.h"
#include "records/csv_cycle_logger.h"
#include "records/cycle_file_reader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cmath>
#include <limits>
#include <tuple>

namespace orvidane {

namespace {

const QString& HEATING = state_names::HEATING;
const QString& VACUUM = state_names::VACUUM;
// The board's state names differ from the words of the profile: conditioning limits are measured
// in the RH_INJECTION state and exposure limits in GAS_INJECTION.
const QString& CONDITIONING = state_names::RH_INJECTION;
const QString& EXPOSURE = state_names::GAS_INJECTION;
const QString& AERATION = state_names::AERATION;
// Used only in the wording of a reason; whether a line ends the cycle is decided by
// classify_device_line.
const QString COMPLETE_LINE = QStringLiteral("STATE7_CYCLE_COMPLETE");

// The program's own events in a cycle file, which are not lines of the board.
const QString RESUMED_EVENT = QStringLiteral("Recording resumed after restart");
// Compared as a prefix, because the recorder puts the number of lost rows and the error after it.
const QString GAP_EVENT = QStringLiteral("Recording gap");

// Members of a check row's detail.
const QString RESULT_MEMBER = QStringLiteral("result");
// These keys are stored in the ledger: after a rename, from_row would find nothing under the new
// key in older rows and give an empty name or list.
const QString CYCLE_MEMBER = QStringLiteral("cycle");
const QString PROFILE_MEMBER = QStringLiteral("profile");
const QString REASONS_MEMBER = QStringLiteral("reasons");
const QString MEASURED_MEMBER = QStringLiteral("measured");

// Final names of cycles that did not end normally.
const QStringList INCOMPLETE_SUFFIXES = {QStringLiteral("_aborted.csv"), QStringLiteral("_error.csv"),
                                         QStringLiteral("_incomplete.csv")};

// One phase of the file as the board's rows show it: from its first row to its last.
struct Phase {
    bool seen = false;  // its state line is in the file
    int rows = 0;
    qint64 first = 0;  // wall-clock seconds
    qint64 last = 0;
    double temp_min = std::numeric_limits<double>::infinity();
    double temp_max = -std::numeric_limits<double>::infinity();
    bool temp_not_a_number = false;
    double last_rh = 0;

    // Time between the first and last data row, not between state lines, so a phase with a single
    // row lasts 0 seconds.
    qint64 seconds() const { return last - first; }
};

// What a check needs of a cycle file.
struct CycleFileFacts {
    // Stays when no name arrives in the file, and is then looked up among the profiles like any
    // other name.
    QString cycle_name = QStringLiteral("Unknown");
    QMap<QString, Phase> phases;  // by state line
    bool completed = false;       // the board's normal end line is in the file
    QString abort_line;           // the line that ended it otherwise
    QString resumed_from;         // an earlier part, for a cycle recorded in two parts
};

// Without a colon indexOf gives -1, so the cut starts at 0 and the whole line comes back, trimmed.
QString after_colon(const QString& line) {
    return trim_whitespace(line.mid(line.indexOf(QLatin1Char(':')) + 1));
}

// Events are read as the recorder wrote them: a state line, the end, metadata, an abort.
// Events are the board's lines as the recorder wrote them, read with the one device-line reading.
void take_event(CycleFileFacts& facts, const QString& message, QString& current) {
    // The recorder's own events are sorted out before the device-line reading, which is meant for
    // the board's lines only.
    if (message.startsWith(RESUMED_EVENT)) {
        facts.resumed_from = after_colon(message);
        return;
    }
    // A gap leaves the current phase as it is, so the rows after it still count towards that
    // phase.
    if (message.startsWith(GAP_EVENT) || message.isEmpty()) {
        return;
    }
    const DeviceLine line = classify_device_line(message);
    switch (line.kind) {
        case DeviceLineKind::cycle_complete:
        case DeviceLineKind::normal_end:
            facts.completed = true;
            // With no current state, rows recorded after the end line no longer lengthen the last
            // phase or change its readings.
            current.clear();
            break;
        case DeviceLineKind::state:
            current = line.state;
            // A state line that comes again finds the existing entry, so the phase goes on from
            // its first row instead of starting over.
            facts.phases[current].seen = true;
            break;
        case DeviceLineKind::metadata:
            // An empty name never replaces one already known; of several names that are not empty,
            // the last one counts.
            if (line.key == MetadataKey::cycle_name && line.value && !line.value->isEmpty()) {
                facts.cycle_name = *line.value;
            }
            break;
        case DeviceLineKind::abort_end:
        case DeviceLineKind::error_end:
            facts.abort_line = message;
            break;
        default:
            break;
    }
}

CycleFileFacts read_facts(const QVector<CycleFileRow>& rows) {
    CycleFileFacts facts;
    QString current;
    for (const CycleFileRow& row : rows) {
        if (row.event) {
            take_event(facts, row.message, current);
            continue;
        }
        // Rows before the first state line or after the normal end belong to no phase and are left
        // out.
        if (current.isEmpty()) {
            continue;
        }
        Phase& phase = facts.phases[current];
        // The old count is tested, so only the first row sets the start, while every row moves the
        // end.
        if (phase.rows++ == 0) {
            phase.first = row.seconds;
        }
        phase.last = row.seconds;
        // NaN is only flagged and kept out of the range, since a comparison with NaN is false and
        // the result of min and max would depend on argument order.
        if (std::isnan(row.temperature)) {
            phase.temp_not_a_number = true;
        } else {
            phase.temp_min = std::min(phase.temp_min, row.temperature);
            phase.temp_max = std::max(phase.temp_max, row.temperature);
        }
        // Overwritten by each row, so what remains is the humidity at the end of the phase, even
        // when that is NaN.
        phase.last_rh = row.humidity;
    }
    return facts;
}

// Whole minutes drop the seconds part: 3600 gives "60 min", 3599 gives "59 min 59 s".
QString duration_text(qint64 seconds) {
    const qint64 minutes = seconds / 60;
    const qint64 rest = std::abs(seconds % 60);
    return rest == 0 ? QStringLiteral("%1 min").arg(minutes)
                     : QStringLiteral("%1 min %2 s").arg(minutes).arg(rest);
}

// Why a cycle cannot count as complete, in words; nothing when it ended normally.
QStringList completion_reasons(const CycleFileFacts& facts, const QString& file_name) {
    QStringList reasons;
    if (file_name.endsWith(ACTIVE_CSV_SUFFIX)) {
        reasons << QStringLiteral("The cycle is still being recorded");
    }
    for (const QString& suffix : INCOMPLETE_SUFFIXES) {
        if (file_name.endsWith(suffix)) {
            // Drops the leading underscore and the four characters of ".csv": "_aborted.csv" is
            // shown as "aborted".
            reasons << QStringLiteral("The file is marked %1").arg(suffix.mid(1).chopped(4));
        }
    }
    // An abort or error line outweighs a normal end line: a file holding both still gets a reason
    // here.
    if (!facts.abort_line.isEmpty()) {
        reasons << QStringLiteral("The cycle ended with \"%1\"").arg(facts.abort_line);
    } else if (!facts.completed) {
        reasons << QStringLiteral("The cycle has no end line (%1)").arg(COMPLETE_LINE);
    }
    if (!facts.resumed_from.isEmpty()) {
        reasons << QStringLiteral("The cycle was recorded in two parts after a restart (earlier part: %1)")
                       .arg(facts.resumed_from);
    }
    return reasons;
}

// The phase behind a limit, or why it cannot be measured.
const Phase* measurable(const CycleFileFacts& facts, const QString& state, const QString& label,
                        QStringList& reasons) {
    // The pointer given back points into facts.phases, so it holds only while the facts live and
    // their map is unchanged. On nullptr the reason has already been added, and callers just skip
    // their limits.
    const auto it = facts.phases.constFind(state);
    if (it == facts.phases.constEnd() || !it->seen) {
        reasons << QStringLiteral("No %1 phase (%2) in the file").arg(label.toLower(), state);
        return nullptr;
    }
    if (it->rows == 0) {
        reasons << QStringLiteral("%1 phase (%2) has no telemetry rows").arg(label, state);
        return nullptr;
    }
    return &*it;
}

void check_minutes(const Phase& phase, const QString& label, const std::optional<double>& minimum,
                   QStringList& reasons) {
    // Compared in seconds, so rounding to minutes cannot help a short phase: with a minimum of 60,
    // 3600 s passes and 3599 s fails. An unset minimum checks nothing.
    if (minimum && double(phase.seconds()) < *minimum * 60) {
        reasons << QStringLiteral("%1 %2, profile needs %3 min")
                       .arg(label, duration_text(phase.seconds()), profile_number_text(*minimum));
    }
}

void apply_profile(const CycleFileFacts& facts, const CycleProfile& profile, QStringList& reasons) {
    // value() gives a default Phase for a state that is not in the map, so an absent phase reads
    // as not seen.
    if (profile.heating_must_pass && !facts.phases.value(HEATING).seen) {
        reasons << QStringLiteral("Heating phase failed: no %1 in the file").arg(HEATING);
    }
    if (profile.leak_test_must_pass &&
        !(facts.phases.value(VACUUM).seen && facts.phases.value(CONDITIONING).seen)) {
        // A cycle cut short before conditioning never finished its leak test: it did not fail it.
        reasons
            << (facts.completed
                    ? QStringLiteral("Leak test failed: the cycle did not go on from %1 to %2")
                          .arg(VACUUM, CONDITIONING)
                    : QStringLiteral("Leak test not reached: the cycle ended before %1").arg(CONDITIONING));
    }
    if (profile.conditioning_rh_min_percent) {
        if (const Phase* phase = measurable(facts, CONDITIONING, QStringLiteral("Conditioning"), reasons)) {
            // Written as a negated >= so that a NaN humidity fails; a plain < would be false for
            // NaN and let it through.
            if (!(phase->last_rh >= *profile.conditioning_rh_min_percent)) {
                reasons << QStringLiteral("RH at the end of conditioning %1 %, profile needs %2 %")
                               .arg(profile_number_text(phase->last_rh),
                                    profile_number_text(*profile.conditioning_rh_min_percent));
            }
        }
    }
    // One lookup serves all three exposure limits, so a missing phase is reported once and not
    // once per limit.
    if (profile.exposure_min_minutes || profile.exposure_temp_min_c || profile.exposure_temp_max_c) {
        if (const Phase* phase = measurable(facts, EXPOSURE, QStringLiteral("Exposure"), reasons)) {
            check_minutes(*phase, QStringLiteral("Exposure"), profile.exposure_min_minutes, reasons);
            const bool temps_checked = profile.exposure_temp_min_c || profile.exposure_temp_max_c;
            // The range skips NaN readings, so they need a reason of their own; they matter only
            // when the profile sets a temperature limit.
            if (temps_checked && phase->temp_not_a_number) {
                reasons << QStringLiteral("Exposure has a temperature that is not a number");
            }
            // If every reading was NaN the range is still +infinity to -infinity, and neither
            // limit adds a misleading reason.
            if (profile.exposure_temp_min_c && phase->temp_min < *profile.exposure_temp_min_c) {
                reasons << QStringLiteral("Exposure temperature down to %1 °C, profile needs at least %2 °C")
                               .arg(profile_number_text(phase->temp_min),
                                    profile_number_text(*profile.exposure_temp_min_c));
            }
            if (profile.exposure_temp_max_c && phase->temp_max > *profile.exposure_temp_max_c) {
                reasons << QStringLiteral("Exposure temperature up to %1 °C, profile allows at most %2 °C")
                               .arg(profile_number_text(phase->temp_max),
                                    profile_number_text(*profile.exposure_temp_max_c));
            }
        }
    }
    if (profile.aeration_min_minutes) {
        if (const Phase* phase = measurable(facts, AERATION, QStringLiteral("Aeration"), reasons)) {
            check_minutes(*phase, QStringLiteral("Aeration"), profile.aeration_min_minutes, reasons);
        }
    }
}

// Taken from the facts alone, so a cycle without a profile still shows its figures; phases without
// rows are left out.
QStringList phase_measurements(const CycleFileFacts& facts) {
    QStringList out;
    const Phase conditioning = facts.phases.value(CONDITIONING);
    if (conditioning.rows > 0) {
        out << QStringLiteral("RH at the end of conditioning %1 %")
                   .arg(profile_number_text(conditioning.last_rh));
    }
    const Phase exposure = facts.phases.value(EXPOSURE);
    if (exposure.rows > 0) {
        QString text = QStringLiteral("Exposure %1").arg(duration_text(exposure.seconds()));
        // False only while no usable temperature was seen, which keeps the initial infinities out
        // of the text.
        if (exposure.temp_min <= exposure.temp_max) {
            text += QStringLiteral(", %1 to %2 °C")
                        .arg(profile_number_text(exposure.temp_min), profile_number_text(exposure.temp_max));
        }
        out << text;
    }
    const Phase aeration = facts.phases.value(AERATION);
    if (aeration.rows > 0) {
        out << QStringLiteral("Aeration %1").arg(duration_text(aeration.seconds()));
    }
    return out;
}

// Read in both directions, for writing and parsing. Changing a text makes from_row reject rows
// stored with the old one.
const EnumText<CheckOutcome> OUTCOME_TEXTS[] = {
    {CheckOutcome::PASS, "PASS"}, {CheckOutcome::FAIL, "FAIL"}, {CheckOutcome::NO_PROFILE, "NO PROFILE"}};

}  // namespace

QString check_outcome_text(CheckOutcome outcome) { return enum_text(OUTCOME_TEXTS, outcome); }

std::optional<CheckOutcome> parse_check_outcome(const QString& text) {
    return enum_from_text(OUTCOME_TEXTS, text);
}

// Gives "PASS" alone, or for example "FAIL: first reason; second reason".
QString CycleCheck::summary() const {
    const QString outcome_text = check_outcome_text(outcome);
    return reasons.isEmpty() ? outcome_text
                             : outcome_text + QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
}

QString CycleCheck::to_json() const {
    // Names come from the board and the settings: cut, they cannot push the row past what the
    // ledger's reader takes.
    const auto cut = [](const QString& text, int max) {
        if (text.size() <= max) {
            return text;
        }
        // The character at max - 2 is the last one kept. With max 10 and 12 characters, 9 are kept
        // plus the ellipsis, 10 in all; if that last one is the first half of a surrogate pair,
        // only 8 are kept. max must be at least 2.
        const int keep = text.at(max - 2).isHighSurrogate() ? max - 2 : max - 1;  // never half a character
        return text.left(keep) + QChar(0x2026);
    };
    QStringList cut_reasons;
    for (const QString& reason : reasons) {
        cut_reasons << cut(reason, MAX_LEDGER_CHECK_LINE);
    }
    QStringList cut_measurements;
    for (const QString& measured : measurements) {
        cut_measurements << cut(measured, MAX_LEDGER_CHECK_LINE);
    }
    QJsonObject object;
    object.insert(RESULT_MEMBER, check_outcome_text(outcome));
    object.insert(CYCLE_MEMBER, cut(cycle_name, MAX_LEDGER_CYCLE_NAME));
    // Left out when no profile was applied, so that from_row can tell "none" from an empty name.
    if (profile) {
        object.insert(PROFILE_MEMBER, cut(*profile, MAX_LEDGER_CYCLE_NAME));
    }
    object.insert(REASONS_MEMBER, QJsonArray::fromStringList(cut_reasons));
    object.insert(MEASURED_MEMBER, QJsonArray::fromStringList(cut_measurements));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<CycleCheck> CycleCheck::from_row(const LedgerRow& row) {
    if (row.kind != LedgerKind::CHECK) {
        return std::nullopt;
    }
    // Text that is not valid JSON gives an empty object, which has no known outcome, so the row
    // yields nothing instead of a half-filled check.
    const QJsonObject object = QJsonDocument::fromJson(row.detail.toUtf8()).object();
    const std::optional<CheckOutcome> outcome = parse_check_outcome(object.value(RESULT_MEMBER).toString());
    if (!outcome) {
        return std::nullopt;
    }
    CycleCheck check;
    check.outcome = *outcome;
    check.cycle_name = object.value(CYCLE_MEMBER).toString();
    if (object.contains(PROFILE_MEMBER)) {
        check.profile = object.value(PROFILE_MEMBER).toString();
    }
    // A missing member or one that is not an array reads as an empty list. Texts that were cut
    // when written come back cut.
    const auto texts = [&object](const QString& member) {
        QStringList list;
        for (const auto& value : object.value(member).toArray()) {
            list << value.toString();
        }
        return list;
    };
    check.reasons = texts(REASONS_MEMBER);
    check.measurements = texts(MEASURED_MEMBER);
    return check;
}

CheckedCycleFile check_cycle_file(const QString& csv_path, const CycleProfiles& profiles) {
    const QByteArray bytes = read_file_bytes(csv_path);
    CheckedCycleFile checked;
    checked.id.file = QFileInfo(csv_path).fileName();
    checked.id.size = bytes.size();
    // The hash of the very bytes that were checked, so that a decision names what it was made on.
    checked.id.sha256 = sha256_hex(bytes);

    // The rows come from the bytes already in memory, not from a second read, so a file still
    // growing cannot differ from its hash.
    const CycleFileFacts facts = read_facts(read_cycle_rows(bytes, csv_path));
    CycleCheck& check = checked.check;
    check.cycle_name = facts.cycle_name;
    check.measurements = phase_measurements(facts);
    check.reasons = completion_reasons(facts, checked.id.file);
    const CycleProfile* profile = nullptr;
    // The name must match exactly, and the loop runs to the end, so the last of several profiles
    // with one name is used.
    for (const CycleProfile& candidate : profiles) {
        if (candidate.name == facts.cycle_name) {
            profile = &candidate;
        }
    }
    // Only for a cycle that ended normally; one with completion reasons goes on and fails,
    // whatever the profile sets.
    if (profile && !checks_anything(*profile) && check.reasons.isEmpty()) {
        // A profile without a single limit would pass every cycle that ended normally.
        check.profile = profile->name;
        check.outcome = CheckOutcome::NO_PROFILE;
        check.reasons << QStringLiteral("Profile \"%1\" checks nothing: it sets no limit").arg(profile->name);
        return checked;
    }
    if (profile) {
        check.profile = profile->name;
        // Adds to the completion reasons already in the list, so one result can name both an abort
        // and the limits missed.
        apply_profile(facts, *profile, check.reasons);
    } else if (check.reasons.isEmpty()) {
        check.outcome = CheckOutcome::NO_PROFILE;
        check.reasons << QStringLiteral("No profile for cycle \"%1\" in the settings").arg(facts.cycle_name);
        return checked;
    }
    // A cycle without a profile also gets here when it did not end normally: it fails, and
    // check.profile stays unset.
    check.outcome = check.reasons.isEmpty() ? CheckOutcome::PASS : CheckOutcome::FAIL;
    return checked;
}

}  // namespace orvidane
