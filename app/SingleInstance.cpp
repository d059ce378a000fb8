/*
 * Lets one running copy receive the names given to later starts, over a local socket in a folder
 * only this user may enter. A later start calls ForwardToRunningCopy, which checks the listener's
 * user id and sends one length-prefixed QDataStream string list; when no copy answers, Listen
 * takes the socket name, removing an old one only if it is stale. Accept, Received and Drop handle
 * each incoming connection under an idle limit and a total time limit. A "done" property on each
 * socket keeps a second decode or drop from acting. HandOver keeps only the newest list, and
 * DeliverPending emits it no more often than MinHandOverIntervalMs allows.
 */
#include "app/SingleInstance.h"

#include "platform/Log.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A whole message must arrive within this time, however it trickles in.
constexpr int kMessageTimeoutMs = 5000;
// A drop within this many milliseconds of the last logged one is only counted.
constexpr int kDropLogIntervalMs = 1000;

// A folder of this user that no one else may enter.
bool PrivateFolder(const QByteArray& path, bool followLinks, QString* why) {
    struct stat st{};
    // `followLinks` lets a linked runtime folder pass; the folder this code makes is tested with
    // lstat, so a link put in its place is refused.
    if ((followLinks ? stat(path.constData(), &st) : lstat(path.constData(), &st)) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        *why = "it is not a folder";
    else if (st.st_uid != getuid())
        *why = QString("it belongs to user id %1").arg(st.st_uid);
    else if (st.st_mode & 077)
        *why = "other users may enter it";
    else
        return true;
    return false;
}

// The user id at the other end of a connected local socket, or -1.
long long PeerUid(qintptr descriptor) {
    // SO_PEERCRED gives the credentials of the process at the other end of a Linux local socket.
    ucred cred{};
    socklen_t length = sizeof cred;
    // getuid is never negative, so -1 never matches this user and every caller refuses the peer.
    if (descriptor < 0 || getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return cred.uid;
}

// True when nothing listens at `path` any more (a copy that died left it behind).
bool StaleSocket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // A path that does not fit sun_path with its terminating zero is taken as not stale, so it is
    // never removed; the zeroed address supplies that zero.
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Only a refused connection means no one listens; a success, a busy server or any other error
    // keeps the socket file.
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                         errno == ECONNREFUSED;
    close(fd);
    return refused;
}

}  // namespace

QString PrivateRuntimeFolder(QString* reason) {
    QString why;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is an absolute path and private to this user.
    if (runtime.startsWith('/') && PrivateFolder(runtime, true, &why)) return QString::fromLocal8Bit(runtime);
    const QString folder = QDir::tempPath() + "/wavory-" + QString::number(getuid());
    const QByteArray path = QFile::encodeName(folder);
    // Made with mode 0700; one that already exists is accepted here and tested just below.
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (reason) *reason = folder + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    // Whoever made it, it is used only as this user's private folder.
    if (!PrivateFolder(path, false, &why)) {
        if (reason) *reason = folder + ": " + why;
        return {};
    }
    return folder;
}

TSingleInstance::TSingleInstance(const QString& identifier, QObject* parent) : QObject(parent) {
    const QString folder = PrivateRuntimeFolder(&FError);
    // An empty server name means no private folder was found, and FError keeps the reason for
    // Listen to report.
    if (!folder.isEmpty()) FServerName = QDir(folder).filePath(identifier);
    FDelivery = new QTimer(this);
    FDelivery->setSingleShot(true);
    // The interval is a floor: a coarse timer could fire it up to 5 % early.
    FDelivery->setTimerType(Qt::PreciseTimer);
    connect(FDelivery, &QTimer::timeout, this, [this] { DeliverPending(); });
}

QStringList AbsoluteParameters(const QStringList& parameters) {
    QStringList result;
    // Empty names stay empty; the rest are made absolute against this start's working folder,
    // since the running copy may have another one.
    for (const QString& p : parameters) result << (p.isEmpty() ? p : QFileInfo(p).absoluteFilePath());
    return result;
}

QByteArray TSingleInstance::EncodeMessage(const QStringList& parameters) {
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out << parameters;
    }
    // More than the running copy takes: nothing is sent rather than a part.
    if (body.size() > MaxMessageBytes) return {};
    // Four bytes of big-endian length, then the body: a body of 10 bytes gets the prefix 00 00 00
    // 0A.
    QByteArray message(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), message.data());
    return message + body;
}

bool TSingleInstance::DecodeMessage(const QByteArray& body, QStringList& parameters) {
    QDataStream in(body);
    quint32 count = 0;
    in >> count;
    // Each name takes at least its 4-byte length: a larger count is a lie, and
    // reserving room for it would take the memory a liar asks for.
    if (in.status() != QDataStream::Ok || count > static_cast<quint32>(body.size() / 4)) return false;
    parameters.clear();
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        in >> name;
        if (in.status() != QDataStream::Ok) return false;
        parameters << name;
    }
    // Bytes left over after the last name make the message malformed.
    return in.atEnd();
}

