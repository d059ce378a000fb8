// The window as the program builds it, on PipeWire or JACK reached directly (the
// way taken when their server answers): it plays the file named to it under its
// own name in the graph, and when the server goes and comes back the sound comes
// back by itself, said once each way in the log and shown in the control panel.
// Each test restarts its session's server: they run in sessions of their own.
#include "app/AudioChoice.h"
#include "app/MainUnit.h"
#include "app/NamedFiles.h"
#include "app/Settings.h"
#include "display/AnalyserPlots.h"
#include "display/AnalyserView.h"
#include "engine/MainSoundEngineObject.h"
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudiomixerclass.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIaudioOutputPanel.h"
#include "platform/Log.h"
#include "support/SoundServers.h"
#include "support/TestAudio.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns the QApplication already in the process, or makes one the first time; argc and argv are
// static because Qt keeps using them for the application's lifetime. The static lambda runs only
// once, but InstallMessagePump runs on every call.
QApplication& App() {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    static QApplication& app = []() -> QApplication& {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
        return *new QApplication(argc, argv);
    }();
    InstallMessagePump();
    return app;
}

// Runs the GUI thread as the program does (its idle time refreshes the views) until
// `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Each pass runs a fresh nested event loop for 10 ms, ended by a single-shot timer owned by
    // that loop, and then tests `done`. A 5 s limit allows about 500 passes. The last `done()`
    // after the deadline still gives an answer when the limit is zero or passes before the first
    // pass ends.
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        if (done()) return true;
    }
    return done();
}

// Counts log lines, not matches: a line holding `part` twice still adds one, because the
// comparison gives 0 or 1.
int CountLines(const std::string& part) {
    int n = 0;
    for (const std::string& line : LogHistory()) n += line.find(part) != std::string::npos;
    return n;
}

// Writes 30 s of 16-bit stereo at `rate` with the same 440 Hz sine in both channels, at 0.3 of
// full scale (about 9830). At 48000 Hz that is 1,440,000 frames. The returned string is what
// callers name as the song.
std::string Song(const QTemporaryDir& dir, int rate) {
    return WriteWav16(dir.filePath("song.wav").toStdString(), rate, 2, 30LL * rate, [rate](std::int64_t f, int) {
        return static_cast<std::int16_t>(std::lrint(0.3 * 32767 * std::sin(2 * M_PI * 440.0 * f / rate)));
    });
}

// Checks only the first two channels. Each must hold more than a quarter second after its leading
// silence (12000 samples at 48000 Hz), with a median 440 Hz level within 0.02 of Song's 0.3.
void ExpectSong(const std::vector<std::vector<double>>& captured, double rate) {
    ASSERT_GE(captured.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<double> heard = AfterLeadingSilence(captured[c]);
        ASSERT_GT(heard.size(), static_cast<std::size_t>(rate / 4)) << "channel " << c;
        EXPECT_NEAR(MedianToneAmplitude(heard, 440.0, rate), 0.3, 0.02) << "channel " << c;
    }
}

// The window on the way the program would take now, playing `song`.
struct TWindowOnDirectServer {
    // Builds the engine with its stream start put off and its backend chosen before the window
    // exists. The window gets the engine and the file list; an empty `song` names no file. `input`
    // replaces only the input in the chosen configuration.
    explicit TWindowOnDirectServer(const std::string& song, const std::string& input = {}) {
        App();
        ClearLogHistory();
        TAudioChoice choice = ChooseAudio({}, std::nullopt);
        choice.Config.Input = input;
        Kind = choice.Kind;
        engine = std::make_unique<TBasicAudioEngine>(TBasicAudioEngine::TStreamStart::Later);
        engine->ChooseBackend(choice.Kind, choice.Config);
        const QStringList files = song.empty() ? QStringList{} : QStringList{QString::fromStdString(song)};
        window = std::make_unique<TfrmMain>(*engine, files);
        window->show();
    }
    // The window, built on the engine, is torn down before the engine.
    ~TWindowOnDirectServer() {
        window.reset();
        engine.reset();
    }
    // Reads false while there is no backend stream yet; ServerDown likewise reads false when there
    // is no supervisor.
    bool Playing() const { return engine->BackendStream() && engine->BackendStream()->Running(); }
    bool ServerDown() const { return engine->Supervisor() && engine->Supervisor()->ServerDown(); }
    // Null until the window has a control panel, so callers check before reading it.
    QLabel* HostBox() const { return window->ControlPanel ? window->ControlPanel->HostBox : nullptr; }

