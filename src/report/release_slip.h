#pragma once

#include "records/cycle_file_reader.h"
#include "records/load_release.h"

#include <QByteArray>
#include <QString>

namespace orvidane {

// "{cycle file's base name}_release_{seq}.pdf" in the graphs directory, beside the cycle's report:
// each decision's slip has a name of its own (the decision's ledger row), so no slip is rewritten.
QString release_slip_path(const QString& graphs_dir, const QString& cycle_file, qint64 seq);

// The one-page A4 release slip of a decision: the cycle (its number, customer and date from `facts`),
// the cycle file and its SHA-256, its check, and every decision on its load with names, accounts
// and times, the standing one last. Throws ReportError.
QByteArray release_slip_pdf(const RecordedRelease& release, const CycleFacts& facts = {});

}  // namespace orvidane