bool TSingleInstance::ForwardToRunningCopy(const QStringList& parameters, int timeoutMs) {
    if (FServerName.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(FServerName);
    // False tells the caller that no copy answered, so this start may listen itself.
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Only a copy of this user's gets the names.
    if (PeerUid(socket.socketDescriptor()) != static_cast<long long>(getuid())) {
        socket.abort();
        return false;
    }
    // Cleared so a folder error from the constructor is not reported after a hand-over.
    FError.clear();
    const QByteArray message = EncodeMessage(AbsoluteParameters(parameters));
    if (message.isEmpty()) {
        socket.abort();
        FError = QString("too many names to hand over to the running copy (more than %1 KiB); name their folder "
                         "instead")
                     .arg(MaxMessageBytes / 1024);
        // True although nothing was sent: a copy is running, so this start must not take over, and
        // FError says why.
        return true;
    }
    socket.write(message);
    // Waits for the bytes to leave before disconnecting, so the message is not cut off.
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool TSingleInstance::Listen() {
    if (FServerName.isEmpty()) {
        FError = "no private folder for its socket (" + FError + ")";
        return false;
    }
    FServer = new QLocalServer(this);
    // The socket file is made accessible to this user only.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FServerName)) {
        // ForwardToRunningCopy found no copy; the name is removed only when no one listens.
        if (!StaleSocket(FServerName) || !QLocalServer::removeServer(FServerName) || !FServer->listen(FServerName)) {
            FError = FServerName + ": " + FServer->errorString();
            delete FServer;
            FServer = nullptr;
            return false;
        }
    }
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) Accept(socket);
    });
    return true;
}

void TSingleInstance::Accept(QLocalSocket* socket) {
    const long long uid = PeerUid(socket->socketDescriptor());
    if (uid != static_cast<long long>(getuid())) {
        Drop(socket, QString("refused a connection from user id %1").arg(uid));
        return;
    }
    // A connection can queue in memory no more than a full-size message plus one byte.
    socket->setReadBufferSize(4 + MaxMessageBytes + 1);
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    // Precise: a coarse timer may fire up to 5 % early, before the peer's time is up.
    idle->setTimerType(Qt::PreciseTimer);
    // The idle timer restarts on every arrival, while the total limit below counts from acceptance
    // whatever arrives.
    connect(idle, &QTimer::timeout, this, [this, socket] { Drop(socket, "dropped a silent connection"); });
    idle->start(IdleTimeoutMs);
    // Parented to the socket, so this timer goes away with it.
    QTimer::singleShot(kMessageTimeoutMs, socket, [this, socket] { Drop(socket, "dropped a connection too slow"); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, idle] {
        idle->start(IdleTimeoutMs);
        Received(socket);
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Data that came before readyRead was connected is read now, since no signal would report it
    // again.
    if (socket->bytesAvailable() > 0) Received(socket);
}

void TSingleInstance::Received(QLocalSocket* socket) {
    // The length is peeked, not read, so a message that has only partly arrived stays queued until
    // the rest comes.
    if (socket->property("done").toBool() || socket->bytesAvailable() < 4) return;
    const quint32 length = qFromBigEndian<quint32>(socket->peek(4).constData());
    // Tested before waiting for the body, so a connection announcing a huge body is dropped at
    // once.
    if (length > MaxMessageBytes) {
        Drop(socket, "dropped an oversized message");
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
    socket->read(4);
    QStringList parameters;
    if (!DecodeMessage(socket->read(length), parameters)) {
        Drop(socket, "dropped a malformed message");
        return;
    }
    // Marked done so that a later idle or total-time timer finds Drop doing nothing.
    socket->setProperty("done", true);
    socket->disconnectFromServer();
    HandOver(parameters);
}

void TSingleInstance::Drop(QLocalSocket* socket, const QString& why) {
    // A second drop, or a drop after a decoded message, does nothing.
    if (socket->property("done").toBool()) return;
    socket->setProperty("done", true);
    socket->abort();
    socket->deleteLater();
    // A flood must not flood the log as well.
    if (FSinceDropLog.isValid() && FSinceDropLog.elapsed() < kDropLogIntervalMs) {
        ++FDropsUnlogged;
        return;
    }
    QString line = "Hand-over channel: " + why;
    if (FDropsUnlogged > 0) line += QString(" (%1 more dropped before)").arg(FDropsUnlogged);
    LogLine(line.toStdString());
    FDropsUnlogged = 0;
    FSinceDropLog.start();
}

void TSingleInstance::HandOver(const QStringList& parameters) {
    FPending = parameters;
    FHasPending = true;
    // While the timer runs, a newer list replaces the pending one and goes out when the timer
    // fires.
    if (FDelivery->isActive()) return;
    // The first hand-over waits nothing. With an interval of 500 ms and a delivery 200 ms ago, the
    // wait is 300 ms.
    const qint64 since = FSinceDelivery.isValid() ? FSinceDelivery.elapsed() : MinHandOverIntervalMs;
    FDelivery->start(static_cast<int>(std::max<qint64>(0, MinHandOverIntervalMs - since)));
}

void TSingleInstance::DeliverPending() {
    if (!FHasPending) return;
    FHasPending = false;
    FSinceDelivery.start();
    // The moved-from list is cleared as well, so FPending is surely empty before the signal goes
    // out.
    const QStringList parameters = std::move(FPending);
    FPending.clear();
    emit OtherInstance(parameters);
}
