#pragma once

#include "records/csv_cycle_logger.h"
#include "records/cycle_check.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

namespace orvidane {

// The report title.
extern const char PDF_BRAND[];
// The web address in the report's footer, fixed when the program is built.
extern const char FOOTER_URL[];

// Building a report failed; the text says why.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the report of a cycle file lives: "{csv name}.pdf" in graphs_dir.
QString cycle_report_path(const QString& graphs_dir, const QString& csv_path);

// What the report says of the cycle besides its file: which sterilizer ran it and how its check went.
struct ReportContext {
    QString sterilizer;               // empty: not named
    std::optional<CycleCheck> check;  // none: not shown
};

// Writes the one-page A4 report of a finalized cycle CSV into graphs_dir as "{csv name}.pdf",
// replacing an earlier one, and gives its path. Nothing is written when the build fails.
QString build_cycle_pdf(const QString& csv_path, const QString& graphs_dir,
                        const std::optional<CycleSummary>& cycle_summary, const ReportContext& context = {});

}  // namespace orvidane
