#include "app/atomic_file.h"

namespace orvidane {

bool sync_directory(const QString&) {
    // NTFS journals directory changes itself; there is no directory handle to flush.
    return true;
}

}  // namespace orvidane
