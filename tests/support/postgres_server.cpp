/*
 * Runs a throwaway PostgreSQL cluster by starting the installed programs as child processes. The
 * constructor finds the programs, prepares the directory, runs initdb and then sets ok_, without
 * which start() does nothing. start() and stop() go through pg_ctl and record the outcome in
 * running_, so a test can take the server down and bring it back on the same data. SQL is sent by
 * psql over the Unix socket in the cluster's directory.
 */
#include "support/postgres_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace orvidane::test {

namespace {

const char SERVER_ACCOUNT[] = "nobody";

// The newest installed server's programs: Debian keeps them out of PATH.
QString find_bin_dir() {
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The names are sorted upwards, so the walk goes from the end: with 15 and 16 installed, 16 is
    // taken if its initdb can be run, otherwise 15.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable()) {
            return bin;
        }
    }
    return {};
}

}  // namespace

PostgresServer::PostgresServer(bool fsync)
    // Not below TMPDIR: the server's account must be able to reach its directory.
    : dir_(QStringLiteral("/tmp/orvidane-pg-XXXXXX")), bin_dir_(find_bin_dir()), fsync_(fsync) {
    if (bin_dir_.isEmpty()) {
        ADD_FAILURE() << "no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps installs it)";
        return;
    }
    if (!dir_.isValid()) {
        ADD_FAILURE() << "no temporary directory";
        return;
    }
    // QTemporaryDir gives access to the current user alone. Under root the tools run as
    // SERVER_ACCOUNT, and without the change of owner initdb could not create the data directory.
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam(SERVER_ACCOUNT);
        if (account == nullptr ||
            ::chown(dir_.path().toLocal8Bit().constData(), account->pw_uid, account->pw_gid) != 0) {
            ADD_FAILURE() << "cannot hand the server's directory to " << SERVER_ACCOUNT;
            return;
        }
    }
    if (!run_tool(QStringLiteral("initdb"), {"-D", dir_.filePath(QStringLiteral("data")), "-U", SUPERUSER,
                                             "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"})) {
        return;
    }
    // Must come before start(), which returns at once while ok_ is false. ok() therefore says that
    // the cluster was created, and running() whether the server came up.
    ok_ = true;
    start();
}

PostgresServer::~PostgresServer() {
    if (running_) {
        // An immediate stop skips the final checkpoint, which costs nothing here because the data
        // is thrown away. It has to happen in this body: dir_ is a member, so its files are
        // removed afterwards.
        run_tool(QStringLiteral("pg_ctl"),
                 {"-D", dir_.filePath(QStringLiteral("data")), "-m", "immediate", "-w", "stop"});
    }
}

void PostgresServer::start() {
    if (!ok_ || running_) {
        return;
    }
    const QString options = QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=%3")
                                .arg(socket_dir())
                                .arg(PORT)
                                .arg(fsync_ ? QStringLiteral("on") : QStringLiteral("off"));
    // -w makes pg_ctl wait until the server is ready or 120 seconds have passed, which stays below
    // the 180 seconds run_tool() allows, so pg_ctl gets to report the failure itself.
    running_ = run_tool(QStringLiteral("pg_ctl"), {"-D", dir_.filePath(QStringLiteral("data")), "-l",
                                                   dir_.filePath(QStringLiteral("server.log")), "-o", options,
                                                   "-w", "-t", "120", "start"});
}

void PostgresServer::stop() {
    if (running_) {
        run_tool(QStringLiteral("pg_ctl"),
                 {"-D", dir_.filePath(QStringLiteral("data")), "-m", "fast", "-w", "stop"});
        running_ = false;
    }
}

QString PostgresServer::server_log() const {
    QFile log(dir_.filePath(QStringLiteral("server.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

QString PostgresServer::socket_path() const {
    // PostgreSQL names the socket after the port: with PORT 5432 it is .s.PGSQL.5432 in the socket
    // directory.
    return QDir(socket_dir()).filePath(QStringLiteral(".s.PGSQL.%1").arg(PORT));
}

QString PostgresServer::url(const QString& database, const QString& user) const {
    // No host stands before the database name; the host parameter holds a path starting with a
    // slash, which libpq takes as the directory of a Unix socket.
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
        .arg(database, socket_dir())
        .arg(PORT)
        .arg(user);
}

PostgresServer::PsqlRun PostgresServer::psql_as(const QString& user, const QString& database,
                                                const QString& sql) const {
    QProcess process;
    process.start(bin_dir_ + QStringLiteral("/psql"),
                  {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-v", "VERBOSITY=verbose", "-d",
                   url(database, user), "-c", sql});
    const bool finished = process.waitForFinished(120000);
    PsqlRun run;
    // The exit code has a meaning only after a normal exit, so a timeout and a crash are ruled out
    // first. A failing statement makes psql exit with a code other than 0.
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

QString PostgresServer::psql(const QString& database, const QString& sql) const {
    const PsqlRun run = psql_as(QLatin1String(SUPERUSER), database, sql);
    if (!run.ok) {
        ADD_FAILURE() << "psql failed on: " << sql.toStdString() << "\n" << run.error.toStdString();
    }
    return run.output;
}

QString PostgresServer::create_database() {
    const QString name = QStringLiteral("archive_%1").arg(++databases_);
    psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name));
    return name;
}

bool PostgresServer::run_tool(const QString& tool, const QStringList& args) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = bin_dir_ + QLatin1Char('/') + tool;
    if (::geteuid() == 0) {
        // runuser asks root for no password, and the "--" ends its own options, so that -D and
        // what follows reach the tool.
        process.start(QStringLiteral("runuser"), QStringList{"-u", SERVER_ACCOUNT, "--", program} + args);
    } else {
        process.start(program, args);
    }
    const bool done = process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (!done) {
        ADD_FAILURE() << tool.toStdString() << " failed:\n"
                      << QString::fromLocal8Bit(process.readAll()).toStdString() << "\nserver log:\n"
                      << server_log().toStdString();
    }
    return done;
}

}  // namespace orvidane::test
