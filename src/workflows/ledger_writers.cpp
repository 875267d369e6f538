/*
 * Hands out one shared writer per cycles folder, keyed by cleaned absolute path; the map's weak
 * references let a writer go with its last user.
 */
#include "workflows/ledger_writers.h"

#include "workflows/ledger_writer.h"

#include <QDir>

namespace orvidane {

std::shared_ptr<LedgerWriter> LedgerWriters::for_cycles_dir(const QString& cycles_dir) {
    const QString key = QDir::cleanPath(QDir(cycles_dir).absolutePath());
    const std::lock_guard<std::mutex> lock(mutex_);
    // Null both for an unknown key and for a writer already gone.
    std::shared_ptr<LedgerWriter> writer = writers_.value(key).lock();
    if (!writer) {
        writer = std::make_shared<LedgerWriter>(key);
        writers_.insert(key, writer);
    }
    return writer;
}

}  // namespace orvidane
