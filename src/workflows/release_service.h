#pragma once

#include "records/load_release.h"

#include <QString>

#include <memory>

namespace orvidane {

class LedgerWriter;

// A decision entered with its slip.
struct ReleaseWithSlip {
    RecordedRelease recorded;
    QString slip_path;   // empty when the slip could not be written
    QString slip_error;  // why not
};

// Decisions on the loads of one data root: the rules, the decision's ledger row, its slip and the
// slip's row. The rules run under the ledger's lock on what it holds then, so two decisions made at
// the same moment (two windows, a window and the command line) are judged one after the other.
class ReleaseService {
public:
    // `ledger` is the writer of the cycles folder whose files are decided on; slips go into
    // `graphs_dir`.
    ReleaseService(std::shared_ptr<LedgerWriter> ledger, QString graphs_dir);

    // Checks the cycle file at `csv_path` (in the writer's cycles folder) as it is now, applies the
    // rules to the decisions the ledger holds on it, and enters the decision as a release row naming
    // the file by its SHA-256. Only a file the ledger holds as recorded or sealed, with that very
    // content, is decided on. Throws ReleaseRefused, or like check_cycle_file and the ledger writer.
    RecordedRelease record(const QString& csv_path, const CycleProfiles& profiles,
                           const ReleaseRequest& request);

    // The same under the operating-system account that runs the program, then the decision's slip,
    // written once under a name of its own and entered in the ledger. A slip that fails leaves the
    // decision entered and says why.
    ReleaseWithSlip decide(const QString& csv_path, const CycleProfiles& profiles, ReleaseRequest request);

private:
    std::shared_ptr<LedgerWriter> ledger_;
    QString graphs_dir_;
};

}  // namespace orvidane
