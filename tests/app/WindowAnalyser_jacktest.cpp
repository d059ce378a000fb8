// The analyser in the main window on a private JACK server under Xvfb: the input is
// analysed live while nothing plays (a tone of the test's own JACK client goes into the
// program's input ports), the player alone is analysed without the generator's tone
// that the output mix carries, and with nothing playing the analyser comes to rest.
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "display/AnalyserView.h"
#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Runs the event loop as the program does (its idle time refreshes the views), delivering
// the posted messages every 10 ms.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        DispatchPostedMessages();
    }
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) Pump(20);
    return done();
}

// A JACK client of the test that plays a sine into every input port of the server but
// the system's: the program's input, whichever host interface opened it.
class TToneClient {
public:
    TToneClient(double hz, double dbfs) : FAmplitude(std::pow(10.0, dbfs / 20.0)) {
        jack_status_t status{};
        FClient = jack_client_open("wavory-test-tone", JackNoStartServer, &status);
        if (!FClient) return;
        FStep = 2.0 * std::numbers::pi * hz / jack_get_sample_rate(FClient);
        FOut[0] = jack_port_register(FClient, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        FOut[1] = jack_port_register(FClient, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(FClient, &TToneClient::Process, this);
        jack_activate(FClient);
    }
    ~TToneClient() {
        if (FClient) jack_client_close(FClient);
    }
    bool Open() const { return FClient && FOut[0] && FOut[1]; }

    // Connects to the input ports there are now; the number of ports connected.
    int ConnectToInputs() {
        int connected = 0;
        const char** ports = jack_get_ports(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        for (int i = 0; ports && ports[i]; ++i) {
            const std::string name = ports[i];
            if (name.rfind("system:", 0) == 0 || name.rfind("wavory-test-tone:", 0) == 0) continue;
            const int r = jack_connect(FClient, jack_port_name(FOut[connected % 2]), ports[i]);
            if (r == 0 || r == EEXIST) ++connected;
        }
        jack_free(ports);
        return connected;
    }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TToneClient*>(arg);
        auto* l = static_cast<float*>(jack_port_get_buffer(self->FOut[0], frames));
        auto* r = static_cast<float*>(jack_port_get_buffer(self->FOut[1], frames));
        for (jack_nframes_t k = 0; k < frames; ++k) {
            l[k] = r[k] = static_cast<float>(self->FAmplitude * std::sin(self->FPhase));
            self->FPhase = std::fmod(self->FPhase + self->FStep, 2.0 * std::numbers::pi);
        }
        return 0;
    }

    jack_client_t* FClient = nullptr;
    jack_port_t* FOut[2] = {nullptr, nullptr};
    double FAmplitude, FStep = 0.0, FPhase = 0.0;
};

// The highest level of a spectrum's curves between two frequencies.
double MaxDb(const TSpectrumData& data, double fromHz, double toHz) {
    double best = kSpectrumFloorDb;
    for (int c = 0; c < data.Curves; ++c)
        for (std::size_t i = 0; i < data.Db[c].size(); ++i) {
            const double hz = static_cast<double>(i) * data.BinHz;
            if (hz >= fromHz && hz <= toHz) best = std::max(best, static_cast<double>(data.Db[c][i]));
        }
    return best;
}

struct TAnalyserWindow {
    TAnalyserWindow() {
        static int argc = 1;
        static char name[] = "app_jacktests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        Window = std::make_unique<TTestMainWindow>();
        Window->show();
        Pump(300);
    }
    // Chooses the analyser and in it the source named.
    void Analyse(const QString& source) {
        Window->RadioGroup1->button(TfrmMain::kAnalyserItem)->click();
        auto* box = Window->Analyser->findChild<QComboBox*>("AnalyserSource");
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(box->findText(source));
        ASSERT_EQ(box->currentText(), source);
    }
    const TSpectrumData& Spectrum() const {
        return static_cast<const TSpectrumPlot*>(Window->Analyser->Plot(TAnalyserMode::Spectrum))->Data();
    }
    // Waits until the spectrum shows a peak near `hz` (it takes a transform or two).
    bool PeakNear(double hz, int ms) {
        return PumpUntil([&] { return Spectrum().Peak.Found && std::abs(Spectrum().Peak.Frequency - hz) < 2.0; }, ms);
    }

    TMessageRecorder Recorder;
    std::unique_ptr<TTestMainWindow> Window;
};

}  // namespace

TEST(AnalyserOnJack, TheInputIsAnalysedLiveWhileNothingPlays) {
    TAnalyserWindow w;
    TBasicAudioEngine* engine = w.Window->Engine();
    ASSERT_NE(engine, nullptr);
    TPortaudioIO* io = engine->StreamObject();
    // Nothing needs the stream: it comes to rest, its devices let go.
    ASSERT_TRUE(PumpUntil([&] { return io->PA_IsResting(); }, 5000));

    ASSERT_NO_FATAL_FAILURE(w.Analyse("Input"));
    ASSERT_TRUE(PumpUntil([&] { return io->PA_IsRunning() && !io->PA_IsResting() && io->PA_InputOpen(); }, 5000))
        << "the stream did not wake with its input";
    TToneClient tone(1000.0, -20.0);
    ASSERT_TRUE(tone.Open());
    ASSERT_GE(tone.ConnectToInputs(), 2);

    ASSERT_TRUE(w.PeakNear(1000.0, 5000)) << "peak at " << w.Spectrum().Peak.Frequency << " Hz"
        << " handed " << engine->Mixer()->AnalysisTap(TAnalysisSource::Input).HandedBlocks() << " analysed "
        << w.Window->Analyser->Worker().AnalysedBlocks() << " frames " << w.Spectrum().Frames << " visible "
        << w.Window->Analyser->isVisible() << " timer asleep " << w.Window->DisplaysAsleep();
    Pump(500);  // transforms of the steady tone, past its onset
    const TSpectrumPeak peak = w.Spectrum().Peak;
    std::printf("the input's tone in the window's analyser (%s): %.2f Hz at %.2f dBFS, %llu blocks dropped\n",
                io->StreamHostAPIName().c_str(), peak.Frequency, peak.Level,
                static_cast<unsigned long long>(engine->Mixer()->AnalysisTap(TAnalysisSource::Input).DroppedBlocks()));
    EXPECT_NEAR(peak.Frequency, 1000.0, 0.5);
    EXPECT_NEAR(peak.Level, -20.0, 0.2);
    EXPECT_NE(engine->PA_previousCommand(), 1);  // nothing plays
    EXPECT_TRUE(engine->Mixer()->Input()->Muted());  // and the input is not heard
    // The stream keeps running for the analyser, well beyond the time it rests after.
    Pump(engine->Supervisor()->RestAfterMs + 1000);
    EXPECT_FALSE(io->PA_IsResting());

    // Another view: the input is let go, and the stream rests again.
    w.Window->RadioGroup1->button(0)->click();
    EXPECT_FALSE(engine->InputAnalysed());
    EXPECT_TRUE(PumpUntil([&] { return io->PA_IsResting(); }, engine->Supervisor()->RestAfterMs + 3000));
    w.Window.reset();
}

TEST(AnalyserOnJack, ThePlayerAloneIsAnalysedWithoutTheGeneratorThatTheMixCarries) {
    TAnalyserWindow w;
    TBasicAudioEngine* engine = w.Window->Engine();
    ASSERT_NE(engine, nullptr);
    QTemporaryDir dir;
    const std::string path = dir.filePath("a440.wav").toStdString();
    const double a = std::pow(10.0, -12.0 / 20.0) * 32767.0;
    WriteWav16(path, 44100, 2, 30 * 44100, [a](std::int64_t f, int) {
        return static_cast<std::int16_t>(std::lrint(a * std::sin(2.0 * std::numbers::pi * 440.0 * f / 44100.0)));
    });
    engine->SetPA_GeneratorFrequency(5000);
    engine->Mixer()->Generator()->SetMuted(false);  // -18 dBFS
    engine->WakeStream();

    ASSERT_NO_FATAL_FAILURE(w.Analyse("Player alone"));
    ASSERT_EQ(engine->LoadFile(path), 0);
    engine->Play();
    ASSERT_TRUE(w.PeakNear(440.0, 5000)) << "peak at " << w.Spectrum().Peak.Frequency << " Hz";
    Pump(500);
    const double player5k = MaxDb(w.Spectrum(), 4900.0, 5100.0);
    EXPECT_NEAR(w.Spectrum().Peak.Level, -12.0, 0.2);

    ASSERT_NO_FATAL_FAILURE(w.Analyse("Output mix"));
    ASSERT_TRUE(PumpUntil([&] { return MaxDb(w.Spectrum(), 4900.0, 5100.0) > -30.0; }, 5000));
    // The first transforms after the switch still hold some of the player's blocks.
    Pump(500);
    const double mix5k = MaxDb(w.Spectrum(), 4900.0, 5100.0);
    std::printf("5 kHz generator: %.1f dBFS in the player alone, %.1f dBFS in the output mix\n", player5k, mix5k);
    EXPECT_LT(player5k, -100.0);
    EXPECT_NEAR(mix5k, -18.1, 1.5);  // a Hann curve's bins read up to 1.4 dB low between bins
    EXPECT_GT(MaxDb(w.Spectrum(), 430.0, 450.0), -14.0);  // the file is in the mix too

    // Nothing plays or sounds: the stream rests, the refresh stops and the analyser draws nothing more.
    engine->Stop();
    engine->Mixer()->Generator()->SetMuted(true);
    TPortaudioIO* io = engine->StreamObject();
    ASSERT_TRUE(PumpUntil([&] { return io->PA_IsResting() && w.Window->DisplaysAsleep(); },
                          engine->Supervisor()->RestAfterMs + 3000));
    const std::uint64_t frames = w.Window->Analyser->FramesPresented();
    Pump(1000);
    EXPECT_EQ(w.Window->Analyser->FramesPresented(), frames);
    EXPECT_TRUE(w.Window->DisplaysAsleep());
    w.Window.reset();
}
