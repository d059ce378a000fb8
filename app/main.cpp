#include "app/MainUnit.h"
#include "app/MprisService.h"
#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "device/BasicPortAudioIOobject.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/HeapSettings.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

int main(int argc, char* argv[]) {
    KeepHeapCompact();
    QApplication app(argc, argv);
    const QStringList parameters = app.arguments().mid(1);

    TSingleInstance instance("WavoryMutex");
    if (instance.ForwardToRunningCopy(parameters)) return 0;
    // The first copy: PortAudio's device enumeration runs while the window is built.
    StartPortAudioInitialization();
    if (!instance.Listen())
        LogLine("Files handed over by a second copy cannot be taken: " + instance.ErrorText().toStdString());

    InstallMessagePump();
    SetMessageHandler([](TMessageKind kind, const std::string& text) {
        QString shown = QString::fromStdString(text);
        shown.replace("\r\n", "\n").replace('\r', '\n');
        if (kind == TMessageKind::Information)
            QMessageBox::information(nullptr, "Wavory", shown);
        else
            QMessageBox::warning(nullptr, "Wavory", shown);
    });

    TfrmMain window(parameters);
    window.UseSettings(std::make_unique<TSettingsFile>(DefaultSettingsPath()), ResetSettingsRequested(app.arguments()));
    QObject::connect(&instance, &TSingleInstance::OtherInstance, &window, &TfrmMain::UniqueInstance1OtherInstance);
    window.show();
    TMprisService mpris(window);  // the desktop's media keys and sound menu
    // For smoke tests: end on our own after the given time.
    if (const char* ms = std::getenv("WAVORY_QUIT_AFTER_MS"))
        QTimer::singleShot(std::atoi(ms), &window, &QWidget::close);
    const int rc = app.exec();
    SetMessageHandler({});
    return rc;
}
