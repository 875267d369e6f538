// The department archive against a real PostgreSQL server that the test starts: the schema and its
// roles, the publisher through a stopped server, a cut link and a killed monitor, several
// sterilizers at once, and the comparison of ledger and archive.

#include "archive/archive_connection.h"
#include "archive/archive_publisher.h"
#include "archive/archive_schema.h"
#include "archive/archive_verifier.h"
#include "base/sha256.h"
#include "records/cycle_ledger.h"
#include "records/record_verifier.h"
#include "settings/config.h"
#include "support/cycle_file_maker.h"
#include "support/ledger_rows.h"
#include "support/postgres_server.h"
#include "support/tcp_proxy.h"
#include "support/temp_env.h"
#include "workflows/record_sealing.h"
#include "workflows/release_service.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace orvidane {
namespace {

using namespace std::chrono_literals;

constexpr int WAIT_MS = 120000;

// Bytes that differ from file to file and do not compress to nothing.
QByteArray file_bytes(int number, int size) {
    QByteArray bytes;
    bytes.reserve(size);
    quint32 state = quint32(number) * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        bytes.append(char('a' + (state >> 24) % 26));
    }
    return bytes;
}

// One sterilizer's data root, whose ledger the tests fill as the monitor would.
struct Records {
    explicit Records(const QString& root) : root(root) {}

    QString cycles() const { return QDir(root).filePath(QStringLiteral("cycles")); }
    QString graphs() const { return QDir(root).filePath(QStringLiteral("graphs")); }

    // A finished file entered in the ledger: a cycle file (.csv) or a report (.pdf).
    QString add(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(name.endsWith(QLatin1String(".pdf")) ? graphs() : cycles()).filePath(name);
        test::write_file(path, bytes);
        test::append_to_ledger(cycles(), path);
        return path;
    }

    void add_cycles(int count, int size, int first = 1) {
        for (int i = first; i < first + count; ++i) {
            add(QStringLiteral("cycle_%1.csv").arg(i, 4, 10, QLatin1Char('0')), file_bytes(i, size));
        }
    }

    QString root;
};

ArchivePublisherSettings quick_settings(const QString& url, const QString& id, const Records& records) {
    ArchivePublisherSettings settings{url, id, records.cycles(), records.graphs()};
    settings.ledger_poll = 100ms;
    settings.first_retry = 50ms;
    settings.last_retry = 500ms;
    settings.idle_limit = 20s;
    return settings;
}

class ArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::PostgresServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        server_->start();
        db = server_->create_database();
        ArchiveConnection admin(server_->url(db));
        EXPECT_EQ(init_archive_schema(admin), 0);
        // The sterilizers the tests publish as the owner's login.
        for (const char* id : {"ward-1", "ward-2"}) {
            EXPECT_EQ(add_archive_sterilizer(admin, QLatin1String(id),
                                             QLatin1String(test::PostgresServer::SUPERUSER)),
                      std::nullopt);
        }
    }

    // A login role of the cluster in `group`, made once for every test.
    void make_login(const QString& login, const char* group) const {
        sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN "
                           "CREATE ROLE %1 LOGIN IN ROLE %2; END IF; END $$")
                .arg(login, QLatin1String(group)));
    }

    QString url() const { return server_->url(db); }
    QString sql(const QString& statement) const { return server_->psql(db, statement); }

    // "seq file sha256" of every archived record of a sterilizer, in order.
    QStringList archived(const QString& id) const {
        const QString rows =
            sql(QStringLiteral("SELECT seq || ' ' || file_name || ' ' || sha256 FROM archive.records "
                               "WHERE sterilizer_id = '%1' ORDER BY seq")
                    .arg(id));
        return rows.isEmpty() ? QStringList() : rows.split(QLatin1Char('\n'));
    }

    // The same list as the ledger says it should be.
    static QStringList ledgered(const Records& records) {
        QStringList rows;
        for (const LedgerRow& row : read_ledger(records.cycles()).rows) {
            rows << QStringLiteral("%1 %2 %3").arg(row.seq).arg(row.file, QString::fromLatin1(row.sha256));
        }
        return rows;
    }

    int archived_count(const QString& id) const {
        return sql(QStringLiteral("SELECT count(*) FROM archive.records WHERE sterilizer_id = '%1'").arg(id))
            .toInt();
    }

    static bool wait_until_archived(const ArchivePublisher& publisher, qint64 seq) {
        return QTest::qWaitFor([&] { return publisher.state().archived_seq == seq; }, WAIT_MS);
    }

    static test::PostgresServer* server_;
    test::TempEnv env;
    QString db;
};

test::PostgresServer* ArchiveTest::server_ = nullptr;

TEST_F(ArchiveTest, InitCreatesTheRecordsTableExactlyAndUpgradesIdempotently) {
    EXPECT_EQ(
        sql("SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) "
            "FROM information_schema.columns WHERE table_schema = 'archive' AND table_name = 'records'"),
        QStringLiteral("sterilizer_id text, seq bigint, kind text, file_name text, size bigint, sha256 text, "
                       "entry text, archived_at timestamp with time zone, content bytea, utc_time text, "
                       "prev_sha256 text, row_sha256 text"));
    EXPECT_EQ(sql("SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM pg_index i "
                  "CROSS JOIN unnest(i.indkey) WITH ORDINALITY AS k(attnum, n) "
                  "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                  "WHERE i.indrelid = 'archive.records'::regclass AND i.indisprimary"),
              QStringLiteral("sterilizer_id,seq"));

    // The program itself, a second time: nothing to do but the grants.
    QProcess init;
    init.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--archive-init"), url()});
    ASSERT_TRUE(init.waitForFinished(WAIT_MS));
    EXPECT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(init.readAllStandardOutput()),
              QStringLiteral("Archive %1: schema version 2 (was 2); roles orvidane_archive_writer and "
                             "orvidane_archive_reader granted.\n")
                  .arg(url()));
    EXPECT_EQ(sql("SELECT string_agg(version::text, ',' ORDER BY version) FROM archive.schema_version"),
              QStringLiteral("1,2"));
    // Who gave which sterilizer to whom stays through a re-run.
    EXPECT_EQ(sql("SELECT string_agg(sterilizer_id || ' ' || login, ',' ORDER BY sterilizer_id) "
                  "FROM archive.sterilizer_logins"),
              QStringLiteral("ward-1 archive_admin,ward-2 archive_admin"));
}

