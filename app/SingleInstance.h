// One running copy per user: a second copy hands its parameters to the first
// over a local socket that only the same user can open, and ends.
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& identifier, QObject* parent = nullptr);

    // True when another copy runs: the parameters (file names made absolute in
    // this process's working folder) have been handed to it.
    bool ForwardToRunningCopy(const QStringList& parameters, int timeoutMs = 1000);
    // Becomes the running copy; false when the socket cannot be created.
    bool Listen();

    // The socket's path: in the user's private runtime folder when there is one.
    QString ServerName() const { return FServerName; }

signals:
    void OtherInstance(const QStringList& parameters);

private:
    QString FServerName;
    QLocalServer* FServer = nullptr;
};

// Parameters as a running copy must see them: names of existing or plausible
// files made absolute against this process's working folder.
QStringList AbsoluteParameters(const QStringList& parameters);