    // Holds the backend kind that ChooseAudio picked; the default stays only until the constructor
    // copies it.
    TBackendKind Kind = TBackendKind::PortAudio;
    std::unique_ptr<TBasicAudioEngine> engine;
    std::unique_ptr<TfrmMain> window;
};

// On the way the program takes now, a file named at the start sounds before there is a
// window (no event loop has run), at the remembered level; the window built after it
// shows it and goes on with it rather than starting it again. A file whose name passes
// but whose content is broken is kept to be told once the window is there.
void ExpectFileStartedBeforeTheWindow(TBackendKind kind, int rate,
                                      const std::function<std::vector<std::vector<double>>(double)>& capture) {
    // A settings file remembering -6.0 dB is saved first. The engine then opens its stream itself,
    // because it was made with the start put off.
    App();
    QTemporaryDir dir;
    TWavorySettings remembered;
    remembered.VolumeDB = -6.0;
    const QString settingsPath = dir.filePath("wavory.ini");
    ASSERT_TRUE(TSettingsFile(settingsPath).Save(remembered));
    const TAudioChoice choice = ChooseAudio({}, std::nullopt);
    ASSERT_EQ(choice.Kind, kind);
    TBasicAudioEngine engine(TBasicAudioEngine::TStreamStart::Later);
    engine.ChooseBackend(choice.Kind, choice.Config);
    engine.OpenStream();

    // 4096 bytes of 'x' under a .wav name: the name passes but the content cannot be decoded.
    const QString broken = dir.filePath("broken.wav");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    // The broken file is refused with exactly one error message kept for later, and the transport
    // does not play.
    TEarlyMessages messages;
    ASSERT_TRUE(StartNamedFilesEarly(engine, {broken}, remembered, messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, TMessageKind::Error);
    EXPECT_NE(messages[0].second.find("broken.wav\" cannot be played"), std::string::npos) << messages[0].second;
    EXPECT_NE(engine.State(), TTransportState::Playing);

    // A list that also names a missing file is refused outright. That refusal leaves `messages`
    // empty, as the check after the next call shows. The song alone then plays without any
    // message.
    messages.clear();
    const QString song = QString::fromStdString(Song(dir, rate));
    EXPECT_FALSE(StartNamedFilesEarly(engine, {song, dir.filePath("missing.wav")}, remembered, messages));
    ASSERT_TRUE(StartNamedFilesEarly(engine, {song}, remembered, messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(engine.State(), TTransportState::Playing);
    // The heard level is the song's 0.3 scaled by -6 dB: 0.3 × 10^(-6/20) ≈ 0.150.
    const std::vector<std::vector<double>> heard = capture(1.0);
    ASSERT_GE(heard.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(heard[c]), 440.0, rate), 0.3 * std::pow(10.0, -6.0 / 20), 0.02)
            << "channel " << c;

    // More than half a second of frames has already played before any window exists.
    const std::int64_t before = engine.PositionFrames();
    EXPECT_GT(before, rate / 2);
    // The position must not fall back once the window is built; that shows the window continues
    // the early playback rather than restarting it.
    TfrmMain window(engine, {song});
    window.UseSettings(std::make_unique<TSettingsFile>(settingsPath), false);
    window.CommandLineStarted();
    bool built = false;
    window.OnBuilt = [&] { built = true; };
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return built; }, 5s));
    EXPECT_EQ(window.FileNameComboBox->currentText(), QFileInfo(song).absoluteFilePath());
    EXPECT_GE(engine.PositionFrames(), before);
    auto* output = dynamic_cast<TAudioOutputGUI*>(engine.Mixer()->Output()->GUIobject);
    ASSERT_NE(output, nullptr);
    // The slider reads -60 for the remembered -6.0 dB, that is, ten steps per dB.
    EXPECT_EQ(output->VolumeSlider->value(), -60);
    window.close();
}

}  // namespace