// An archive of version 1 (here: one brought back to it) is upgraded in place: its records stay,
// and no sterilizer belongs to a login until its owner gives it one.
TEST_F(ArchiveTest, InitUpgradesAVersionOneArchiveInPlaceKeepingItsRecords) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(2, 500);
    {
        ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
        publisher.start();
        ASSERT_TRUE(wait_until_archived(publisher, 2));
    }
    sql("DROP TABLE archive.sterilizer_logins; DROP FUNCTION archive.add_sterilizer(text, name); "
        "DROP FUNCTION archive.may_read(text); DROP FUNCTION archive.may_write(text); "
        "DELETE FROM archive.schema_version WHERE version = 2");

    QProcess init;
    init.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--archive-init"), url()});
    ASSERT_TRUE(init.waitForFinished(WAIT_MS));
    EXPECT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
    EXPECT_TRUE(init.readAllStandardOutput().contains("schema version 2 (was 1)"));
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
    EXPECT_EQ(sql("SELECT count(*) FROM archive.sterilizer_logins"), QStringLiteral("0"));

    records.add_cycles(1, 500, 3);
    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.state().last_error.isEmpty(); }, WAIT_MS));
    EXPECT_TRUE(publisher.state().last_error.startsWith(
        QStringLiteral("the archive does not let the login archive_admin write the records of \"ward-1\"")));
    {
        ArchiveConnection admin(url());
        add_archive_sterilizer(admin, QStringLiteral("ward-1"),
                               QLatin1String(test::PostgresServer::SUPERUSER));
    }
    ASSERT_TRUE(wait_until_archived(publisher, 3)) << publisher.state().last_error.toStdString();
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

TEST_F(ArchiveTest, InitRefusesAnAddressWithAPasswordWithoutPrintingIt) {
    QProcess init;
    init.start(
        QStringLiteral(ORVIDANE_HEADLESS_EXE),
        {QStringLiteral("--archive-init"), QStringLiteral("postgresql://admin:s3cret@localhost/archive")});
    ASSERT_TRUE(init.waitForFinished(WAIT_MS));
    const QString error = QString::fromUtf8(init.readAllStandardError());
    EXPECT_EQ(init.exitCode(), 1);
    EXPECT_EQ(error, QStringLiteral(
                         "orvidane-headless: archive postgresql://admin:***@localhost/archive: the archive "
                         "address holds a password; keep it in the PostgreSQL password file (~/.pgpass "
                         "or PGPASSFILE) or use a client certificate instead\n"));
}

// What each role may do to the records: the writer only adds, the reader only reads, and not even
// the owner changes or removes a record.
struct RoleCase {
    const char* name;
    const char* role;  // a login role made a member of it, or "" for the owner
    const char* statement;
    const char* sqlstate;  // "" when allowed
};

class ArchiveRoles : public ArchiveTest, public ::testing::WithParamInterface<RoleCase> {};

const char WRITER[] = "orvidane_archive_writer";
const char READER[] = "orvidane_archive_reader";
const char OWNER[] = "";

TEST_P(ArchiveRoles, AreHeldByGrantsAndTriggers) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(2, 100);
    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 2));
    publisher.stop();

    QString user = QLatin1String(test::PostgresServer::SUPERUSER);
    if (*GetParam().role != '\0') {
        user = QStringLiteral("login_%1").arg(QString::fromLatin1(GetParam().role).section('_', -1));
        sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN "
                           "CREATE ROLE %1 LOGIN IN ROLE %2; END IF; END $$")
                .arg(user, QLatin1String(GetParam().role)));
    }
    if (qstrcmp(GetParam().role, WRITER) == 0) {
        // The chain's rules as they meet its own login.
        ArchiveConnection admin(url());
        add_archive_sterilizer(admin, QStringLiteral("ward-1"), user);
    }
    ArchiveConnection connection(server_->url(db, user));
    // The chain's last link, which a well-formed next record names.
    const QString statement =
        QString::fromLatin1(GetParam().statement)
            .replace(QStringLiteral("@LAST@"), sql("SELECT row_sha256 FROM archive.records WHERE seq = 2"));
    QByteArray state;
    try {
        connection.exec(statement.toUtf8().constData());
    } catch (const ArchiveError& error) {
        state = error.sqlstate();
    }
    EXPECT_EQ(state, QByteArray(GetParam().sqlstate));
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

