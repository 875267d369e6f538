#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace orvidane {

class LedgerWriter;

// The ledger writers of this process, one per cycles folder: made by the composition root and
// handed to everything that writes records, so that all of a data root's appends go through one.
class LedgerWriters {
public:
    std::shared_ptr<LedgerWriter> for_cycles_dir(const QString& cycles_dir);

private:
    std::mutex mutex_;
    QHash<QString, std::weak_ptr<LedgerWriter>> writers_;
};

}  // namespace orvidane
