// The program while its audio device goes away and comes back: a private JACK
// server that the test stops and starts again (each by its PID). Each test runs
// in a process of its own (PortAudio is not terminated after a lost device).
#include "support/TestMainWindow.h"
#include "engine/DSPaudiofileplayer.h"
#include "app/MainUnit.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/PortaudioAPIselector.h"
#include "platform/Log.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"
#include "threads/RecordAudioThread.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    static QApplication& app = [] () -> QApplication& {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
        return *new QApplication(argc, argv);
    }();
    InstallMessagePump();
    return app;
}

// A private JACK server with the dummy backend, started and stopped by its PID.
class TJackServer {
public:
    explicit TJackServer(const QString& name) : FName(name) {
        qputenv("JACK_DEFAULT_SERVER", name.toUtf8());
        qputenv("JACK_NO_START_SERVER", "1");
        qputenv("JACK_NO_AUDIO_RESERVATION", "1");
    }
    ~TJackServer() { Stop(); }
    bool Start() {
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with this test even when the test dies (a sanitizer's halt).
        FProcess->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QStringList args{"-n", FName};
        if (qgetenv("WAVORY_JACK_NO_REALTIME") == "1")
            args << "--no-realtime";
        else
            args << "-R" << "-P" << "70";
        args << "-d" << "dummy" << "-r" << "44100" << "-p" << "512" << "-C" << "2" << "-P" << "2";
        FProcess->start("jackd", args);
        if (!FProcess->waitForStarted(5000)) return false;
        return QProcess::execute("jack_wait", {"-w", "-t", "10"}) == 0;
    }
    // Sends the server SIGTERM and returns at once: the caller goes on answering.
    void Terminate() {
        if (FProcess && FProcess->state() != QProcess::NotRunning) kill(static_cast<pid_t>(FProcess->processId()), SIGTERM);
    }
    bool Running() const { return FProcess && FProcess->state() != QProcess::NotRunning; }
    void Stop() {
        if (!FProcess || FProcess->state() == QProcess::NotRunning) return;
        FProcess->terminate();  // SIGTERM to this server's PID
        if (!FProcess->waitForFinished(10000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }

private:
    QString FName;
    std::unique_ptr<QProcess> FProcess;
};

using Tone = TTwoTones;

// The window's answer time: the longest gap between ticks of a 5 ms timer; and,
// beside it, the machine's own longest stall, seen by a thread that only sleeps
// 5 ms at a time (on a busy machine of two cores, both can stall).
class TAnswerProbe {
public:
    TAnswerProbe() : FMachine([this] { WatchTheMachine(); }) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FSince.isValid()) Longest = std::max(Longest, FSince.elapsed());
            FSince.restart();
        });
        FTimer.start(5);
    }
    ~TAnswerProbe() {
        FEnd = true;
        FMachine.join();
    }
    void Pause() {
        FTimer.stop();
        FSince.invalidate();
        FPaused = true;
    }
    void Resume() {
        FPaused = false;
        FTimer.start(5);
    }
    qint64 LongestMachineStall() const { return FMachineStall.load(); }
    qint64 Longest = 0;

private:
    void WatchTheMachine() {
        while (!FEnd) {
            const auto before = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - before).count();
            if (!FPaused && late > FMachineStall.load()) FMachineStall = late;
        }
    }
    QTimer FTimer;
    QElapsedTimer FSince;
    std::atomic<bool> FEnd{false}, FPaused{false};
    std::atomic<qint64> FMachineStall{0};
    std::thread FMachine;
};

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) App().processEvents(QEventLoop::AllEvents, 5);
}

std::vector<std::vector<double>> CaptureWhilePumping(double seconds) {
    std::vector<std::vector<double>> captured;
    std::thread capture([&] { captured = CaptureJackOutput(seconds); });
    Pump(static_cast<int>(seconds * 1000) + 300);
    capture.join();
    return captured;
}

std::uint32_t DataSizeField(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(76)) return 0;
    const QByteArray b = f.read(4);
    return b.size() == 4 ? qFromLittleEndian<quint32>(b.constData()) : 0;
}

