#pragma once

#include "app/headless_options.h"

#include <QString>

namespace orvidane {

// What a command prints and the exit status it ends with.
struct CommandOutcome {
    int exit_code = 0;
    QString out;  // for standard output
    QString err;  // for standard error
};

// --check: the cycle file checked against the profiles of the settings. Exit 0 PASS, 1 FAIL,
// 3 NO PROFILE; 1 with a message when the file or the settings cannot be read. Writes nothing
// but a first settings file.
CommandOutcome run_check_command(const HeadlessOptions& options);

// --release: the decision entered in the ledger beside the cycle file, with the caller's
// operating-system account, and the release slip written into the data root's graphs folder and
// entered too. Exit 0 when recorded, 2 when the release rules forbid it, 1 on a failure.
CommandOutcome run_release_command(const HeadlessOptions& options);

}  // namespace orvidane
