#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvidane {

// The archive refused or could not be reached; the text says why and never holds a password.
class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const QString& text, QByteArray sqlstate = {})
        : std::runtime_error(text.toStdString()), sqlstate_(std::move(sqlstate)) {}
    // The server's five-character error code, empty when the failure was not the server's answer.
    const QByteArray& sqlstate() const { return sqlstate_; }

private:
    QByteArray sqlstate_;
};

// The connection address as it may be shown or logged: every secret libpq would read from it
// (password, sslpassword, in any form) replaced by "***"; an address libpq cannot read is not shown.
QString redact_archive_url(const QString& url);

// The first keyword holding a secret in the address, as libpq reads it. Throws ArchiveError, whose
// text holds nothing of the address, when libpq cannot read it.
std::optional<QString> archive_url_secret(const QString& url);
// Whether the address holds a password or another secret.
bool archive_url_has_password(const QString& url);

// One parameter of a statement: text (numbers as their decimal text) or raw bytes, never spliced
// into the statement itself.
struct SqlParam {
    QByteArray value;
    bool binary = false;

    static SqlParam text(const QString& value) { return {value.toUtf8(), false}; }
    static SqlParam number(qint64 value) { return {QByteArray::number(value), false}; }
    static SqlParam bytes(const QByteArray& value) { return {value, true}; }
};

// The rows a statement gave, as text.
class SqlResult {
public:
    int rows() const { return int(cells_.size()); }
    bool is_null(int row, int column) const;
    QString text(int row, int column) const;
    qint64 number(int row, int column) const;

private:
    friend class ArchiveConnection;
    // Each cell, absent for NULL.
    QList<QList<std::optional<QString>>> cells_;
};

// One connection to the archive, used by one thread at a time. Every wait (connecting, sending,
// answering) checks `should_stop` at least every 100 ms and gives up after `idle_limit` without
// any progress on the socket, so a cut network or a stop never holds the caller for long.
class ArchiveConnection {
public:
    using StopTest = std::function<bool()>;

    // Connects; throws ArchiveError, also for an address that holds a password. Keywords the address
    // leaves out get the program's defaults (its application name, TCP keep-alives).
    explicit ArchiveConnection(const QString& url, StopTest should_stop = {},
                               std::chrono::milliseconds idle_limit = std::chrono::seconds(60));
    ~ArchiveConnection();
    ArchiveConnection(const ArchiveConnection&) = delete;
    ArchiveConnection& operator=(const ArchiveConnection&) = delete;

    // One statement with parameters ($1, $2, ...), in a transaction of its own unless one is open.
    // Throws ArchiveError with the server's text and code.
    SqlResult exec(const char* sql, const QList<SqlParam>& params = {});
    // Constant SQL without parameters, several statements allowed (schema scripts).
    void run_script(const char* sql);
    // False once the link broke; such a connection is dropped and a new one made.
    bool is_usable() const;
    // The role the server knows this connection as.
    QString user() const;

private:
    struct Link;
    std::unique_ptr<Link> link_;
};

}  // namespace orvidane
