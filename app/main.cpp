#include "app/AnalyseCommand.h"
#include "app/AudioChoice.h"
#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "app/MprisService.h"
#include "app/NamedFiles.h"
#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "display/AnalyserView.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "device/BasicPortAudioIOobject.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/HeapSettings.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// For tests: every message the user would see in a dialog is appended to this file
// instead, one a line, so that a run of the real program can be checked unattended.
TMessageHandler MessageFileHandler(const QString& path) {
    return [path](TMessageKind kind, const std::string& text) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        QString line = QString::fromStdString(text);
        line.replace("\r\n", "\n").replace('\r', '\n').replace('\n', "\\n");
        const char* label = kind == TMessageKind::Information ? "information" : kind == TMessageKind::Warning ? "warning" : "error";
        file.write((QString(label) + "\t" + line + "\n").toUtf8());
    };
}

}  // namespace

int main(int argc, char* argv[]) {
    // Measuring files needs no window, audio device or display: over ssh and in CI too.
    if (argc >= 2 && std::strcmp(argv[1], "analyse") == 0) return RunAnalyseCommand(argc - 2, argv + 2);
    KeepHeapCompact();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // Options that only print end here, before anything needs a display.
    const TCommandLine commandLine = ParseCommandLine(arguments);
    std::fputs(commandLine.Output.toLocal8Bit().constData(), stdout);
    std::fputs(commandLine.Errors.toLocal8Bit().constData(), stderr);
    if (!commandLine.Run) return commandLine.ExitCode;
    const TCommandLineOptions& options = commandLine.Options;
    SetStartupOptions(options);
    SetStartupDevice(options.Host.toStdString(), options.Device.toStdString());

    // A second copy hands its files over before it connects to the window system,
    // which is most of its start-up while the running copy waits.
    {
        QCoreApplication probe(argc, argv);
        TSingleInstance running("WavoryMutex");
        if (running.ForwardToRunningCopy(options.Files)) {
            // A copy runs: it plays what this one was given, and this one ends.
            if (!running.ErrorText().isEmpty()) {
                std::fprintf(stderr, "wavory: %s\n", running.ErrorText().toLocal8Bit().constData());
                return kUsageExitCode;
            }
            if (!options.Host.isEmpty())
                std::fputs("wavory: another copy runs; it keeps its own audio interface and device\n", stderr);
            return 0;
        }
    }

    // The first copy. PipeWire or JACK, when one answers, is reached directly and
    // nothing is probed; PortAudio's device enumeration (the slowest part of the
    // start) runs while the window system is reached and the window is built.
    std::optional<TWavorySettings> remembered;
    if (!options.ResetSettings) remembered = TSettingsFile(DefaultSettingsPath()).Load();
    const TAudioChoice audio = ChooseAudio(options, remembered, BackendServerAnswersForStream);
    if (audio.Kind == TBackendKind::PortAudio) StartPortAudioInitialization();

    // The engine, handed to the window, its panels and strips, the media controls and
    // the settings. PipeWire or JACK opens off the GUI thread now, and a file named on
    // the command line starts on it; PortAudio's stream opens once PortAudio has
    // enumerated the devices, while the window is on screen already.
    // The application is made after the engine and goes after it: the engine's timer
    // and its last messages need it.
    std::optional<QApplication> app;
    TBasicAudioEngine engine(TBasicAudioEngine::TStreamStart::Later);
    engine.ChooseBackend(audio.Kind, audio.Config);
    TEarlyMessages earlyMessages;
    bool startedEarly = false;
    if (audio.Kind != TBackendKind::PortAudio) {
        engine.OpenStream();
        startedEarly = StartNamedFilesEarly(engine, options.Files, remembered, earlyMessages);
    }

    // Mesa's software renderer (llvmpipe, any machine without a GPU driver) hands each
    // frame to a pool of threads. Our views are small: waking the pool for every frame
    // costs more than drawing on the calling thread. Other drivers ignore the setting;
    // a value the user set stays.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS")) qputenv("LP_NUM_THREADS", "0");

    app.emplace(argc, argv);
    // The desktop finds the menu entry and icon of the window by these.
    QGuiApplication::setDesktopFileName("org.wavory.Wavory");
    QApplication::setWindowIcon(QIcon::fromTheme("org.wavory.Wavory"));

    TSingleInstance instance("WavoryMutex");
    if (!instance.Listen())
        LogLine("Files handed over by a second copy cannot be taken: " + instance.ErrorText().toStdString());

    InstallMessagePump();
    if (qEnvironmentVariableIsSet("WAVORY_MESSAGES_TO")) {
        SetMessageHandler(MessageFileHandler(qEnvironmentVariable("WAVORY_MESSAGES_TO")));
    } else {
        SetMessageHandler([](TMessageKind kind, const std::string& text) {
            QString shown = QString::fromStdString(text);
            shown.replace("\r\n", "\n").replace('\r', '\n');
            if (kind == TMessageKind::Information)
                QMessageBox::information(nullptr, "Wavory", shown);
            else
                QMessageBox::warning(nullptr, "Wavory", shown);
        });
    }

    if (!audio.Note.empty()) LogLine(audio.Note);
    TfrmMain window(engine, options.Files);
    if (startedEarly) window.CommandLineStarted();
    window.UseSettings(std::make_unique<TSettingsFile>(DefaultSettingsPath()), options.ResetSettings);
    QObject::connect(&instance, &TSingleInstance::OtherInstance, &window, &TfrmMain::UniqueInstance1OtherInstance);
    window.BuildAfterFirstPaint = true;  // the window appears before the audio system is up
    // The desktop's media keys and sound menu, once the strips exist.
    std::unique_ptr<TMprisService> mpris;
    window.OnBuilt = [&mpris, &window, &engine] { mpris = std::make_unique<TMprisService>(engine, window); };
    window.show();
    // What the engine said while the file started, once the window is there to tell it.
    if (!earlyMessages.empty())
        QTimer::singleShot(0, &window, [earlyMessages] {
            for (const auto& [kind, text] : earlyMessages) ShowMessage(text, kind);
        });
    // For smoke tests: end on our own after the given time.
    if (const char* ms = std::getenv("WAVORY_QUIT_AFTER_MS"))
        QTimer::singleShot(std::atoi(ms), &window, &QWidget::close);
    // For the benchmark: the signal view's frames per second over ten seconds from the
    // given time, printed to standard output.
    // The analyser's when it is the view shown.
    if (const char* ms = std::getenv("WAVORY_COUNT_FRAMES_AFTER_MS")) {
        auto start = std::make_shared<std::uint64_t>(0);
        const auto frames = [&window]() -> std::uint64_t {
            if (window.Analyser && window.Analyser->isVisible()) return window.Analyser->FramesPresented();
            return window.VUmeter ? window.VUmeter->FramesPresented() : 0;
        };
        QTimer::singleShot(std::atoi(ms), &window, [frames, start] { *start = frames(); });
        QTimer::singleShot(std::atoi(ms) + 10000, &window, [frames, start] {
            std::printf("view frames per second: %.1f\n", static_cast<double>(frames() - *start) / 10.0);
            std::fflush(stdout);
        });
    }
    const int rc = QApplication::exec();
    mpris.reset();
    SetMessageHandler({});
    return rc;
}
