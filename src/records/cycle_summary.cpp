/*
 * Turns a cycle's summary values into its display lines by walking SUMMARY_LINES in order, so
 * every line appears even without a summary.
 */
#include "records/cycle_summary.h"

namespace orvidane {

QStringList format_summary_lines(const std::optional<CycleSummary>& summary,
                                 const std::function<QString(const char* key)>& missing) {
    const auto value = [&](const char* key) {
        const QString k = QLatin1String(key);
        return summary && summary->contains(k) ? summary->value(k) : missing(key);
    };
    QStringList lines;
    for (const SummaryLine& line : SUMMARY_LINES) {
        const QString label = QLatin1String(line.label);
        // The multi-argument arg() fills all places in one pass, so a value holding "%2" stays as
        // it is.
        lines << (line.end_key ? QStringLiteral("%1 - Start: %2    End: %3")
                                     .arg(label, value(line.key), value(line.end_key))
                               : QStringLiteral("%1 - %2").arg(label, value(line.key)));
    }
    return lines;
}

}  // namespace orvidane
