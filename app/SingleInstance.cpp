#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

TSingleInstance::TSingleInstance(const QString& identifier, QObject* parent) : QObject(parent) {
    // A full path keeps the socket in the user's own mode-700 runtime folder, out
    // of reach of other users; without one, a per-user name in the temp folder.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        FServerName = QDir(runtime).filePath(identifier);
    else
        FServerName = QDir(QDir::tempPath()).filePath(identifier + "-" + QString::number(getuid()));
}

QStringList AbsoluteParameters(const QStringList& parameters) {
    QStringList result;
    for (const QString& p : parameters) result << (p.isEmpty() ? p : QFileInfo(p).absoluteFilePath());
    return result;
}

bool TSingleInstance::ForwardToRunningCopy(const QStringList& parameters, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(FServerName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << AbsoluteParameters(parameters);
    socket.write(data);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool TSingleInstance::Listen() {
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FServerName)) {
        // No copy answered (ForwardToRunningCopy came first): a stale socket of a copy that died.
        QLocalServer::removeServer(FServerName);
        if (!FServer->listen(FServerName)) return false;
    }
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readChannelFinished, this, [this, socket] {
                QDataStream in(socket->readAll());
                QStringList parameters;
                in >> parameters;
                if (in.status() == QDataStream::Ok) emit OtherInstance(parameters);
            });
        }
    });
    return true;
}
