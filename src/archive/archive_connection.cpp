#include "archive/archive_connection.h"

#include "archive/archive_connection_p.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <libpq-fe.h>
#include <vector>

namespace orvidane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL(100);

QString libpq_text(const char* text) { return QString::fromUtf8(text).trimmed(); }

QString connection_error(PGconn* conn) { return libpq_text(PQerrorMessage(conn)); }

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

}  // namespace

struct ArchiveConnection::Link {
    PGconn* conn = nullptr;
    StopTest should_stop;
    std::chrono::milliseconds idle_limit;
    // Set when a statement was left half done: what the server holds of it is unknown.
    bool broken = false;

    ~Link() {
        if (conn != nullptr) {
            PQfinish(conn);
        }
    }

    // Waits for the socket, a stop request or the end of the patience, whichever comes first.
    [[noreturn]] void fail(const QString& why) {
        broken = true;
        throw ArchiveError(why);
    }

    void wait(bool or_write) {
        const Clock::time_point give_up = Clock::now() + idle_limit;
        for (;;) {
            if (should_stop && should_stop()) {
                fail(QStringLiteral("stopped"));
            }
            const int socket = PQsocket(conn);
            if (socket < 0) {
                fail(QStringLiteral("the connection to the archive is closed"));
            }
            switch (detail::wait_socket(socket, or_write, STOP_CHECK_INTERVAL)) {
                case detail::SocketWait::READY:
                    return;
                case detail::SocketWait::FAILED:
                    fail(QStringLiteral("cannot wait for the archive's connection"));
                case detail::SocketWait::TIMED_OUT:
                    break;
            }
            if (Clock::now() >= give_up) {
                fail(QStringLiteral("the archive did not answer for %1 s")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(idle_limit).count()));
            }
        }
    }

    // Sends what libpq holds and reads every result of the statement sent; the first error wins.
    SqlResult finish_statement() {
        for (;;) {
            const int flushed = PQflush(conn);
            if (flushed == 0) {
                break;
            }
            if (flushed < 0) {
                fail(connection_error(conn));
            }
            wait(true);
            // The server may answer (an error, say) before it has taken everything.
            if (PQconsumeInput(conn) == 0) {
                fail(connection_error(conn));
            }
        }
        SqlResult collected;
        std::optional<ArchiveError> failure;
        for (;;) {
            while (PQisBusy(conn) != 0) {
                wait(false);
                if (PQconsumeInput(conn) == 0) {
                    fail(connection_error(conn));
                }
            }
            const ResultPtr result(PQgetResult(conn));
            if (!result) {
                break;
            }
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
                status == PGRES_NONFATAL_ERROR) {
                if (!failure) {
                    const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
                    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
                    failure.emplace(primary != nullptr ? libpq_text(primary)
                                                       : libpq_text(PQresultErrorMessage(result.get())),
                                    QByteArray(state != nullptr ? state : ""));
                }
                continue;
            }
            if (status == PGRES_TUPLES_OK) {
                collected.cells_.clear();
                const int rows = PQntuples(result.get());
                const int columns = PQnfields(result.get());
                for (int r = 0; r < rows; ++r) {
                    QList<std::optional<QString>> row;
                    for (int c = 0; c < columns; ++c) {
                        if (PQgetisnull(result.get(), r, c) != 0) {
                            row << std::nullopt;
                        } else {
                            row << QString::fromUtf8(PQgetvalue(result.get(), r, c),
                                                     PQgetlength(result.get(), r, c));
                        }
                    }
                    collected.cells_ << row;
                }
            }
        }
        if (failure) {
            throw *failure;
        }
        return collected;
    }
};

namespace {

struct OptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using OptionsPtr = std::unique_ptr<PQconninfoOption, OptionsFree>;

// libpq's own reading of the address: the keywords it will use, whatever the form (URL user-info,
// URL query with percent-encoding, key=value with quotes). Null when libpq cannot read it.
OptionsPtr parse_address(const QString& url, QString* why = nullptr) {
    char* error = nullptr;
    OptionsPtr options(PQconninfoParse(url.toUtf8().constData(), &error));
    if (!options && why != nullptr) {
        // libpq quotes the token it stumbled on, which may be a piece of a password.
        static const QRegularExpression quoted(QStringLiteral("\\s*:?\\s*\".*\""));
        *why = error != nullptr ? libpq_text(error).remove(quoted) : QStringLiteral("out of memory");
    }
    PQfreemem(error);
    return options;
}

// Keywords whose values are secrets: those libpq itself hides ('*'), and the two known ones
// should a libpq ever mark them otherwise.
bool is_secret_keyword(const char* keyword, const char* dispchar) {
    return qstrcmp(keyword, "password") == 0 || qstrcmp(keyword, "sslpassword") == 0 ||
           (dispchar != nullptr && std::strchr(dispchar, '*') != nullptr);
}

bool has_value(const PQconninfoOption& option) { return option.val != nullptr && option.val[0] != '\0'; }

// key=value with the value quoted as libpq reads it back.
QString keyword_pair(const char* keyword, const QString& value) {
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\]+$"));
    if (plain.match(value).hasMatch()) {
        return QStringLiteral("%1=%2").arg(QLatin1String(keyword), value);
    }
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QStringLiteral("%1='%2'").arg(QLatin1String(keyword), escaped);
}

// The address as libpq reads it, each secret as "***".
QString rebuilt_without_secrets(const PQconninfoOption* options) {
    QStringList pairs;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr) {
            const bool secret = is_secret_keyword(option->keyword, option->dispchar) && has_value(*option);
            pairs << keyword_pair(option->keyword,
                                  secret ? QStringLiteral("***") : QString::fromUtf8(option->val));
        }
    }
    return pairs.join(QLatin1Char(' '));
}

