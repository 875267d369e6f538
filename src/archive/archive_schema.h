#pragma once

#include "archive/archive_connection.h"

#include <optional>

namespace orvidane {

// The group roles that --archive-init grants: a writer that may only add records (each monitor's
// login role is made a member) and a reader for quality staff and their tools.
extern const char ARCHIVE_WRITER_ROLE[];
extern const char ARCHIVE_READER_ROLE[];

// The schema version this program creates and writes to.
constexpr int ARCHIVE_SCHEMA_VERSION = 2;

// Creates the schema "archive" or brings it up to ARCHIVE_SCHEMA_VERSION, in one transaction that
// waits for any other upgrade, and (again) grants the two roles, creating them when missing. Gives
// the version found (0 for a new archive). Throws ArchiveError, also when the archive is newer than
// this program.
int init_archive_schema(ArchiveConnection& archive);

// Throws ArchiveError, saying what to do, unless the archive has the schema this program writes.
void check_archive_schema(ArchiveConnection& archive);

// As the archive's owner: lets `login` (a login role) write the records of `sterilizer_id` and no
// other login, making it a writer. Gives the login that had the sterilizer before, if another.
// Throws ArchiveError.
std::optional<QString> add_archive_sterilizer(ArchiveConnection& archive, const QString& sterilizer_id,
                                              const QString& login);

enum class ArchiveAccess { READ, WRITE };

// Throws ArchiveError, saying what to do, unless this connection's login may read (a reader, or
// the sterilizer's own login) or write (its own login only) the records of `sterilizer_id`.
void check_archive_access(ArchiveConnection& archive, const QString& sterilizer_id, ArchiveAccess access);

}  // namespace orvidane
