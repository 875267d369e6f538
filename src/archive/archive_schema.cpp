/*
 * Creates, upgrades and checks the PostgreSQL schema that holds the archived ledger rows.
 * init_archive_schema does all its work in one transaction: it takes a lock, reads the version
 * found, runs the steps above it, then sets the grants. The other entry points rely on its result:
 * check_archive_schema compares versions, check_archive_access asks the database what the
 * connected login may do, and add_archive_sterilizer assigns a sterilizer to a login. The schema
 * check has to come before the access check, because the functions the latter calls exist only
 * from version 2 on. The rules of the record chain are enforced by triggers inside the database,
 * not by the C++ code.
 */
#include "archive/archive_schema.h"

#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "archive_schema")

// Any other --archive-init waits on this lock until the first one has committed.
const char TAKE_UPGRADE_LOCK[] = "SELECT pg_advisory_xact_lock(7240151)";

// Written with IF NOT EXISTS because it runs on every init, also on an archive already set up. It
// runs under the upgrade lock, since two sessions creating the same schema at once can collide in
// spite of IF NOT EXISTS. The table gets one row per step applied, and the highest version in it
// is the current one.
const char VERSION_TABLE[] = R"SQL(
CREATE SCHEMA IF NOT EXISTS archive;
CREATE TABLE IF NOT EXISTS archive.schema_version (
    version integer NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()
);
)SQL";

// Each step brings the schema from the version before it to its own; steps are never edited once
// released, only added.
struct Migration {
    // Compared with the version found to decide whether the step runs, then recorded in
    // archive.schema_version.
    int version;
    // Several statements run as one script inside the transaction of init_archive_schema, so a
    // step must hold no BEGIN or COMMIT of its own and nothing PostgreSQL refuses in a
    // transaction, such as CREATE INDEX CONCURRENTLY.
    const char* sql;
};

