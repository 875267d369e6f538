#pragma once

#include "records/load_release.h"

#include <QString>

namespace orvidane {

// "{cycle file's base name}_release.pdf" in the graphs directory, beside the cycle's report.
QString release_slip_path(const QString& graphs_dir, const QString& cycle_file);

// Writes the one-page A4 release slip of a cycle: the cycle file and its SHA-256, its check, and
// every decision on its load with names, accounts and times, the standing one last. Replaces an
// earlier slip of the cycle; nothing is written when the build fails. Gives the path. Throws
// ReportError or FileSystemError.
QString build_release_slip(const RecordedRelease& release, const QString& graphs_dir);

// Writes the slip and enters it in the ledger of `cycles_dir`, as after every decision; gives its
// path. Throws like build_release_slip and append_to_ledger.
QString record_release_slip(const RecordedRelease& release, const QString& cycles_dir,
                            const QString& graphs_dir);

}  // namespace orvidane
