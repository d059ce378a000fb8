// One running copy per user: a second copy hands its parameters to the first
// over a local socket in the user's private runtime folder, and ends.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QTimer;

// The folder for the socket: $XDG_RUNTIME_DIR when it is a folder of this user
// that no one else may enter; otherwise <temp>/wavory-<uid>, created with mode 700
// and used only when it is this user's own and private. Empty when neither can be
// had; `reason` then says why.
QString PrivateRuntimeFolder(QString* reason = nullptr);

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // A message larger than this, or a connection silent for IdleTimeoutMs, is dropped.
    static constexpr qint64 MaxMessageBytes = 64 * 1024;
    static constexpr int IdleTimeoutMs = 2000;
    // Hand-overs are taken at most this often; one that comes sooner replaces any
    // still waiting, so that the last one is taken.
    static constexpr int MinHandOverIntervalMs = 300;

    explicit TSingleInstance(const QString& identifier, QObject* parent = nullptr);

    // True when another copy of this user runs: the parameters (file names made
    // absolute in this process's working folder) have been handed to it, or, when
    // they are too many for one message, none (ErrorText says so).
    bool ForwardToRunningCopy(const QStringList& parameters, int timeoutMs = 1000);
    // Becomes the running copy; false when the socket cannot be created
    // (ErrorText says why) - the program then runs on without the channel.
    bool Listen();

    // The socket's path; empty without a private folder.
    QString ServerName() const { return FServerName; }
    QString ErrorText() const { return FError; }

    // The bytes a second copy sends for these parameters; empty when they are more than a message may carry.
    static QByteArray EncodeMessage(const QStringList& parameters);
    // The parameters of a message's body; false when it is no list of names.
    static bool DecodeMessage(const QByteArray& body, QStringList& parameters);

signals:
    void OtherInstance(const QStringList& parameters);

private:
    void Accept(QLocalSocket* socket);
    void Received(QLocalSocket* socket);
    void Drop(QLocalSocket* socket, const QString& why);
    void HandOver(const QStringList& parameters);
    void DeliverPending();

    QString FServerName;
    QString FError;
    QLocalServer* FServer = nullptr;
    QTimer* FDelivery = nullptr;
    QStringList FPending;
    bool FHasPending = false;
    QElapsedTimer FSinceDelivery;
    QElapsedTimer FSinceDropLog;
    int FDropsUnlogged = 0;
};

// Parameters as a running copy must see them: names of existing or plausible
// files made absolute against this process's working folder.
QStringList AbsoluteParameters(const QStringList& parameters);