// Skipped outside the PipeWire session set up by the named script.
TEST(DirectServers, OnPipeWireAFileNamedAtTheStartSoundsBeforeTheWindow) {
    if (!InPipeWireSession()) GTEST_SKIP() << "needs tests/pipewire-session.sh";
    ExpectFileStartedBeforeTheWindow(TBackendKind::PipeWire, static_cast<int>(PipeWireSessionRate()),
                                     [](double seconds) { return CapturePipeWireSink("testsink", seconds); });
}

// Skipped without the JACK session's PID, or inside a PipeWire session. The sample rate comes from
// WAVORY_JACK_RATE.
TEST(DirectServers, OnJackAFileNamedAtTheStartSoundsBeforeTheWindow) {
    if (!std::getenv("WAVORY_JACK_PID") || InPipeWireSession()) GTEST_SKIP() << "needs tests/jack-session.sh";
    ExpectFileStartedBeforeTheWindow(TBackendKind::Jack, std::atoi(std::getenv("WAVORY_JACK_RATE")),
                                     [](double seconds) { return CaptureJackOutput(seconds); });
}

// On PipeWire the engine plays without the AudioIO object. The program appears as exactly one node
// named Wavory, with the Music role and the FL and FR channels.
TEST(DirectServers, OnPipeWireTheWindowPlaysAsTheNodeWavoryAndComesBackAfterARestart) {
    if (!InPipeWireSession()) GTEST_SKIP() << "needs tests/pipewire-session.sh";
    QTemporaryDir dir;
    const double rate = PipeWireSessionRate();
    TWindowOnDirectServer w(Song(dir, static_cast<int>(rate)));
    ASSERT_EQ(w.Kind, TBackendKind::PipeWire);
    ASSERT_TRUE(PumpUntil([&] { return w.Playing() && !PipeWireNodes("Wavory").empty(); }, 5s));
    EXPECT_EQ(w.engine->AudioIO(), nullptr);
    const std::vector<TPwNode> nodes = PipeWireNodes("Wavory");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].Props.at("media.role"), "Music");
    EXPECT_EQ(nodes[0].Props.at("application.name"), "Wavory");
    EXPECT_EQ(nodes[0].OutputChannels, (std::vector<std::string>{"FL", "FR"}));
    ASSERT_NE(w.HostBox(), nullptr);
    EXPECT_EQ(w.HostBox()->text(), "PipeWire");
    ExpectSong(CapturePipeWireSink("testsink", 1.0), rate);

    // After the stop, the supervisor must notice within 3 s and the host box's tooltip must say
    // so. The 300 ms pump, whose condition is always false, only keeps events running while the
    // server stays down.
    ASSERT_TRUE(StopPipeWire());
    ASSERT_TRUE(PumpUntil([&] { return w.ServerDown(); }, 3s));
    EXPECT_TRUE(w.HostBox()->toolTip().contains("went away")) << w.HostBox()->toolTip().toStdString();
    PumpUntil([] { return false; }, 300ms);
    ASSERT_TRUE(StartPipeWire());
    // The return is timed from when StartPipeWire returns and must take under 2 s. Each of the two
    // log lines must appear exactly once over the whole restart.
    const auto back = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !w.ServerDown(); }, 3s));
    EXPECT_LT(Clock::now() - back, 2s);
    EXPECT_TRUE(w.HostBox()->toolTip().isEmpty());
    ExpectSong(CapturePipeWireSink("testsink", 1.0), rate);
    EXPECT_EQ(CountLines("The PipeWire server went away."), 1);
    EXPECT_EQ(CountLines("The PipeWire server is back"), 1);
}