// 42501: insufficient privilege (grants, and the trigger's refusal); 23514: check violation. @LAST@
// stands for the row hash of the last archived record.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveRoles,
    ::testing::Values(
        RoleCase{"writer_update", WRITER, "UPDATE archive.records SET kind = 'pdf'", "42501"},
        RoleCase{"writer_delete", WRITER, "DELETE FROM archive.records", "42501"},
        RoleCase{"writer_truncate", WRITER, "TRUNCATE archive.records", "42501"},
        RoleCase{"writer_reads_no_content", WRITER, "SELECT content FROM archive.records", "42501"},
        RoleCase{"writer_asks_its_last_record", WRITER, "SELECT * FROM archive.last_record('ward-1')", ""},
        RoleCase{
            "writer_content_not_matching_its_hash", WRITER,
            "INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, content, "
            "utc_time, prev_sha256, row_sha256) VALUES ('ward-1', 3, 'csv', 'x.csv', 1, repeat('0', 64), "
            "'recorded', 'x', 't', '@LAST@', repeat('0', 64))",
            "23514"},
        RoleCase{
            "writer_leaving_a_gap", WRITER,
            "INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, content, "
            "utc_time, prev_sha256, row_sha256) VALUES ('ward-1', 4, 'csv', 'x.csv', 1, "
            "encode(sha256('x'), 'hex'), 'recorded', 'x', 't', '@LAST@', repeat('0', 64))",
            "23514"},
        RoleCase{
            "reader_insert", READER,
            "INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, content, "
            "utc_time, prev_sha256, row_sha256) VALUES ('r', 1, 'csv', 'x', 1, '', '', 'x', '', '', '')",
            "42501"},
        RoleCase{"reader_update", READER, "UPDATE archive.records SET kind = 'pdf'", "42501"},
        RoleCase{"reader_reads", READER, "SELECT content FROM archive.records", ""},
        RoleCase{"owner_update", OWNER, "UPDATE archive.records SET kind = 'pdf'", "42501"},
        RoleCase{"owner_delete", OWNER, "DELETE FROM archive.records WHERE seq = 2", "42501"},
        RoleCase{"owner_truncate", OWNER, "TRUNCATE archive.records", "42501"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each sterilizer's chain belongs to one login, the server says so to anyone else, with psql as
// each login: ward-1 is eo_a's, ward-2 eo_b's, and @NEXT_1@ is the well-formed next record of ward-1.
struct LoginCase {
    const char* name;
    const char* login;
    const char* statement;
    const char* sqlstate;  // "" when allowed
    const char* output;    // what an allowed statement prints, @LAST@ for ward-1's last row hash
};

class ArchiveLogins : public ArchiveTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(ArchiveLogins, WriteOnlyTheirOwnSterilizerAndReadersReadAll) {
    make_login(QStringLiteral("eo_a"), WRITER);
    make_login(QStringLiteral("eo_b"), WRITER);
    make_login(QStringLiteral("quality"), READER);
    {
        ArchiveConnection admin(url());
        add_archive_sterilizer(admin, QStringLiteral("ward-1"), QStringLiteral("eo_a"));
        add_archive_sterilizer(admin, QStringLiteral("ward-2"), QStringLiteral("eo_b"));
    }
    Records ward1(env.path(QStringLiteral("ward1")));
    ward1.add_cycles(2, 100);
    ArchivePublisher publisher(
        quick_settings(server_->url(db, QStringLiteral("eo_a")), QStringLiteral("ward-1"), ward1));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 2)) << publisher.state().last_error.toStdString();
    publisher.stop();

    const QString last =
        sql("SELECT row_sha256 FROM archive.records WHERE sterilizer_id = 'ward-1' AND seq = 2");
    const QString next = QStringLiteral(
        "INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, "
        "content, utc_time, prev_sha256, row_sha256) "
        "SELECT (r).sterilizer_id, (r).seq, (r).kind, (r).file_name, (r).size, (r).sha256, "
        "(r).entry, (r).content, (r).utc_time, (r).prev_sha256, "
        "encode(sha256(convert_to(archive.ledger_row_text(r), 'UTF8')), 'hex') "
        "FROM (SELECT ROW('@ID@', @SEQ@, 'csv', 'x.csv', 1, encode(sha256('x'), 'hex'), "
        "'recorded', now(), 'x'::bytea, 't', '@PREV@', '')::archive.records AS r) AS next");
    const QString statement = QString::fromLatin1(GetParam().statement)
                                  .replace(QStringLiteral("@NEXT_1@"),
                                           QString(next)
                                               .replace(QStringLiteral("@ID@"), QStringLiteral("ward-1"))
                                               .replace(QStringLiteral("@SEQ@"), QStringLiteral("3"))
                                               .replace(QStringLiteral("@PREV@"), last))
                                  .replace(QStringLiteral("@NEW_CHAIN@"),
                                           QString(next)
                                               .replace(QStringLiteral("@ID@"), QStringLiteral("ward-9"))
                                               .replace(QStringLiteral("@SEQ@"), QStringLiteral("1"))
                                               .replace(QStringLiteral("@PREV@"), QString(64, '0')));
    const test::PostgresServer::PsqlRun run =
        server_->psql_as(QLatin1String(GetParam().login), db, statement);
    if (*GetParam().sqlstate == '\0') {
        EXPECT_TRUE(run.ok) << run.error.toStdString();
        EXPECT_EQ(run.output, QString::fromLatin1(GetParam().output).replace(QStringLiteral("@LAST@"), last));
    } else {
        EXPECT_FALSE(run.ok);
        EXPECT_TRUE(
            run.error.startsWith(QStringLiteral("ERROR:  %1:").arg(QLatin1String(GetParam().sqlstate))))
            << run.error.toStdString();
    }
    // Only the owner's own well-formed record was added.
    const bool added = qstrcmp(GetParam().name, "owner_adds_the_next_record") == 0;
    EXPECT_EQ(archived_count(QStringLiteral("ward-1")), added ? 3 : 2);
    EXPECT_EQ(sql("SELECT count(*) FROM archive.records WHERE sterilizer_id <> 'ward-1'"),
              QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveLogins,
    ::testing::Values(
        LoginCase{"owner_adds_the_next_record", "eo_a", "@NEXT_1@", "", ""},
        LoginCase{"other_writer_adds_the_next_record", "eo_b", "@NEXT_1@", "42501", ""},
        LoginCase{"other_writer_through_set_role", "eo_b", "SET ROLE orvidane_archive_writer; @NEXT_1@",
                  "42501", ""},
        LoginCase{"writer_starts_a_chain_not_given_it", "eo_a", "@NEW_CHAIN@", "42501", ""},
        LoginCase{"owner_sees_its_chain_end", "eo_a",
                  "SELECT seq || ' ' || row_sha256 FROM archive.last_record('ward-1')", "", "2 @LAST@"},
        LoginCase{"other_writer_sees_nothing_of_it", "eo_b",
                  "SELECT count(*) FROM archive.last_record('ward-1') UNION ALL "
                  "SELECT count(*) FROM archive.record_digests('ward-1')",
                  "", "0\n0"},
        LoginCase{"other_writer_asks_whether_it_may", "eo_b",
                  "SELECT archive.may_write('ward-1') || ' ' || archive.may_write('ward-2')", "",
                  "false true"},
        LoginCase{"writer_gives_itself_a_sterilizer", "eo_b",
                  "SELECT archive.add_sterilizer('ward-1', 'eo_b')", "42501", ""},
        LoginCase{"writer_edits_the_logins", "eo_b",
                  "UPDATE archive.sterilizer_logins SET login = 'eo_b' WHERE sterilizer_id = 'ward-1'",
                  "42501", ""},
        LoginCase{"writer_reads_the_logins", "eo_b", "SELECT count(*) FROM archive.sterilizer_logins",
                  "42501", ""},
        LoginCase{"reader_sees_every_chain", "quality",
                  "SELECT (SELECT count(*) FROM archive.record_digests('ward-1')) || ' ' || "
                  "(SELECT string_agg(sterilizer_id || '=' || login, ',' ORDER BY sterilizer_id) "
                  "FROM archive.sterilizer_logins)",
                  "", "2 ward-1=eo_a,ward-2=eo_b"},
        LoginCase{"reader_adds_a_record", "quality", "@NEXT_1@", "42501", ""},
        LoginCase{"reader_gives_a_sterilizer", "quality",
                  "SELECT archive.add_sterilizer('ward-9', 'quality')", "42501", ""},
        LoginCase{"reader_deletes", "quality", "DELETE FROM archive.records", "42501", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A monitor whose login was not given its sterilizer says so and sends nothing; once the owner
// gives it with the program, it catches up by itself.
TEST_F(ArchiveTest, AMonitorWhoseLoginDoesNotOwnItsNameIsToldAndCatchesUpOnceGivenIt) {
    make_login(QStringLiteral("eo_a"), WRITER);
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(3, 1000);
    ArchivePublisher publisher(
        quick_settings(server_->url(db, QStringLiteral("eo_a")), QStringLiteral("ward-7"), records));
    publisher.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.state().last_error.isEmpty(); }, WAIT_MS));
    EXPECT_EQ(publisher.state().last_error,
              QStringLiteral(
                  "the archive does not let the login eo_a write the records of \"ward-7\": its owner "
                  "gives them to it with orvidane-headless --archive-add-sterilizer \"ward-7\" eo_a URL"));
    EXPECT_EQ(archived_count(QStringLiteral("ward-7")), 0);

    const auto add = [&](const QString& id, const QString& login) {
        QProcess command;
        command.start(QStringLiteral(ORVIDANE_HEADLESS_EXE),
                      {QStringLiteral("--archive-add-sterilizer"), id, login, url()});
        EXPECT_TRUE(command.waitForFinished(WAIT_MS));
        EXPECT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
        return QString::fromUtf8(command.readAllStandardOutput());
    };
    EXPECT_EQ(
        add(QStringLiteral("ward-7"), QStringLiteral("eo_a")),
        QStringLiteral("Archive %1: the records of \"ward-7\" are written by the login eo_a only (new).\n")
            .arg(url()));
    ASSERT_TRUE(wait_until_archived(publisher, 3)) << publisher.state().last_error.toStdString();
    EXPECT_EQ(archived(QStringLiteral("ward-7")), ledgered(records));
    EXPECT_EQ(add(QStringLiteral("ward-7"), QStringLiteral("eo_a")),
              QStringLiteral(
                  "Archive %1: the records of \"ward-7\" are written by the login eo_a only (unchanged).\n")
                  .arg(url()));

    // Given to another login (a new monitor PC): the old one is refused from its next failure on.
    EXPECT_EQ(
        add(QStringLiteral("ward-7"), QLatin1String(test::PostgresServer::SUPERUSER)),
        QStringLiteral("Archive %1: the records of \"ward-7\" are written by the login archive_admin only "
                       "(was the login eo_a).\n")
            .arg(url()));
    records.add_cycles(1, 1000, 4);
    publisher.wake();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return publisher.state().last_error.contains(QLatin1String("eo_a write")); }, WAIT_MS));
    publisher.stop();
    EXPECT_EQ(archived_count(QStringLiteral("ward-7")), 3);

    QProcess unknown;
    unknown.start(QStringLiteral(ORVIDANE_HEADLESS_EXE),
                  {QStringLiteral("--archive-add-sterilizer"), QStringLiteral("ward-8"),
                   QStringLiteral("no_such_login"), url()});
    ASSERT_TRUE(unknown.waitForFinished(WAIT_MS));
    EXPECT_EQ(unknown.exitCode(), 1);
    EXPECT_EQ(
        QString::fromUtf8(unknown.readAllStandardError()),
        QStringLiteral("orvidane-headless: archive %1: there is no login role no_such_login: create it first "
                       "(CREATE ROLE ... LOGIN)\n")
            .arg(url()));
}