// Run in array order, so versions must ascend: step 2 replaces functions that step 1 creates, and
// the trigger of step 1 then calls the new body. The last version has to equal
// ARCHIVE_SCHEMA_VERSION, or check_archive_schema rejects a freshly upgraded archive.
// ledger_row_text must give exactly the bytes the ledger hashed, quoting included (a,b becomes
// "a,b"), or every insert with such a field is refused. Sending a stored row 5 again passes the
// trigger, as row 4 is there and the hashes match, and then fails on the primary key with 23505,
// which the publisher takes as already archived.
const Migration MIGRATIONS[] = {
    {1, R"SQL(
CREATE TABLE archive.records (
    sterilizer_id text NOT NULL,
    seq bigint NOT NULL,
    kind text NOT NULL,
    file_name text NOT NULL,
    size bigint NOT NULL,
    sha256 text NOT NULL,
    entry text NOT NULL,
    archived_at timestamptz NOT NULL DEFAULT now(),
    content bytea NOT NULL,
    -- The rest of the ledger row: with these the chain of each sterilizer can be checked here.
    utc_time text NOT NULL,
    prev_sha256 text NOT NULL,
    row_sha256 text NOT NULL,
    PRIMARY KEY (sterilizer_id, seq),
    CONSTRAINT records_seq_positive CHECK (seq > 0),
    CONSTRAINT records_size_of_content CHECK (octet_length(content) = size),
    CONSTRAINT records_sha256_of_content CHECK (encode(sha256(content), 'hex') = sha256)
);
-- "All cycles of last week, all sterilizers": by the ledger's time of the file, which ISO 8601 in UTC
-- sorts as text; a record may reach the archive long after.
CREATE INDEX records_by_ledger_time ON archive.records (utc_time);

-- A field as the ledger writes it into a row.
CREATE FUNCTION archive.ledger_field(field text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT SET search_path = pg_catalog AS $$
    SELECT CASE WHEN field ~ ('[,"' || chr(13) || chr(10) || ']')
                THEN '"' || replace(field, '"', '""') || '"' ELSE field END
$$;

-- The bytes of a ledger row that its own hash covers.
CREATE FUNCTION archive.ledger_row_text(r archive.records) RETURNS text
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog AS $$
    SELECT concat_ws(',', r.seq::text, archive.ledger_field(r.utc_time), archive.ledger_field(r.kind),
                     archive.ledger_field(r.file_name), r.size::text, archive.ledger_field(r.sha256),
                     archive.ledger_field(r.entry), archive.ledger_field(r.prev_sha256))
$$;

-- A record is taken only as the next link of its sterilizer's chain and only when it hashes to
-- what it says; its arrival time is the server's.
CREATE FUNCTION archive.check_new_record() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    previous text;
BEGIN
    NEW.archived_at := now();
    IF NEW.seq = 1 THEN
        previous := repeat('0', 64);
    ELSE
        SELECT r.row_sha256 INTO previous FROM archive.records r
         WHERE r.sterilizer_id = NEW.sterilizer_id AND r.seq = NEW.seq - 1;
        IF previous IS NULL THEN
            RAISE EXCEPTION 'record % of % would leave a gap: record % is not archived',
                NEW.seq, NEW.sterilizer_id, NEW.seq - 1 USING ERRCODE = 'check_violation';
        END IF;
    END IF;
    IF NEW.prev_sha256 IS DISTINCT FROM previous THEN
        RAISE EXCEPTION 'record % of % does not follow the archived record before it',
            NEW.seq, NEW.sterilizer_id USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.row_sha256 IS DISTINCT FROM
       encode(sha256(convert_to(archive.ledger_row_text(NEW), 'UTF8')), 'hex') THEN
        RAISE EXCEPTION 'record % of % does not match its own row hash', NEW.seq, NEW.sterilizer_id
            USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END
$$;
CREATE TRIGGER records_check_new BEFORE INSERT ON archive.records
    FOR EACH ROW EXECUTE FUNCTION archive.check_new_record();

CREATE FUNCTION archive.refuse_change() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    RAISE EXCEPTION 'archive records are never changed or removed (% refused)', TG_OP
        USING ERRCODE = 'insufficient_privilege';
END
$$;
CREATE TRIGGER records_append_only BEFORE UPDATE OR DELETE ON archive.records
    FOR EACH ROW EXECUTE FUNCTION archive.refuse_change();
CREATE TRIGGER records_never_emptied BEFORE TRUNCATE ON archive.records
    FOR EACH STATEMENT EXECUTE FUNCTION archive.refuse_change();

-- What a writer may learn: where its own chain ends, and the digests that --archive-verify
-- compares; never the content of any record.
CREATE FUNCTION archive.last_record(sterilizer text) RETURNS TABLE (seq bigint, row_sha256 text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT r.seq, r.row_sha256 FROM archive.records r
     WHERE r.sterilizer_id = sterilizer ORDER BY r.seq DESC LIMIT 1
$$;
CREATE FUNCTION archive.record_digests(sterilizer text)
RETURNS TABLE (seq bigint, kind text, file_name text, size bigint, sha256 text, entry text, utc_time text,
               prev_sha256 text, row_sha256 text, content_sha256 text, row_text_sha256 text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT r.seq, r.kind, r.file_name, r.size, r.sha256, r.entry, r.utc_time, r.prev_sha256, r.row_sha256,
           encode(sha256(r.content), 'hex'),
           encode(sha256(convert_to(archive.ledger_row_text(r), 'UTF8')), 'hex')
      FROM archive.records r WHERE r.sterilizer_id = sterilizer ORDER BY r.seq
$$;
)SQL"},
    {2, R"SQL(
-- The login that may write each sterilizer's records; kept by --archive-add-sterilizer. One login
-- per sterilizer, a login may have several.
CREATE TABLE archive.sterilizer_logins (
    sterilizer_id text PRIMARY KEY,
    login name NOT NULL,
    assigned_at timestamptz NOT NULL DEFAULT now()
);

-- session_user, the login that connected: inside these SECURITY DEFINER functions current_user is
-- the owner, and SET ROLE must not lend a login another's sterilizers.
CREATE FUNCTION archive.may_write(sterilizer text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT EXISTS (SELECT FROM archive.sterilizer_logins s
                    WHERE s.sterilizer_id = sterilizer AND s.login = session_user)
$$;

-- Readers see every sterilizer, a writer only its own.
CREATE FUNCTION archive.may_read(sterilizer text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT pg_has_role(session_user, 'orvidane_archive_reader', 'USAGE') OR archive.may_write(sterilizer)
$$;

CREATE OR REPLACE FUNCTION archive.last_record(sterilizer text) RETURNS TABLE (seq bigint, row_sha256 text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT r.seq, r.row_sha256 FROM archive.records r
     WHERE r.sterilizer_id = sterilizer AND archive.may_read(sterilizer) ORDER BY r.seq DESC LIMIT 1
$$;
CREATE OR REPLACE FUNCTION archive.record_digests(sterilizer text)
RETURNS TABLE (seq bigint, kind text, file_name text, size bigint, sha256 text, entry text, utc_time text,
               prev_sha256 text, row_sha256 text, content_sha256 text, row_text_sha256 text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT r.seq, r.kind, r.file_name, r.size, r.sha256, r.entry, r.utc_time, r.prev_sha256, r.row_sha256,
           encode(sha256(r.content), 'hex'),
           encode(sha256(convert_to(archive.ledger_row_text(r), 'UTF8')), 'hex')
      FROM archive.records r WHERE r.sterilizer_id = sterilizer AND archive.may_read(sterilizer)
     ORDER BY r.seq
$$;

-- As before, and first of all: only the sterilizer's own login adds to its chain, so nothing of a
-- chain is told to anyone else either.
CREATE OR REPLACE FUNCTION archive.check_new_record() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    previous text;
BEGIN
    IF NOT archive.may_write(NEW.sterilizer_id) THEN
        RAISE EXCEPTION 'login % may not write the records of sterilizer %', session_user, NEW.sterilizer_id
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    NEW.archived_at := now();
    IF NEW.seq = 1 THEN
        previous := repeat('0', 64);
    ELSE
        SELECT r.row_sha256 INTO previous FROM archive.records r
         WHERE r.sterilizer_id = NEW.sterilizer_id AND r.seq = NEW.seq - 1;
        IF previous IS NULL THEN
            RAISE EXCEPTION 'record % of % would leave a gap: record % is not archived',
                NEW.seq, NEW.sterilizer_id, NEW.seq - 1 USING ERRCODE = 'check_violation';
        END IF;
    END IF;
    IF NEW.prev_sha256 IS DISTINCT FROM previous THEN
        RAISE EXCEPTION 'record % of % does not follow the archived record before it',
            NEW.seq, NEW.sterilizer_id USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.row_sha256 IS DISTINCT FROM
       encode(sha256(convert_to(archive.ledger_row_text(NEW), 'UTF8')), 'hex') THEN
        RAISE EXCEPTION 'record % of % does not match its own row hash', NEW.seq, NEW.sterilizer_id
            USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END
$$;

-- For the archive's owner only: gives the sterilizer to the login (taking it from any other) and
-- makes the login a writer. Gives the login that had it, NULL when none.
CREATE FUNCTION archive.add_sterilizer(for_sterilizer text, to_login name) RETURNS name
LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    previous name;
BEGIN
    IF for_sterilizer !~ '[^[:space:]]' THEN
        RAISE EXCEPTION 'a sterilizer name cannot be empty' USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = to_login AND rolcanlogin) THEN
        RAISE EXCEPTION 'there is no login role %: create it first (CREATE ROLE ... LOGIN)',
            quote_ident(to_login) USING ERRCODE = 'undefined_object';
    END IF;
    EXECUTE format('GRANT orvidane_archive_writer TO %I', to_login);
    SELECT s.login INTO previous FROM archive.sterilizer_logins s
     WHERE s.sterilizer_id = for_sterilizer FOR UPDATE;
    INSERT INTO archive.sterilizer_logins (sterilizer_id, login) VALUES (for_sterilizer, to_login)
        ON CONFLICT (sterilizer_id) DO UPDATE SET login = EXCLUDED.login, assigned_at = now()
        WHERE archive.sterilizer_logins.login IS DISTINCT FROM EXCLUDED.login;
    RETURN previous;
END
$$;
)SQL"},
};

// Run after every upgrade, so a re-run also repairs grants changed by hand.
const char GRANTS[] = R"SQL(
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'orvidane_archive_writer') THEN
        CREATE ROLE orvidane_archive_writer NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'orvidane_archive_reader') THEN
        CREATE ROLE orvidane_archive_reader NOLOGIN;
    END IF;
END
$$;
REVOKE ALL ON SCHEMA archive FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA archive FROM PUBLIC, orvidane_archive_writer, orvidane_archive_reader;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA archive FROM PUBLIC, orvidane_archive_writer, orvidane_archive_reader;
GRANT USAGE ON SCHEMA archive TO orvidane_archive_writer, orvidane_archive_reader;
GRANT SELECT ON archive.schema_version TO orvidane_archive_writer, orvidane_archive_reader;
GRANT INSERT ON archive.records TO orvidane_archive_writer;
GRANT SELECT ON archive.records, archive.sterilizer_logins TO orvidane_archive_reader;
GRANT EXECUTE ON FUNCTION archive.last_record(text), archive.record_digests(text),
    archive.ledger_field(text), archive.ledger_row_text(archive.records), archive.may_write(text),
    archive.may_read(text)
    TO orvidane_archive_writer, orvidane_archive_reader;
)SQL";

// An aggregate without GROUP BY gives one row even on an empty table, and coalesce turns its NULL
// into 0, so a new archive counts as version 0 and gets every step. A missing table is an
// ArchiveError, which check_archive_schema translates; init_archive_schema creates the table
// first.
int found_version(ArchiveConnection& archive) {
    return int(archive.exec("SELECT coalesce(max(version), 0) FROM archive.schema_version").number(0, 0));
}

// Called while another exception is being handled, so an ArchiveError from the rollback itself
// must not escape and take its place.
void roll_back(ArchiveConnection& archive) {
    // On a broken link there is nobody to send ROLLBACK to; the server undoes an open transaction
    // itself when its session ends.
    if (archive.is_usable()) {
        try {
            archive.run_script("ROLLBACK");
        } catch (const ArchiveError&) {
            // The first failure is the one to report.
        }
    }
}

}  // namespace

// The SQL texts above spell both role names out again, so a rename has to be made in GRANTS and in
// may_read as well, and roles already created in an archive keep their old names.
const char ARCHIVE_WRITER_ROLE[] = "orvidane_archive_writer";
// Members of this role pass may_read for every sterilizer without a row in sterilizer_logins.
// check_archive_access puts the name into its advice to the owner.
const char ARCHIVE_READER_ROLE[] = "orvidane_archive_reader";

// Returns the version found before the upgrade: 0 for a new archive, ARCHIVE_SCHEMA_VERSION when
// no step was needed. Any failure rolls back everything, the created roles included, so an archive
// is never left between two versions.
int init_archive_schema(ArchiveConnection& archive) {
    // Has to come before the lock: pg_advisory_xact_lock lasts until its transaction ends, and
    // without an explicit one that would be the end of the same statement.
    archive.run_script("BEGIN");
    try {
        archive.exec(TAKE_UPGRADE_LOCK);
        archive.run_script(VERSION_TABLE);
        // Read only once the lock is held. A run that had to wait then sees the steps the other
        // run committed and does not try to create the same tables again.
        const int found = found_version(archive);
        // Refused before GRANTS runs, since that script first revokes everything from the two
        // roles and then grants only what this program knows; on a newer schema, rights added
        // later would be lost.
        if (found > ARCHIVE_SCHEMA_VERSION) {
            throw ArchiveError(
                QStringLiteral("the archive has schema version %1, newer than this program's %2")
                    .arg(found)
                    .arg(ARCHIVE_SCHEMA_VERSION));
        }
        for (const Migration& step : MIGRATIONS) {
            // With version 1 found, step 1 is skipped and step 2 runs; with version 2 found,
            // neither does.
            if (step.version > found) {
                archive.run_script(step.sql);
                // Recorded in the same transaction as the step, so both last or neither does.
                // Without this row the next init would run the step again and fail on its plain
                // CREATE TABLE.
                archive.exec("INSERT INTO archive.schema_version (version) VALUES ($1)",
                             {SqlParam::number(step.version)});
                qCInfo(lc).noquote() << "Archive schema upgraded to version" << step.version;
            }
        }
        // After the steps, because it names tables and functions they create, and also when no
        // step ran. PostgreSQL lets PUBLIC execute new functions by default; revoking that before
        // the commit means no other session sees them open. add_sterilizer is left out of the
        // grants on purpose of its rule: it stays with the archive's owner.
        archive.run_script(GRANTS);
        // Makes the new version visible to others and releases the upgrade lock. It stands inside
        // the try, so a failed commit is handled like a failed step.
        archive.run_script("COMMIT");
        return found;
    } catch (...) {
        // Also frees the upgrade lock, so that another init waiting for it can go on, and leaves a
        // working connection without a failed transaction open.
        roll_back(archive);
        throw;
    }
}

// Gives the login that held the sterilizer before, or nothing when it is newly assigned. Moving it
// from login a to b returns a; repeating the same call returns b and changes nothing, so a result
// equal to `login` means it was already assigned. The connection must be the archive owner's, as
// neither role is granted add_sterilizer.
std::optional<QString> add_archive_sterilizer(ArchiveConnection& archive, const QString& sterilizer_id,
                                              const QString& login) {
    // add_sterilizer comes with version 2. On an older archive this gives advice to upgrade
    // instead of an error about an unknown function.
    check_archive_schema(archive);
    // One statement does it all: granting the writer role and storing the assignment succeed or
    // fail together.
    const SqlResult previous = archive.exec("SELECT archive.add_sterilizer($1, $2)",
                                            {SqlParam::text(sterilizer_id), SqlParam::text(login)});
    // A function that returns NULL still yields one row, so a first assignment shows as a NULL
    // value and not as an empty result.
    if (previous.rows() == 0 || previous.is_null(0, 0)) {
        return std::nullopt;
    }
    return previous.text(0, 0);
}

// Returns when access is given and throws ArchiveError otherwise. The answer is for the login that
// connected, since the SQL functions test session_user. For writing it is an early check with a
// helpful message: the insert trigger asks may_write again for each record, so a sterilizer
// reassigned meanwhile is still refused to its former login.
void check_archive_access(ArchiveConnection& archive, const QString& sterilizer_id, ArchiveAccess access) {
    const bool write = access == ArchiveAccess::WRITE;
    // The reader role does not help with may_write, which looks only for the login assigned to the
    // sterilizer; may_read accepts either that login or a reader.
    const SqlResult may = archive.exec(write ? "SELECT archive.may_write($1)" : "SELECT archive.may_read($1)",
                                       {SqlParam::text(sterilizer_id)});
    // "t" is how PostgreSQL writes a true boolean as text; anything else counts as a refusal.
    if (may.rows() == 1 && may.text(0, 0) == QLatin1String("t")) {
        return;
    }
    // The two-argument arg() fills both places in one pass, so a sterilizer name that itself
    // contains "%2" is not substituted again. URL stays as a word for the owner to replace.
    const QString give = QStringLiteral("orvidane-headless --archive-add-sterilizer \"%1\" %2 URL")
                             .arg(sterilizer_id, archive.user());
    // The two remedies for reading differ in effect: the reader role opens every sterilizer's
    // records, while assigning the sterilizer takes it from the login that had it, because each
    // sterilizer has one login.
    throw ArchiveError(
        write ? QStringLiteral("the archive does not let the login %1 write the records of \"%2\": its owner "
                               "gives them to it with %3")
                    .arg(archive.user(), sterilizer_id, give)
              : QStringLiteral("the archive does not let the login %1 read the records of \"%2\": its owner "
                               "makes it a reader (GRANT %3 TO %1) or gives it the sterilizer with %4")
                    .arg(archive.user(), sterilizer_id, QLatin1String(ARCHIVE_READER_ROLE), give));
}

// Returns only when the archive has exactly this program's version; it changes nothing in the
// archive, so both the publisher and add_archive_sterilizer can call it first.
void check_archive_schema(ArchiveConnection& archive) {
    int found = 0;
    try {
        found = found_version(archive);
    } catch (const ArchiveError& error) {
        // 42P01: no such table, 3F000: no such schema.
        if (error.sqlstate() == "42P01" || error.sqlstate() == "3F000") {
            throw ArchiveError(
                QStringLiteral("the archive is not set up: run orvidane-headless --archive-init on it"));
        }
        // Other failures keep their own text and SQL state. A login without rights on the schema,
        // for instance, gets a permission error, and advice to run --archive-init would mislead
        // it.
        throw;
    }
    // Differences in both directions are refused. For a program at version 2, an archive at 1
    // lacks may_write and is to be upgraded, while one at 3 asks for a newer program. An empty
    // version table reads as 0 and counts as older.
    if (found != ARCHIVE_SCHEMA_VERSION) {
        throw ArchiveError(
            QStringLiteral("the archive has schema version %1 and this program writes version %2: %3")
                .arg(found)
                .arg(ARCHIVE_SCHEMA_VERSION)
                .arg(found < ARCHIVE_SCHEMA_VERSION
                         ? QStringLiteral("upgrade it with orvidane-headless --archive-init")
                         : QStringLiteral("update this program")));
    }
}

}  // namespace orvidane