class DeviceGoesAway : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(Server.Start());
        SetRecordingFolder(Takes.path().toStdString());
    }
    void TearDown() override {
        Window.reset();
        SetRecordingFolder("");
        Server.Stop();
    }
    void CreateWindow() {
        Window = std::make_unique<TTestMainWindow>();
        Window->show();
        Pump(100);
    }
    // The window plays a long tone and records the player strip.
    void PlayAndRecord() {
        Window->UniqueInstance1OtherInstance(
            {QString::fromStdString(WriteTwoTones(Dir.filePath("tone.wav").toStdString(), kTone, 60))});
        Player = dynamic_cast<TBasicAudioLevelGUI*>(Window->Engine()->Mixer()->FilePlayer()->GUIobject);
        ASSERT_NE(Player, nullptr);
        Pump(300);
        Player->RecordButton->click();
        Pump(1000);
        ASSERT_EQ(QDir(Takes.path()).entryList({"TAudioFilePlayer *.wav"}).size(), 1);
    }
    // Stops the server and waits for the program to say so; the time that took.
    qint64 StopTheServer() {
        QElapsedTimer t;
        t.start();
        Server.Terminate();
        while (Messages.Messages.empty() && t.elapsed() < 10000) Pump(10);
        while (Server.Running() && t.elapsed() < 15000) Pump(10);
        const qint64 took = t.elapsed();
        Pump(500);
        return took;
    }
    void ExpectToldOnceAndTheTakeComplete() {
        ASSERT_EQ(Messages.Messages.size(), 1u);
        EXPECT_EQ(Messages.Messages[0].rfind("The audio device \"", 0), 0u) << Messages.Messages[0];
        const auto log = LogHistory();
        EXPECT_NE(std::find(log.begin(), log.end(), Messages.Messages[0]), log.end());
        EXPECT_FALSE(Window->Engine()->PAactive());
        TPortaudioAPIselector* selector = Window->ControlPanel->Selector;
        ASSERT_NE(selector, nullptr);
        EXPECT_TRUE(selector->isVisible());
        EXPECT_TRUE(selector->Editing());
        EXPECT_EQ(selector->EditButton->text(), "Activate new Settings");
        // The take ends where the sound stopped, complete; the strip is no longer recording.
        EXPECT_FALSE(Player->RecordButton->isChecked());
        for (auto& o : Window->Engine()->Mixer()->AudioObjects.Items) EXPECT_FALSE(o->Recording);
        const QString take = Takes.filePath(QDir(Takes.path()).entryList({"TAudioFilePlayer *.wav"}).first());
        const qint64 size = QFileInfo(take).size();
        EXPECT_GT(size, 44 + 44100 * 2);
        EXPECT_EQ(DataSizeField(take), static_cast<std::uint32_t>(size - 80));
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "Recording finished: " + take.toStdString() + " (" + std::to_string(size - 80) +
                                " bytes of audio)"),
                  log.end());
    }

    static constexpr Tone kTone{523, 784};
    TJackServer Server{QString("wavory-loss-%1").arg(getpid())};
    QTemporaryDir Dir, Takes;
    TMessageRecorder Messages;
    std::unique_ptr<TfrmMain> Window;
    TBasicAudioLevelGUI* Player = nullptr;
};

}  // namespace

TEST_F(DeviceGoesAway, OnAlsaTheProgramTellsOnceCompletesTheTakeAndActivateBringsTheSoundBack) {
    // ALSA's default device leads to the server, as a desktop's sound server does. Not
    // the machine's configuration: there a sound server's plugin may be the default.
    QTemporaryDir conf;
    QFile asound(conf.filePath("asound.conf"));
    ASSERT_TRUE(asound.open(QIODevice::WriteOnly));
    asound.write("pcm.!default { type plug slave.pcm \"towavoryjack\" }\n"
                 "pcm.towavoryjack { type jack\n"
                 "  playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                 "  capture_ports { 0 system:capture_1 1 system:capture_2 } }\n");
    asound.close();
    qputenv("ALSA_CONFIG_PATH", asound.fileName().toUtf8());
    CreateWindow();
    PlayAndRecord();
    TBasicPortAudioIO* io = Window->Engine()->StreamObject();
    ASSERT_TRUE(io->PA_IsRunning());
    ASSERT_EQ(io->StreamHostType(), paALSA);
    // ALSA's plugin claims PortAudio's cap of 128 channels; the stream takes the stereo mix alone.
    EXPECT_EQ(io->GetMaxOutputChannels(io->PA_OutputDevice), 128);
    EXPECT_EQ(io->PA_NumOutputChannels, 2);
    EXPECT_EQ(io->PA_NumInputChannels, 2);

    const std::string device = io->StreamOutputName();
    TAnswerProbe probe;
    const qint64 noticed = StopTheServer();
    ExpectToldOnceAndTheTakeComplete();
    // The panel that opened by itself shows the device that was lost, by name.
    EXPECT_EQ(Window->ControlPanel->Selector->OutputList->currentText().toStdString(),
              std::to_string(io->PA_OutputDevice) + " = " + device);
    probe.Pause();  // starting the server is the test's own wait
    ASSERT_TRUE(Server.Start());
    probe.Resume();
    Pump(300);

    probe.Pause();
    QElapsedTimer click;
    click.start();
    Window->ControlPanel->Selector->EditButtonClick();
    const qint64 activation = click.elapsed();
    probe.Resume();
    ASSERT_TRUE(io->PA_IsRunning()) << (Messages.Messages.size() > 1 ? Messages.Messages.back() : "");
    Pump(300);
    EXPECT_TRUE(Window->Engine()->PAactive());
    ExpectPlayed(CaptureWhilePumping(1.5), kTone, false);
    EXPECT_EQ(Messages.Messages.size(), 1u);
    std::printf("noticed after %lld ms; the window's longest pause %lld ms (the machine's own longest stall %lld ms); "
                "Activate took %lld ms\n",
                static_cast<long long>(noticed), static_cast<long long>(probe.Longest),
                static_cast<long long>(probe.LongestMachineStall()), static_cast<long long>(activation));
    // Within 100 ms, unless the machine itself stalled as long.
    EXPECT_LT(probe.Longest, std::max<qint64>(100, probe.LongestMachineStall() + 20));
}

