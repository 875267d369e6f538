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

// A decision entered with its slip.
struct ReleaseWithSlip {
    RecordedRelease recorded;
    QString slip_path;   // empty when the slip could not be written
    QString slip_error;  // why not
};

// Enters a decision on the load of the cycle file at `csv_path` under the operating-system account
// that runs the program (record_release), then writes its slip and enters that in the same ledger.
// Throws what record_release throws; a slip that fails leaves the decision entered and says why.
ReleaseWithSlip record_release_with_slip(const QString& csv_path, const QString& graphs_dir,
                                         const CycleProfiles& profiles, ReleaseRequest request);

}  // namespace orvidane
