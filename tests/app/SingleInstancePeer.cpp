// A copy of the hand-over channel in a process of its own, for the tests that
// need it under another user id:
//   SingleInstancePeer serve <ms>   listens, prints what it receives and logs, ends after <ms>
//   SingleInstancePeer send <name>  hands <name> to a running copy, prints HANDED or NONE
#include "app/SingleInstance.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 2;
    TSingleInstance instance("WavoryPeerTest");
    if (args[1] == "send") {
        std::printf("%s\n", instance.ForwardToRunningCopy({args[2]}, 1000) ? "HANDED" : "NONE");
        return 0;
    }
    SetLogSink([](const std::string& line) {
        std::printf("LOG %s\n", line.c_str());
        std::fflush(stdout);
    });
    QObject::connect(&instance, &TSingleInstance::OtherInstance, [](const QStringList& p) {
        std::printf("RECEIVED %s\n", p.join('|').toUtf8().constData());
        std::fflush(stdout);
    });
    if (!instance.Listen()) {
        std::printf("FAILED %s\n", instance.ErrorText().toUtf8().constData());
        return 1;
    }
    std::printf("LISTENING %s\n", instance.ServerName().toUtf8().constData());
    std::fflush(stdout);
    QTimer::singleShot(args[2].toInt(), &app, &QCoreApplication::quit);
    return app.exec();
}