// A file named at the start plays before the window builds its views: when the window
// is built the transport plays already, and the sound follows.
TEST(DirectServers, OnPipeWireAFileNamedAtTheStartPlaysBeforeTheViewsAreBuilt) {
    // The engine opens its stream before the window is made. The window gets the song as its file.
    if (!InPipeWireSession()) GTEST_SKIP() << "needs tests/pipewire-session.sh";
    QTemporaryDir dir;
    const double rate = PipeWireSessionRate();
    App();
    ClearLogHistory();
    const TAudioChoice choice = ChooseAudio({}, std::nullopt);
    ASSERT_EQ(choice.Kind, TBackendKind::PipeWire);
    TBasicAudioEngine engine(TBasicAudioEngine::TStreamStart::Later);
    engine.ChooseBackend(choice.Kind, choice.Config);
    engine.OpenStream();
    TfrmMain window(engine, QStringList{QString::fromStdString(Song(dir, static_cast<int>(rate)))});
    std::optional<TTransportState> atBuilt;
    // Records the transport state at the moment the views are built. Playing at that point means
    // playback began earlier.
    window.OnBuilt = [&] { atBuilt = engine.State(); };
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return atBuilt.has_value(); }, 5s));
    EXPECT_EQ(*atBuilt, TTransportState::Playing);
    ExpectSong(CapturePipeWireSink("testsink", 1.0), rate);
}

// What another program plays, taken from the monitor of the sink it plays to, is what
// the analyser shows: the input as its source, with nothing of our own playing.
TEST(DirectServers, OnPipeWireTheAnalyserShowsAnotherProgramsSoundFromItsSinksMonitor) {
    // No song is named, and the input is the monitor of testsink2, so nothing of the program's own
    // reaches the analyser.
    if (!InPipeWireSession()) GTEST_SKIP() << "needs tests/pipewire-session.sh";
    TWindowOnDirectServer w("", "testsink2.monitor");
    ASSERT_EQ(w.Kind, TBackendKind::PipeWire);
    ASSERT_TRUE(PumpUntil([&] { return w.window->Analyser != nullptr; }, 5s));
    // Shows the analyser in spectrum mode and sets its source to Input before the other program
    // starts playing.
    w.window->RadioGroup1->button(TfrmMain::kAnalyserItem)->click();
    w.window->Analyser->SetMode(TAnalyserMode::Spectrum);
    auto* sources = w.window->Analyser->findChild<QComboBox*>("AnalyserSource");
    ASSERT_NE(sources, nullptr);
    sources->setCurrentIndex(sources->findText("Input"));
    ASSERT_EQ(sources->currentText(), "Input");
    // sox makes a 1500 Hz sine at 0.25 of full scale, which pw-play plays into testsink2.
    TChildProcess player({"sh", "-c",
                          "sox -n -t raw -r 48000 -e signed -b 16 -c 2 - synth 30 sine 1500 vol 0.25 2>/dev/null | "
                          "pw-play --target testsink2 --rate 48000 --channels 2 --format s16 -"});
    auto* plot = static_cast<TSpectrumPlot*>(w.window->Analyser->Plot(TAnalyserMode::Spectrum));
    // A peak counts as the tone when it lies within one bin width of 1500 Hz.
    const auto tone = [&] {
        const TSpectrumPeak& peak = plot->Data().Peak;
        return peak.Found && std::abs(peak.Frequency - 1500.0) < plot->Data().BinHz;
    };
    // On failure, the message lists each stage from the input stream to the spectrum view, so the
    // stage where the sound stopped can be seen.
    ASSERT_TRUE(PumpUntil(tone, 10s)) << "peak at " << plot->Data().Peak.Frequency << " Hz; input open "
                                      << w.engine->BackendStream()->InputOpen() << ", running "
                                      << w.engine->BackendStream()->Running() << ", analysed "
                                      << w.window->Analyser->Worker().AnalysedBlocks() << ", visible "
                                      << w.window->Analyser->isVisible() << ", handed "
                                      << w.engine->Mixer()->AnalysisTap(TAnalysisSource::Input).HandedBlocks()
                                      << ", tap " << (w.window->Analyser->Source() == &w.engine->Mixer()->AnalysisTap(TAnalysisSource::Input))
                                      << ", asleep " << w.window->DisplaysAsleep();
    // Past the onset (the view averages over a second): a sine of a quarter of full scale
    // reads its own level, -12.0 dBFS.
    PumpUntil([] { return false; }, 3s);
    // After settling, the peak must lie within 0.5 Hz of the tone, which is finer than the one-bin
    // test above.
    EXPECT_NEAR(plot->Data().Peak.Frequency, 1500.0, 0.5);
    EXPECT_NEAR(plot->Data().Peak.Level, -12.04, 0.2);
}

