#include "app/MainUnit.h"
#include "app/SingleInstance.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "device/BasicPortAudioIOobject.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/HeapSettings.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
    QObject::connect(&instance, &TSingleInstance::OtherInstance, &window, &TfrmMain::UniqueInstance1OtherInstance);
    window.BuildAfterFirstPaint = true;  // the window appears before the audio system is up
    window.show();
    // For smoke tests: end on our own after the given time.
    if (const char* ms = std::getenv("WAVORY_QUIT_AFTER_MS"))
        QTimer::singleShot(std::atoi(ms), &window, &QWidget::close);
    // For the benchmark: the signal view's frames per second over ten seconds from the
    // given time, printed to standard output.
    if (const char* ms = std::getenv("WAVORY_COUNT_FRAMES_AFTER_MS")) {
        auto start = std::make_shared<std::uint64_t>(0);
        QTimer::singleShot(std::atoi(ms), &window, [&window, start] {
            if (window.VUmeter) *start = window.VUmeter->FramesPresented();
        });
        QTimer::singleShot(std::atoi(ms) + 10000, &window, [&window, start] {
            if (window.VUmeter) std::printf("view frames per second: %.1f\n", static_cast<double>(window.VUmeter->FramesPresented() - *start) / 10.0);
            std::fflush(stdout);
        });
    }
    const int rc = app.exec();
    SetMessageHandler({});
    return rc;
}
