#pragma once

#include "records/load_release.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvidane {

// What the command line of orvidane-headless asks for.
struct HeadlessOptions {
    // VERIFY and SEAL check or complete the data root's record ledger and exit; ARCHIVE_INIT sets up
    // or upgrades the department archive, ARCHIVE_ADD_STERILIZER gives a sterilizer to a login there,
    // ARCHIVE_VERIFY compares the ledger with it; CHECK checks a
    // cycle file against its profile, RELEASE enters a decision on its load.
    enum class Action {
        RUN,
        HELP,
        VERSION,
        USAGE_ERROR,
        VERIFY,
        SEAL,
        ARCHIVE_INIT,
        ARCHIVE_ADD_STERILIZER,
        ARCHIVE_VERIFY,
        CHECK,
        RELEASE
    };

    Action action = Action::RUN;
    // What to print for HELP and VERSION (standard output) and USAGE_ERROR (one line, standard error).
    QString text;
    // Serial-console texts join the status lines on standard output.
    bool echo_console = false;
    // Overrides of the settings for this run only (for VERIFY, SEAL and ARCHIVE_VERIFY, the data root
    // to check, also given as their argument); the data root is absolute.
    std::optional<QString> data_root;
    std::optional<QString> port;
    // ARCHIVE_INIT and ARCHIVE_ADD_STERILIZER: the archive's connection address.
    QString archive_url;
    // ARCHIVE_ADD_STERILIZER: the sterilizer's name in the archive and the login role given it.
    QString archive_sterilizer_id;
    QString archive_login;
    // CHECK and RELEASE: the cycle file, absolute.
    QString cycle_file;
    // RELEASE: the decision as given (the account is the caller's to fill in).
    ReleaseRequest release;
};

// Exit status after a usage error, as command-line tools have it.
constexpr int USAGE_ERROR_EXIT = 2;

// Reads the program's arguments, its own name first.
HeadlessOptions parse_headless_options(const QStringList& arguments);

}  // namespace orvidane
