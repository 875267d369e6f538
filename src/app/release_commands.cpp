/*
 * Runs the two commands that work on a single cycle file and turns each result into an exit code
 * with text for standard output and standard error. Both read the settings for the cycle profiles;
 * checking reports the outcome, while releasing hands the decision to the release service and
 * reports the ledger row and the slip. Exceptions derived from std::exception end here as an error
 * line and a nonzero code, so the caller only has to print and exit.
 */
#include "app/release_commands.h"

#include "records/load_release.h"
#include "settings/config.h"
#include "workflows/ledger_writers.h"
#include "workflows/release_service.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace orvidane {

namespace {

const QString PROGRAM = QStringLiteral("orvidane-headless");

CommandOutcome failure(int exit_code, const QString& text) {
    return {exit_code, QString(), QStringLiteral("%1: %2\n").arg(PROGRAM, text)};
}

QString check_lines(const CheckedCycleFile& checked) {
    const CycleCheck& check = checked.check;
    QString text = QStringLiteral("%1: %2\n").arg(checked.id.file, check_outcome_text(check.outcome));
    text += QStringLiteral("Cycle: %1; profile: %2\n")
                .arg(check.cycle_name, check.profile.value_or(QStringLiteral("none")));
    for (const QString& reason : check.reasons) {
        text += QStringLiteral("- %1\n").arg(reason);
    }
    for (const QString& measured : check.measurements) {
        text += QStringLiteral("Measured: %1\n").arg(measured);
    }
    return text + QStringLiteral("SHA-256: %1\n").arg(QString::fromLatin1(checked.id.sha256));
}

// The data root's graphs folder: the cycle file's folder is its "cycles".
QString graphs_dir_of(const QString& cycle_file) {
    // Worked on the path text alone, so the folder need not exist yet: /data/cycles/a.csv gives
    // /data/cycles/../graphs, cleaned to /data/graphs.
    return QDir::cleanPath(QFileInfo(cycle_file).absoluteDir().filePath(QStringLiteral("../graphs")));
}

}  // namespace

CommandOutcome run_check_command(const HeadlessOptions& options) {
    try {
        ConfigLoadReport settings;
        const AppConfig cfg = read_config(settings);
        CheckedCycleFile checked = check_cycle_file(options.cycle_file, cfg.cycle_profiles);
        // A profile of the name that the settings hold but could not use: say why.
        const QString refusal = settings.refused_profile_names.value(checked.check.cycle_name);
        // The lookup gives an empty string for a name that was not refused, so a cycle that simply
        // has no profile gets no extra reason.
        if (checked.check.outcome == CheckOutcome::NO_PROFILE && !refusal.isEmpty()) {
            checked.check.reasons << refusal;
        }
        // Code 1 is shared with the catch below: a failed check has its report on standard output,
        // an error only a line on standard error. Every outcome other than PASS and FAIL gives 3,
        // which keeps it apart from a usage error's 2.
        const int code = checked.check.outcome == CheckOutcome::PASS   ? 0
                         : checked.check.outcome == CheckOutcome::FAIL ? 1
                                                                       : 3;
        return {code, check_lines(checked), QString()};
    } catch (const std::exception& error) {
        return failure(1, QString::fromUtf8(error.what()));
    }
}

CommandOutcome run_release_command(const HeadlessOptions& options) {
    // The decision goes into the ledger beside the file and the slip into the graphs folder beside
    // that: only a data root's own layout has them.
    if (QFileInfo(options.cycle_file).absoluteDir().dirName() != QLatin1String("cycles")) {
        return failure(2, QStringLiteral("refused: %1 is not in the cycles folder of a data root.")
                              .arg(QDir::toNativeSeparators(options.cycle_file)));
    }
    // Declared outside the try because the report below needs it after the ledger writers and the
    // service are gone.
    ReleaseWithSlip release;
    try {
        LedgerWriters ledgers;
        ReleaseService service(ledgers.for_cycles_dir(QFileInfo(options.cycle_file).absolutePath()),
                               graphs_dir_of(options.cycle_file));
        release = service.decide(options.cycle_file, read_config().cycle_profiles, options.release);
    } catch (const ReleaseRefused& refusal) {
        return failure(2, QStringLiteral("refused: %1").arg(QString::fromUtf8(refusal.what())));
    } catch (const std::exception& error) {
        return failure(1, QString::fromUtf8(error.what()));
    }
    const RecordedRelease& recorded = release.recorded;
    CommandOutcome outcome;
    outcome.out = QStringLiteral("%1: load %2 (ledger row %3)\n")
                      .arg(recorded.checked.id.file, recorded.state.text())
                      .arg(recorded.entry.seq);
    outcome.out += QStringLiteral("Check: %1\n").arg(recorded.checked.check.summary());
    if (release.slip_error.isEmpty()) {
        outcome.out += QStringLiteral("Release slip: %1\n").arg(QDir::toNativeSeparators(release.slip_path));
    } else {
        // The ledger row already exists at this point, so this 1 does not mean that the decision
        // was lost; standard output still names the row.
        outcome.exit_code = 1;
        outcome.err = QStringLiteral("%1: the decision is recorded, but its slip is not: %2\n")
                          .arg(PROGRAM, release.slip_error);
    }
    return outcome;
}

}  // namespace orvidane