// A schema newer than the program: nothing is sent, not on the retry over the same connection nor
// after a reconnection; once the archive is one the program knows, everything goes.
TEST_F(ArchiveTest, ANewerSchemaGetsNothingAlsoOnRetriesAndAfterAReconnection) {
    sql("INSERT INTO archive.schema_version (version) VALUES (3)");
    test::TcpProxy proxy(server_->socket_path());
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(2, 1000);
    const QString through_proxy = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                                      .arg(QLatin1String(test::PostgresServer::SUPERUSER))
                                      .arg(proxy.port())
                                      .arg(db);
    ArchivePublisher publisher(quick_settings(through_proxy, QStringLiteral("ward-1"), records));
    const QString newer = QStringLiteral(
        "the archive has schema version 3 and this program writes version 2: update this program");
    publisher.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.state().last_error == newer; }, WAIT_MS));
    // Retries on the same connection.
    const long long first = proxy.bytes_to_server();
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.bytes_to_server() > first + 200; }, WAIT_MS));
    EXPECT_EQ(publisher.state().last_error, newer);
    EXPECT_EQ(archived_count(QStringLiteral("ward-1")), 0);

    // Cut at the next retry; a new connection is checked again.
    proxy.cut_at({proxy.bytes_to_server() + 1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.cuts() == 1; }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.state().last_error != newer; }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.state().last_error == newer; }, WAIT_MS));
    const long long reconnected = proxy.bytes_to_server();
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.bytes_to_server() > reconnected + 200; }, WAIT_MS));
    EXPECT_EQ(archived_count(QStringLiteral("ward-1")), 0);

    sql("DELETE FROM archive.schema_version WHERE version = 3");
    ASSERT_TRUE(wait_until_archived(publisher, 2)) << publisher.state().last_error.toStdString();
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