// Whether `shown` says to libpq what `original` says, with "***" (or nothing) for every secret.
bool reads_the_same_without_secrets(const PQconninfoOption* original, const PQconninfoOption* shown) {
    for (; original->keyword != nullptr && shown->keyword != nullptr; ++original, ++shown) {
        if (qstrcmp(original->keyword, shown->keyword) != 0) {
            return false;
        }
        if (is_secret_keyword(original->keyword, original->dispchar)) {
            if (has_value(*shown) && (!has_value(*original) || qstrcmp(shown->val, "***") != 0)) {
                return false;
            }
        } else if ((original->val == nullptr) != (shown->val == nullptr) ||
                   (original->val != nullptr && qstrcmp(original->val, shown->val) != 0)) {
            return false;
        }
    }
    return original->keyword == nullptr && shown->keyword == nullptr;
}

}  // namespace

QString redact_archive_url(const QString& url) {
    const OptionsPtr original = parse_address(url);
    if (!original) {
        // Where a secret would start in an address libpq cannot read is not known.
        return QStringLiteral("(an address that cannot be read)");
    }
    // The address as written, secrets masked, when libpq reads that exactly as the original;
    // otherwise what libpq reads, rebuilt.
    QString safe = url;
    // postgresql://user:secret@host/...
    static const QRegularExpression in_authority(QStringLiteral("^(postgres(?:ql)?://[^:@/?]*):[^@/?]*@"),
                                                 QRegularExpression::CaseInsensitiveOption);
    safe.replace(in_authority, QStringLiteral("\\1:***@"));
    // ...?password=secret&... in an address, password=secret or password='a secret' as keywords.
    static const QRegularExpression as_keyword(
        QStringLiteral("((?:^|[?&\\s])(?:ssl)?password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'|[^&\\s]*)"),
        QRegularExpression::CaseInsensitiveOption);
    safe.replace(as_keyword, QStringLiteral("\\1***"));
    const OptionsPtr shown = parse_address(safe);
    if (shown && reads_the_same_without_secrets(original.get(), shown.get())) {
        return safe;
    }
    return rebuilt_without_secrets(original.get());
}

std::optional<QString> archive_url_secret(const QString& url) {
    QString why;
    const OptionsPtr options = parse_address(url, &why);
    if (!options) {
        throw ArchiveError(QStringLiteral("the archive address cannot be read: %1").arg(why));
    }
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (is_secret_keyword(option->keyword, option->dispchar) && has_value(*option)) {
            return QString::fromLatin1(option->keyword);
        }
    }
    return std::nullopt;
}

bool archive_url_has_password(const QString& url) { return archive_url_secret(url).has_value(); }

bool SqlResult::is_null(int row, int column) const { return !cells_.at(row).at(column).has_value(); }

QString SqlResult::text(int row, int column) const { return cells_.at(row).at(column).value_or(QString()); }

qint64 SqlResult::number(int row, int column) const { return text(row, column).toLongLong(); }

ArchiveConnection::ArchiveConnection(const QString& url, StopTest should_stop,
                                     std::chrono::milliseconds idle_limit)
    : link_(std::make_unique<Link>()) {
    // Addresses end up in settings files, command lines and logs.
    if (const std::optional<QString> secret = archive_url_secret(url)) {
        throw ArchiveError(
            *secret == QLatin1String("password")
                ? QStringLiteral("the archive address holds a password; keep it in the PostgreSQL password "
                                 "file (~/.pgpass or PGPASSFILE) or use a client certificate instead")
                : QStringLiteral("the archive address holds a secret (%1); keep the client key readable "
                                 "only by the monitor's account instead")
                      .arg(*secret));
    }
    link_->should_stop = std::move(should_stop);
    link_->idle_limit = idle_limit;
    const QByteArray address = url.toUtf8();
    // The address comes last: what it says overrides these defaults.
    const char* const keywords[] = {
        "application_name", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "dbname",           nullptr};
    const char* const values[] = {"orvidane", "1", "30", "10", "3", address.constData(), nullptr};
    link_->conn = PQconnectStartParams(keywords, values, 1);
    if (link_->conn == nullptr) {
        throw std::bad_alloc();
    }
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(link_->conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        link_->wait(polling == PGRES_POLLING_WRITING);
        polling = PQconnectPoll(link_->conn);
    }
    if (PQstatus(link_->conn) != CONNECTION_OK) {
        throw ArchiveError(connection_error(link_->conn));
    }
    // Large files go out while the stop request is still watched.
    if (PQsetnonblocking(link_->conn, 1) != 0) {
        throw ArchiveError(connection_error(link_->conn));
    }
}

ArchiveConnection::~ArchiveConnection() = default;

SqlResult ArchiveConnection::exec(const char* sql, const QList<SqlParam>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const SqlParam& param : params) {
        values.push_back(param.value.constData());
        lengths.push_back(int(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    if (PQsendQueryParams(link_->conn, sql, int(params.size()), nullptr, values.data(), lengths.data(),
                          formats.data(), 0) == 0) {
        link_->fail(connection_error(link_->conn));
    }
    return link_->finish_statement();
}

void ArchiveConnection::run_script(const char* sql) {
    if (PQsendQuery(link_->conn, sql) == 0) {
        link_->fail(connection_error(link_->conn));
    }
    link_->finish_statement();
}

bool ArchiveConnection::is_usable() const { return !link_->broken && PQstatus(link_->conn) == CONNECTION_OK; }

QString ArchiveConnection::user() const { return QString::fromUtf8(PQuser(link_->conn)); }

}  // namespace orvidane