TEST_F(DeviceGoesAway, OnTheJackHostTheProgramTellsOnceAndAnotherInterfaceBringsTheSoundBack) {
    CreateWindow();
    TBasicPortAudioIO* io = Window->Engine()->StreamObject();
    int jack = -1, alsa = -1;
    for (int h = 0; h < io->PA_HostAPIcount(); ++h) {
        if (io->GetHostAPIName(h) == "JACK Audio Connection Kit") jack = h;
        if (io->GetHostAPIName(h) == "ALSA") alsa = h;
    }
    ASSERT_GE(jack, 0);
    ASSERT_GE(alsa, 0);
    // The JACK host was chosen before this run (as remembered settings or --host choose
    // it): the settings panel has not been opened yet.
    TPortAudioControlPanel* panel = Window->ControlPanel;
    ASSERT_TRUE(ReopenOnJackHost(*io));
    Window->Engine()->Supervisor()->StreamReopened();
    ASSERT_TRUE(io->PA_IsRunning());
    ASSERT_EQ(io->StreamHostType(), paJACK);
    ASSERT_EQ(panel->Selector, nullptr);
    const std::string device = io->StreamOutputName();
    Pump(100);
    PlayAndRecord();

    TAnswerProbe probe;
    const qint64 noticed = StopTheServer();
    ExpectToldOnceAndTheTakeComplete();
    EXPECT_NE(Messages.Messages[0].find("PortAudio reaches a JACK server that was restarted only after"),
              std::string::npos);
    // The panel that opened by itself shows the host and the device that were lost, by name.
    TPortaudioAPIselector* selector = panel->Selector;
    EXPECT_EQ(selector->HostList->currentText().toStdString(), "JACK Audio Connection Kit");
    EXPECT_EQ(selector->OutputList->currentText().toStdString(),
              std::to_string(io->PA_OutputDevice) + " = " + device);
    EXPECT_NE(Messages.Messages[0].find("\"" + device + "\""), std::string::npos) << Messages.Messages[0];
    probe.Pause();
    ASSERT_TRUE(Server.Start());
    probe.Resume();
    Pump(300);

    // The JACK host cannot reach the new server: the attempt fails at once and says so.
    probe.Pause();
    QElapsedTimer click;
    click.start();
    selector->EditButtonClick();
    const qint64 refused = click.elapsed();
    EXPECT_FALSE(io->PA_IsRunning());
    ASSERT_EQ(Messages.Messages.size(), 2u);
    EXPECT_EQ(Messages.Messages[1].rfind("The chosen audio devices cannot be opened (", 0), 0u) << Messages.Messages[1];
    EXPECT_TRUE(selector->Editing());

    // ALSA's device that leads to the server does.
    selector->HostListSelect(alsa);
    click.restart();
    selector->EditButtonClick();
    const qint64 activation = click.elapsed();
    probe.Resume();
    ASSERT_TRUE(io->PA_IsRunning());
    Pump(300);
    EXPECT_TRUE(Window->Engine()->PAactive());
    ExpectPlayed(CaptureWhilePumping(1.5), kTone, false);
    std::printf("noticed after %lld ms; the window's longest pause %lld ms (the machine's own longest stall %lld ms); "
                "the refused Activate took %lld ms, the one on ALSA %lld ms\n",
                static_cast<long long>(noticed), static_cast<long long>(probe.Longest),
                static_cast<long long>(probe.LongestMachineStall()), static_cast<long long>(refused),
                static_cast<long long>(activation));
    EXPECT_LT(probe.Longest, std::max<qint64>(100, probe.LongestMachineStall() + 20));
}