TEST_F(ArchiveTest, EveryRowGoesOnceWithItsBytesSealedLateOnesTooAndVerifyAgrees) {
    Records records(env.path(QStringLiteral("root")));
    // Files kept from before the ledger, sealed late, then cycles recorded as usual.
    test::write_file(QDir(records.cycles()).filePath(QStringLiteral("cycle_old.csv")), file_bytes(100, 3000));
    test::write_file(QDir(records.graphs()).filePath(QStringLiteral("cycle_old.pdf")), file_bytes(101, 2000));
    LedgerWriter writer(records.cycles());
    ASSERT_EQ(seal_records(writer, records.graphs()).size(), 2);
    const QString cycle = records.add(QStringLiteral("cycle_0001.csv"), file_bytes(1, 5000));
    records.add(QStringLiteral("cycle_0001.pdf"), file_bytes(2, 4000));
    // A decision on the load goes like any row: its detail (quotes, commas) is part of the chain.
    const CycleFileId subject{QStringLiteral("cycle_0001.csv"), QFileInfo(cycle).size(),
                              sha256_hex(file_bytes(1, 5000))};
    test::append_decision_to_ledger(records.cycles(), LedgerKind::RELEASE, subject,
                                    QStringLiteral(R"({"decision":"released","by":"Jane Smith, QA"})"));

    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 5));
    EXPECT_EQ(publisher.state(), (ArchiveLinkState{true, 0, 5, QString()}));
    publisher.stop();

    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
    EXPECT_EQ(sql("SELECT string_agg(entry || ' ' || kind, ',' ORDER BY seq) FROM archive.records"),
              QStringLiteral("sealed late csv,sealed late pdf,recorded csv,recorded pdf,"
                             R"({"decision":"released","by":"Jane Smith, QA"} release)"));
    // The bytes themselves, not only their hash.
    EXPECT_EQ(sql("SELECT encode(content, 'escape') FROM archive.records WHERE seq = 4").toUtf8(),
              file_bytes(2, 4000));

    ArchiveConnection connection(url());
    const ArchiveVerifyReport report =
        verify_archive(connection, QStringLiteral("ward-1"), records.cycles(), records.graphs());
    EXPECT_EQ(report.lines(),
              QStringList({"Sterilizer ward-1: 5 ledger rows, 5 archived records.", "Differences: 0."}));
    EXPECT_EQ(report.exit_code(), 0);
}

// The monitor tells the publisher when it enters a row: sent at once, not at the next look at the
// ledger (an hour away here), which stays for rows entered by another process.
TEST_F(ArchiveTest, ARowEnteredIsSentWhenThePublisherIsWokenNotAtItsNextLook) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(1, 1000);
    ArchivePublisherSettings settings = quick_settings(url(), QStringLiteral("ward-1"), records);
    settings.ledger_poll = std::chrono::hours(1);
    ArchivePublisher publisher(settings);
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 1));

    for (int seq = 2; seq <= 3; ++seq) {
        records.add_cycles(1, 1000, seq);
        publisher.wake();
        ASSERT_TRUE(wait_until_archived(publisher, seq));
    }
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

TEST_F(ArchiveTest, ServerStoppedMidCycleAndStartedLaterEndsWithEveryRowOnce) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(2, 20000);
    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 2));

    server_->stop();
    // The monitor records on: the ledger grows while the archive is away.
    records.add_cycles(3, 20000, 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const ArchiveLinkState state = publisher.state();
            return !state.connected && !state.last_error.isEmpty();
        },
        WAIT_MS));
    EXPECT_EQ(publisher.state().archived_seq, 2);

    server_->start();
    ASSERT_TRUE(wait_until_archived(publisher, 5));
    EXPECT_EQ(publisher.state(), (ArchiveLinkState{true, 0, 5, QString()}));
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

