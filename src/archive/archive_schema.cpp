#include "archive/archive_schema.h"

#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "archive_schema")

// Any other --archive-init waits on this lock until the first one has committed.
const char TAKE_UPGRADE_LOCK[] = "SELECT pg_advisory_xact_lock(7240151)";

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
    int version;
    const char* sql;
};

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
GRANT SELECT ON archive.records TO orvidane_archive_reader;
GRANT EXECUTE ON FUNCTION archive.last_record(text), archive.record_digests(text),
    archive.ledger_field(text), archive.ledger_row_text(archive.records)
    TO orvidane_archive_writer, orvidane_archive_reader;
)SQL";

int found_version(ArchiveConnection& archive) {
    return int(archive.exec("SELECT coalesce(max(version), 0) FROM archive.schema_version").number(0, 0));
}

void roll_back(ArchiveConnection& archive) {
    if (archive.is_usable()) {
        try {
            archive.run_script("ROLLBACK");
        } catch (const ArchiveError&) {
            // The first failure is the one to report.
        }
    }
}

}  // namespace

const char ARCHIVE_WRITER_ROLE[] = "orvidane_archive_writer";
const char ARCHIVE_READER_ROLE[] = "orvidane_archive_reader";

int init_archive_schema(ArchiveConnection& archive) {
    archive.run_script("BEGIN");
    try {
        archive.exec(TAKE_UPGRADE_LOCK);
        archive.run_script(VERSION_TABLE);
        const int found = found_version(archive);
        if (found > ARCHIVE_SCHEMA_VERSION) {
            throw ArchiveError(
                QStringLiteral("the archive has schema version %1, newer than this program's %2")
                    .arg(found)
                    .arg(ARCHIVE_SCHEMA_VERSION));
        }
        for (const Migration& step : MIGRATIONS) {
            if (step.version > found) {
                archive.run_script(step.sql);
                archive.exec("INSERT INTO archive.schema_version (version) VALUES ($1)",
                             {SqlParam::number(step.version)});
                qCInfo(lc).noquote() << "Archive schema upgraded to version" << step.version;
            }
        }
        archive.run_script(GRANTS);
        archive.run_script("COMMIT");
        return found;
    } catch (...) {
        roll_back(archive);
        throw;
    }
}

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
        throw;
    }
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
