#include "app/single_instance.h"

#include "base/sha256.h"
#include "settings/config.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "single_instance")

constexpr int CONNECT_WAIT_MS = 500;

// Whether a copy answers on the local server; the connection is dropped at once. The running copy
// takes the connection as the request to come forward.
bool server_answers(const QString& key) {
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(CONNECT_WAIT_MS)) {
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

}  // namespace

QString data_root_instance_key(const QString& data_root) {
    // A hash keeps the key a valid local-server and file name whatever the path holds.
    const QByteArray path = QDir::cleanPath(QFileInfo(data_root).absoluteFilePath()).toUtf8();
    return SINGLE_INSTANCE_KEY + QLatin1Char('-') + QString::fromLatin1(sha256_hex(path).left(16));
}

QString single_instance_lock_path(const QString& key) {
    return QDir(default_data_root()).filePath(key + QStringLiteral(".lock"));
}

SingleInstance::SingleInstance(const QString& lock_path) : lock_(lock_path) {}

void SingleInstance::on_second_start(std::function<void()> bring_forward) {
    QObject::connect(&server_, &QLocalServer::newConnection, &server_,
                     [this, bring_forward = std::move(bring_forward)] {
                         // The connection itself is the whole message.
                         while (QLocalSocket* socket = server_.nextPendingConnection()) {
                             socket->disconnectFromServer();
                             socket->deleteLater();
                         }
                         bring_forward();
                     });
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const QString& key) {
    QDir().mkpath(default_data_root());
    std::unique_ptr<SingleInstance> guard(new SingleInstance(single_instance_lock_path(key)));
    // Staleness by age would hand the lock of a copy that has run for a while to a second copy; a
    // lock whose process is gone is taken over all the same.
    guard->lock_.setStaleLockTime(0);
    if (!guard->lock_.tryLock(0)) {
        if (guard->lock_.error() == QLockFile::LockFailedError) {
            server_answers(key);
            return nullptr;
        }
        // No lock file to be had (a data root that cannot be written): the server is all there is.
        qCWarning(lc).noquote() << QStringLiteral(
                                       "Cannot create the lock file %1; relying on the local server.")
                                       .arg(single_instance_lock_path(key));
        if (server_answers(key)) {
            return nullptr;
        }
    }
    // Any server of that name now is a crashed copy's leftover.
    QLocalServer::removeServer(key);
    guard->server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!guard->server_.listen(key)) {
        qCWarning(lc).noquote() << QStringLiteral("Cannot listen on the local server %1: %2")
                                       .arg(key, guard->server_.errorString());
    }
    return guard;
}

}  // namespace orvidane