// Two decisions on one load while the archive is away (indicator pending, then passed): each slip
// is a file of its own, so when the archive is back every row goes, the first slip's too.
TEST_F(ArchiveTest, TwoDecisionsOnALoadWhileTheArchiveIsDownAreAllArchivedWhenItIsBack) {
    Records records(env.path(QStringLiteral("root")));
    const QString csv = QDir(records.cycles()).filePath(QStringLiteral("cycle_20240108_210000.csv"));
    test::write_file(csv, test::cycle_file_bytes({}));
    test::append_to_ledger(records.cycles(), csv);
    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 1));

    server_->stop();
    ReleaseService service(std::make_shared<LedgerWriter>(records.cycles()), records.graphs());
    const CycleProfiles profiles = {test::warm_cycle_profile()};
    for (const BiResult bi : {BiResult::PENDING, BiResult::PASS}) {
        const ReleaseWithSlip release = service.decide(
            csv, profiles,
            {ReleaseDecision::RELEASED, bi, QStringLiteral("Jane Smith"), QString(), QString()});
        ASSERT_TRUE(release.slip_error.isEmpty()) << release.slip_error.toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.state().connected; }, WAIT_MS));

    server_->start();
    ASSERT_TRUE(wait_until_archived(publisher, 5));
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
    EXPECT_TRUE(sql("SELECT string_agg(file_name, ' ' ORDER BY seq) FROM archive.records WHERE kind = 'pdf'")
                    .contains("cycle_20240108_210000_release_2.pdf cycle_20240108_210000_release_4.pdf"));
}

TEST_F(ArchiveTest, LinkCutMidUploadEndsWithEveryRowOnce) {
    test::TcpProxy proxy(server_->socket_path());
    Records records(env.path(QStringLiteral("root")));
    constexpr long long FILE_SIZE = 1 << 20;
    records.add_cycles(4, int(FILE_SIZE));
    // Half way into the second file; after the reconnection, which sends it again, into the third.
    proxy.cut_at({FILE_SIZE + FILE_SIZE / 2, 3 * FILE_SIZE + FILE_SIZE / 4});
    const QString through_proxy = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                                      .arg(QLatin1String(test::PostgresServer::SUPERUSER))
                                      .arg(proxy.port())
                                      .arg(db);
    ArchivePublisher publisher(quick_settings(through_proxy, QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 4)) << publisher.state().last_error.toStdString();
    publisher.stop();
    EXPECT_EQ(proxy.cuts(), 2);
    EXPECT_GT(proxy.bytes_to_server(), 4 * FILE_SIZE + FILE_SIZE / 2);
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

// Rows go several to a transaction: a changed file in the middle of one stops at that file, with
// the rows before it archived, and once it is as recorded again the rest follows, each row once.
TEST_F(ArchiveTest, AChangedFileStopsTheUploadAtItselfAndTheRowsBeforeItAreArchived) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(6, 2000);
    const QString fourth = QDir(records.cycles()).filePath(QStringLiteral("cycle_0004.csv"));
    test::write_file(fourth, file_bytes(99, 2000));  // same size, other bytes
    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.state().last_error.isEmpty(); }, WAIT_MS));
    EXPECT_EQ(publisher.state().archived_seq, 3);
    EXPECT_TRUE(publisher.state().last_error.contains(QLatin1String("has changed since ledger row 4")))
        << publisher.state().last_error.toStdString();
    EXPECT_EQ(archived_count(QStringLiteral("ward-1")), 3);

    test::write_file(fourth, file_bytes(4, 2000));
    ASSERT_TRUE(wait_until_archived(publisher, 6)) << publisher.state().last_error.toStdString();
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
}

// The archive's last record is the publisher's only bookkeeping: rows that reached it while the
// monitor never learnt so (killed between the commit and its answer) are not sent again.
TEST_F(ArchiveTest, RowsCommittedWhoseAnswerNeverCameAreNotSentAgain) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(5, 3000);
    ArchiveConnection direct(url());
    for (const LedgerRow& row : read_ledger(records.cycles()).rows.mid(0, 3)) {
        direct.exec(
            "INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, "
            "content, utc_time, prev_sha256, row_sha256) "
            "VALUES ('ward-1', $1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
            {SqlParam::number(row.seq), SqlParam::text(ledger_kind_text(row.kind)), SqlParam::text(row.file),
             SqlParam::number(row.size), SqlParam::text(QString::fromLatin1(row.sha256)),
             SqlParam::text(ledger_entry_text(row)),
             SqlParam::bytes(test::read_file(ledger_file_path(row, records.cycles(), records.graphs()))),
             SqlParam::text(row.utc_time), SqlParam::text(QString::fromLatin1(row.prev_sha256)),
             SqlParam::text(QString::fromLatin1(row.row_sha256))});
    }
    const QString first_three =
        sql("SELECT string_agg(archived_at::text, ',' ORDER BY seq) FROM archive.records");

    ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
    publisher.start();
    ASSERT_TRUE(wait_until_archived(publisher, 5));
    publisher.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));
    EXPECT_EQ(
        sql("SELECT string_agg(archived_at::text, ',' ORDER BY seq) FROM archive.records WHERE seq <= 3"),
        first_three);
}

