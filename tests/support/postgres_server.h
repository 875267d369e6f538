#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orvidane::test {

// A PostgreSQL server of the test's own: initdb and pg_ctl in a temporary directory, listening only
// on a Unix socket there, stopped and removed at the end. initdb refuses to run as root, so under
// root the server runs as the unprivileged account "nobody". Its bootstrap superuser is SUPERUSER;
// every local connection is trusted (the socket directory is private to the test).
class PostgresServer {
public:
    static constexpr const char* SUPERUSER = "archive_admin";
    static constexpr int PORT = 5432;  // names the socket file; no TCP port is opened

    // Creates the cluster and starts the server; a failure fails the test (check ok()). Tests run
    // without fsync; a benchmark of what a commit costs asks for it.
    explicit PostgresServer(bool fsync = false);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool ok() const { return ok_; }
    void start();
    // A fast shutdown: sessions are ended, as when the archive's machine goes down.
    void stop();
    bool running() const { return running_; }

    QString socket_dir() const { return dir_.path(); }
    // The path of the server's socket, for a proxy in front of it.
    QString socket_path() const;
    // A connection address for `user` to `database`.
    QString url(const QString& database, const QString& user = QLatin1String(SUPERUSER)) const;
    // Runs SQL as the superuser in `database` with psql; gives its output, fails the test on error.
    QString psql(const QString& database, const QString& sql) const;
    // What psql said, run as `user`; `error` holds the server's code first ("ERROR:  42501: ...").
    struct PsqlRun {
        bool ok = false;
        QString output;
        QString error;
    };
    PsqlRun psql_as(const QString& user, const QString& database, const QString& sql) const;
    // A new, empty database with a name unique in this server.
    QString create_database();

private:
    // Runs one of the server's programs, as "nobody" when this is root; false (and a failure with
    // its output) when it does not succeed.
    bool run_tool(const QString& tool, const QStringList& args) const;
    QString server_log() const;

    QTemporaryDir dir_;
    QString bin_dir_;
    bool fsync_ = false;
    bool ok_ = false;
    bool running_ = false;
    int databases_ = 0;
};

}  // namespace orvidane::test