// WAVORY_JACK_PID is the PID of the session's server, which the test stops.
TEST(DirectServers, OnJackTheWindowPlaysAsTheClientWavoryAndComesBackAfterARestart) {
    const char* pid = std::getenv("WAVORY_JACK_PID");
    if (!pid || InPipeWireSession()) GTEST_SKIP() << "needs tests/jack-session.sh";
    QTemporaryDir dir;
    const int rate = std::atoi(std::getenv("WAVORY_JACK_RATE"));
    // The server started anew outlives the window: the program closes while its server runs.
    std::optional<TChildProcess> jackd;
    TWindowOnDirectServer w(Song(dir, rate));
    ASSERT_EQ(w.Kind, TBackendKind::Jack);
    ASSERT_TRUE(PumpUntil([&] { return w.Playing(); }, 5s));
    // Lists the JACK ports with their connections. The regex needs wavory:out_1 to feed
    // system:playback_1 and, further on, wavory:out_2 to feed system:playback_2.
    auto ports = [] {
        QProcess lsp;
        lsp.start("jack_lsp", {"-c"});
        lsp.waitForFinished(5000);
        return QString::fromLocal8Bit(lsp.readAllStandardOutput());
    };
    const QRegularExpression connected("(^|\\n)wavory:out_1\\n\\s+system:playback_1\\n(.*\\n)*wavory:out_2\\n\\s+system:playback_2\\n");
    EXPECT_TRUE(ports().contains(connected)) << ports().toStdString();
    EXPECT_EQ(w.HostBox()->text(), "JACK");
    ExpectSong(CaptureJackOutput(1.0), rate);

    // SIGTERM stops the session's server. The program must notice within 5 s. Signal 0 only probes
    // whether the process still exists, so the new server starts only after the old process is
    // gone.
    const pid_t server = static_cast<pid_t>(std::atoi(pid));
    ASSERT_EQ(kill(server, SIGTERM), 0);
    ASSERT_TRUE(PumpUntil([&] { return w.ServerDown(); }, 5s));
    ASSERT_TRUE(PumpUntil([&] { return kill(server, 0) != 0; }, 10s));
    // Starts the new server under the same name, taken from JACK_DEFAULT_SERVER, without realtime,
    // on the dummy backend. It uses the session's rate, 512-frame periods and two capture and two
    // playback channels.
    jackd.emplace(std::vector<std::string>{"jackd", "-n", std::getenv("JACK_DEFAULT_SERVER"), "--no-realtime", "-d",
                                           "dummy", "-r", std::to_string(rate), "-p", "512", "-C", "2", "-P", "2"});
    // Waits until jack_wait, limited to 5 s per try, reports the new server running.
    ASSERT_TRUE(PumpUntil([] { return std::system("timeout 5 jack_wait -c 2>/dev/null | grep -q running") == 0; }, 10s));
    const auto back = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !w.ServerDown(); }, 3s));
    EXPECT_LT(Clock::now() - back, 2s);
    // After the return, the two connections must be made again, the sound must come back, and each
    // log line must appear exactly once.
    EXPECT_TRUE(ports().contains(connected)) << ports().toStdString();
    ExpectSong(CaptureJackOutput(1.0), rate);
    EXPECT_EQ(CountLines("The JACK server went away."), 1);
    EXPECT_EQ(CountLines("The JACK server is back"), 1);
}