TEST_F(ArchiveTest, MonitorKilledWhileUploadingThenRestartedLeavesNoGapAndNoDuplicate) {
    constexpr int ROWS = 60;
    Records records(env.data_root());
    records.add_cycles(ROWS, 500000);
    AppConfig cfg;
    cfg.com_port = env.path(QStringLiteral("no-such-port"));
    cfg.archive_url = url();
    cfg.sterilizer_id = QStringLiteral("ward-1");
    save_config(cfg);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), env.root());

    for (const int kill_at : {5, 20}) {
        QProcess monitor;
        monitor.setProcessEnvironment(environment);
        monitor.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), QStringList());
        ASSERT_TRUE(monitor.waitForStarted());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return archived_count(QStringLiteral("ward-1")) >= kill_at; }, WAIT_MS));
        ::kill(pid_t(monitor.processId()), SIGKILL);
        ASSERT_TRUE(monitor.waitForFinished(WAIT_MS));
        // Killed with rows still to send.
        EXPECT_LT(archived_count(QStringLiteral("ward-1")), ROWS);
    }
    QProcess monitor;
    monitor.setProcessEnvironment(environment);
    monitor.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), QStringList());
    ASSERT_TRUE(QTest::qWaitFor([&] { return archived_count(QStringLiteral("ward-1")) == ROWS; }, WAIT_MS));
    ::kill(pid_t(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(WAIT_MS));
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(records));

    QProcess verify;
    verify.setProcessEnvironment(environment);
    verify.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--archive-verify")});
    ASSERT_TRUE(verify.waitForFinished(WAIT_MS));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(verify.readAllStandardOutput()),
              QStringLiteral("Sterilizer ward-1: 60 ledger rows, 60 archived records.\nDifferences: 0.\n"));
}

TEST_F(ArchiveTest, TwoMonitorsPublishIntoOneArchiveAtOnce) {
    Records ward1(env.path(QStringLiteral("ward1")));
    Records ward2(env.path(QStringLiteral("ward2")));
    ward1.add_cycles(12, 30000);
    ward2.add_cycles(12, 30000, 500);
    ArchivePublisher first(quick_settings(url(), QStringLiteral("ward-1"), ward1));
    ArchivePublisher second(quick_settings(url(), QStringLiteral("ward-2"), ward2));
    first.start();
    second.start();
    ASSERT_TRUE(wait_until_archived(first, 12));
    ASSERT_TRUE(wait_until_archived(second, 12));
    first.stop();
    second.stop();
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(ward1));
    EXPECT_EQ(archived(QStringLiteral("ward-2")), ledgered(ward2));
}

TEST_F(ArchiveTest, ANameAlreadyUsedByAnotherLedgerIsRefusedNotMixed) {
    Records ward1(env.path(QStringLiteral("ward1")));
    Records impostor(env.path(QStringLiteral("other")));
    ward1.add_cycles(3, 1000);
    impostor.add_cycles(4, 1000, 50);
    ArchivePublisher first(quick_settings(url(), QStringLiteral("ward-1"), ward1));
    first.start();
    ASSERT_TRUE(wait_until_archived(first, 3));
    first.stop();

    ArchivePublisher second(quick_settings(url(), QStringLiteral("ward-1"), impostor));
    second.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.state().last_error.isEmpty(); }, WAIT_MS));
    second.stop();
    EXPECT_EQ(
        second.state().last_error,
        QStringLiteral("the archive's record 3 of ward-1 is not row 3 of this ledger: is another sterilizer "
                       "using the name \"ward-1\"?"));
    EXPECT_EQ(archived(QStringLiteral("ward-1")), ledgered(ward1));
}

// What --archive-verify names, one line each.
struct DifferenceCase {
    const char* name;
    std::function<void(Records&)> change;
    std::function<QString(const Records&)> line;
};

class ArchiveDifferences : public ArchiveTest, public ::testing::WithParamInterface<DifferenceCase> {};

TEST_P(ArchiveDifferences, AreNamedOneLineEach) {
    Records records(env.path(QStringLiteral("root")));
    records.add_cycles(2, 1000);
    {
        ArchivePublisher publisher(quick_settings(url(), QStringLiteral("ward-1"), records));
        publisher.start();
        ASSERT_TRUE(wait_until_archived(publisher, 2));
    }
    GetParam().change(records);
    ArchiveConnection connection(url());
    const ArchiveVerifyReport report =
        verify_archive(connection, QStringLiteral("ward-1"), records.cycles(), records.graphs());
    EXPECT_EQ(report.differences, QStringList{GetParam().line(records)});
    EXPECT_EQ(report.lines().last(), QStringLiteral("Differences: 1."));
    EXPECT_EQ(report.exit_code(), 1);
}

