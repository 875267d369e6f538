#pragma once

// Rows entered the way the program enters them, for tests that need a ledger to read.

#include "records/cycle_check.h"
#include "records/cycle_ledger.h"
#include "records/cycle_ledger_p.h"
#include "workflows/ledger_writer.h"
#include "workflows/release_service.h"

#include <QFileInfo>
#include <QList>
#include <QString>

#include <memory>

namespace orvidane::test {

inline LedgerRow append_to_ledger(const QString& cycles_dir, const QString& path,
                                  LedgerEntry entry = LedgerEntry::RECORDED) {
    return LedgerWriter(cycles_dir).enter_file(path, entry);
}

inline LedgerRow append_decision_to_ledger(const QString& cycles_dir, LedgerKind kind,
                                           const CycleFileId& subject, const QString& detail) {
    return LedgerWriter(cycles_dir).enter_decision(kind, subject, detail);
}

// The check of a finished cycle file, entered as the monitor enters it when the cycle ends.
inline CheckedCycleFile record_cycle_check(const QString& csv_path, const CycleProfiles& profiles) {
    const CheckedCycleFile checked = check_cycle_file(csv_path, profiles);
    LedgerWriter(QFileInfo(csv_path).absolutePath())
        .enter_decision(LedgerKind::CHECK, checked.id, checked.check.to_json());
    return checked;
}

// A decision entered as the release service enters it, without a slip.
inline RecordedRelease record_release(const QString& csv_path, const CycleProfiles& profiles,
                                      const ReleaseRequest& request) {
    ReleaseService service(std::make_shared<LedgerWriter>(QFileInfo(csv_path).absolutePath()), QString());
    return service.record(csv_path, profiles, request);
}

}  // namespace orvidane::test
