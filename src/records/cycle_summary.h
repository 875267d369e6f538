#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace orvidane {

// The sixteen summary texts of a cycle, by key.
using CycleSummary = QMap<QString, QString>;

// One of the nine lines in which a cycle summary is shown (status messages, the summary panel, the
// report): its label and the key of its value, or of a phase's start and end.
struct SummaryLine {
    const char* label;
    const char* key;      // the value, or the start of a phase
    const char* end_key;  // the end of a phase, or nullptr
};

inline constexpr std::array<SummaryLine, 9> SUMMARY_LINES = {{
    {"Sterilization cycle", "cycle_name", nullptr},
    {"Cycle No.", "cycle_no", nullptr},
    {"Heating phase", "heating_phase", nullptr},
    {"Vaccum phase", "vacuum_start", "vacuum_end"},
    {"Leakage test", "leakage_test", nullptr},
    {"RH injection phase", "rh_start", "rh_end"},
    {"Actual expose time", "expose_start", "expose_end"},
    {"Actual Aeration time", "aer_start", "aer_end"},
    {"Total time", "total_start", "total_end"},
}};

// The summary's lines as messages and the summary panel show them, "label - value" or
// "label - Start: start    End: end"; a value the summary lacks (or all, without a summary) is
// what `missing` gives for its key.
QStringList format_summary_lines(const std::optional<CycleSummary>& summary,
                                 const std::function<QString(const char* key)>& missing);

}  // namespace orvidane