QString cycle_path(const Records& records, int number) {
    return QDir(records.cycles())
        .filePath(QStringLiteral("cycle_%1.csv").arg(number, 4, 10, QLatin1Char('0')));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveDifferences,
    ::testing::Values(
        DifferenceCase{"changed_locally",
                       [](Records& r) { test::write_file(cycle_path(r, 2), file_bytes(99, 1000)); },
                       [](const Records& r) {
                           return QStringLiteral("changed locally: %1: SHA-256 %2 now, %3 archived")
                               .arg(cycle_path(r, 2), QString::fromLatin1(sha256_hex(file_bytes(99, 1000))),
                                    QString::fromLatin1(sha256_hex(file_bytes(2, 1000))));
                       }},
        DifferenceCase{"missing_locally", [](Records& r) { QFile::remove(cycle_path(r, 1)); },
                       [](const Records& r) {
                           return QStringLiteral("missing locally: %1, archived as %2")
                               .arg(cycle_path(r, 1), QString::fromLatin1(sha256_hex(file_bytes(1, 1000))));
                       }},
        DifferenceCase{"not_archived_yet", [](Records& r) { r.add_cycles(1, 1000, 3); },
                       [](const Records&) { return QStringLiteral("not archived: row 3 (cycle_0003.csv)"); }},
        DifferenceCase{"ledger_lost_its_last_row",
                       [](Records& r) {
                           const QString path = ledger_path(r.cycles());
                           QByteArray ledger = test::read_file(path);
                           ledger.chop(1);
                           ledger.truncate(ledger.lastIndexOf('\n') + 1);
                           test::write_file(path, ledger);
                       },
                       [](const Records&) {
                           return QStringLiteral("not in the ledger: archive record 2 (cycle_0002.csv)");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses as they may be shown: the password never.
struct RedactCase {
    const char* url;
    const char* shown;
    bool has_password;
};

class ArchiveAddress : public ::testing::TestWithParam<RedactCase> {};

TEST_P(ArchiveAddress, IsShownWithoutItsPassword) {
    EXPECT_EQ(redact_archive_url(QLatin1String(GetParam().url)), QLatin1String(GetParam().shown));
    EXPECT_EQ(archive_url_has_password(QLatin1String(GetParam().url)), GetParam().has_password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveAddress,
    ::testing::Values(RedactCase{"postgresql://monitor@db.ward/archive?sslmode=verify-full",
                                 "postgresql://monitor@db.ward/archive?sslmode=verify-full", false},
                      RedactCase{"postgresql://monitor:pa55@db.ward:5433/archive",
                                 "postgresql://monitor:***@db.ward:5433/archive", true},
                      RedactCase{"postgres://db.ward/archive?user=m&password=pa55&sslmode=require",
                                 "postgres://db.ward/archive?user=m&password=***&sslmode=require", true},
                      RedactCase{"host=db.ward dbname=archive password='a b\\'c' user=m",
                                 "host=db.ward dbname=archive password=*** user=m", true},
                      RedactCase{"host=db.ward password=pa55", "host=db.ward password=***", true},
                      RedactCase{"service=department", "service=department", false},
                      // libpq reads the user-info up to '@', '?' and all.
                      RedactCase{"postgresql://monitor:pa?ss@db.ward/archive",
                                 "user=monitor password=*** dbname=archive host=db.ward", true},
                      RedactCase{"postgresql://monitor:p%40ss@db.ward/archive",
                                 "postgresql://monitor:***@db.ward/archive", true},
                      RedactCase{"postgresql://m@db.ward/archive?pass%77ord=pa55",
                                 "user=m password=*** dbname=archive host=db.ward", true},
                      RedactCase{"postgresql://m@db.ward/archive?sslpassword=k3y&sslmode=require",
                                 "postgresql://m@db.ward/archive?sslpassword=***&sslmode=require", true},
                      RedactCase{"host=db.ward sslpassword='k e\\'y' sslkey=/k",
                                 "host=db.ward sslpassword=*** sslkey=/k", true},
                      RedactCase{"host=db.ward password = pa55", "host=db.ward password = ***", true},
                      RedactCase{"host=db.ward password=", "password='' host=db.ward", false},
                      RedactCase{"dbname='my archive' host=db.ward password=pa55 user=o\\'brien",
                                 "dbname='my archive' host=db.ward password=*** user=o\\'brien", true}));

// An address libpq cannot read: where a secret in it starts is unknown, so none of it is shown,
// and libpq's reason loses the token it quotes.
struct UnreadableCase {
    const char* url;
    const char* reason;
};

class UnreadableAddress : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableAddress, IsNeitherShownNorQuoted) {
    EXPECT_EQ(redact_archive_url(QLatin1String(GetParam().url)),
              QStringLiteral("(an address that cannot be read)"));
    try {
        archive_url_has_password(QLatin1String(GetParam().url));
        ADD_FAILURE() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(
            QString::fromUtf8(error.what()),
            QStringLiteral("the archive address cannot be read: %1").arg(QLatin1String(GetParam().reason)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableAddress,
    ::testing::Values(UnreadableCase{"postgresql://m:se%zzcret@db.ward/a", "invalid percent-encoded token"},
                      UnreadableCase{"host=db.ward password='secret",
                                     "unterminated quoted string in connection info string"},
                      UnreadableCase{"host=db.ward passwd=secret", "invalid connection option"}));

// Through the real programs: a refused address leaves no trace of its secret on standard output,
// standard error or monitor.log, whichever form it takes.
class SecretInAddress : public ::testing::TestWithParam<const char*> {
protected:
    test::TempEnv env;
};

TEST_P(SecretInAddress, NeverReachesALogOrAnOutput) {
    const QString url = QString::fromLatin1(GetParam());
    QProcess init;
    init.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), {QStringLiteral("--archive-init"), url});
    ASSERT_TRUE(init.waitForFinished(WAIT_MS));
    EXPECT_EQ(init.exitCode(), 1);
    const QString init_error = QString::fromUtf8(init.readAllStandardError());
    EXPECT_TRUE(init_error.startsWith(QLatin1String("orvidane-headless: archive ")))
        << init_error.toStdString();

    AppConfig cfg;
    cfg.com_port = env.path(QStringLiteral("no-such-port"));
    cfg.archive_url = url;
    save_config(cfg);
    QProcess monitor;
    // The local server's socket goes to the temporary directory: keep it in the test's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), env.root());
    monitor.setProcessEnvironment(environment);
    monitor.start(QStringLiteral(ORVIDANE_HEADLESS_EXE), QStringList());
    const QString log = QDir(env.data_root()).filePath(QStringLiteral("monitor.log"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::read_file(log).contains("trying again"); }, WAIT_MS));
    ::kill(pid_t(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(WAIT_MS));

    for (const QByteArray& text :
         {init_error.toUtf8(), init.readAllStandardOutput(), monitor.readAllStandardOutput(),
          monitor.readAllStandardError(), test::read_file(log)}) {
        EXPECT_FALSE(text.contains("Zq7")) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SecretInAddress,
                         ::testing::Values("postgresql://eo:Zq7?secret@localhost/archive",
                                           "postgresql://eo@localhost/archive?pass%77ord=Zq7secret",
                                           "postgresql://eo@localhost/archive?sslpassword=Zq7secret",
                                           "host=localhost sslpassword='Zq7 secret' user=eo",
                                           "host=localhost password = Zq7secret",
                                           "postgresql://eo:Zq7se%zzcret@localhost/archive"));

}  // namespace
}  // namespace orvidane
