/*
 * Drives the audio settings panel and its host-interface selector against a running engine on a
 * JACK server, checking both the GUI state and what the server actually plays. A fixture builds
 * the engine and the control panel, unmutes the waveform generator and hooks counting strips into
 * the stereo input and output so stream restarts can be counted. Each switch follows the same
 * order: an edit click stops the stream and unlocks the lists, a choice in the host list writes a
 * log report, and a second click reopens the stream. Posted messages must be dispatched after each
 * click before the engine state is checked. CaptureTone records the server's output and measures
 * the tone's level and purity, so levels across a switch are compared in decibels.
 */
#include "engine/MainSoundEngineObject.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/PortaudioAPIselector.h"
#include "platform/Log.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"
#include "support/TestWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Generator pitch set in SetUp and searched for by CaptureTone, which scans 1 % either side of it.
constexpr double kToneFrequency = 1000.0;

// Sample rate of the JACK server, from WAVORY_JACK_RATE when set, else 44100; std::atof yields 0
// for text that is not a number. It sizes the capture window and decides whether the rate test
// runs.
double JackRate() {
    const char* rate = std::getenv("WAVORY_JACK_RATE");
    return rate ? std::atof(rate) : 44100.0;
}

using Notifications = std::vector<std::pair<std::intptr_t, std::intptr_t>>;

// Stands in as owner of a standalone selector and keeps only its UM_APISELECTOR notifications, as
// (wParam, lParam) pairs in arrival order.
class TNotificationRecorder : public QWidget, public TMessageWindow {
public:
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        if (msg == UM_APISELECTOR) Received.emplace_back(wParam, lParam);
    }
    // Delivers any messages still posted, then hands back everything received and leaves the list
    // empty, so each call sees only what happened since the previous one.
    Notifications Take() {
        DispatchPostedMessages();
        return std::exchange(Received, {});
    }
    Notifications Received;
};

// Minimal strip for the engine's stereo input and output: no window (handle 0), level updates
// dropped, and only StreamRestarted counted, so a test can tell how often a host switch reopened
// the stream.
class TCountingStrip : public TAudioObjectStrip {
public:
    TWindowHandle StripHandle() const override { return 0; }
    void SetLevels(int, int, int, int) override {}
    void StreamRestarted() override { ++Restarts; }
    int Restarts = 0;
};

// Scans all PA_HostAPIcount entries for an exact name match; -1 when no host has that name, which
// the tests reject with ASSERT_GE.
int HostIndex(const TBasicPortAudioIO& io, const std::string& name) {
    for (int h = 0; h < io.PA_HostAPIcount(); ++h)
        if (io.GetHostAPIName(h) == name) return h;
    return -1;
}

// The user picks an entry: the list changes and reports the choice.
void Choose(QComboBox* list, int index) {
    // Qt emits activated only on user interaction, not on setCurrentIndex, so the signal is
    // emitted here to reach the selector's handler with the new index already current.
    list->setCurrentIndex(index);
    emit list->activated(index);
}

// Result of one capture: the strongest probe's amplitude and frequency and the tone's purity; all
// zero when the capture failed, so the amplitude checks then fail.
struct TToneMeasure {
    double amplitude = 0;
    double frequency = 0;
    double purity = 0;  // share of the signal's RMS that is the tone
};

// Half a second of what the server played on each channel, from 0.2 s after the
// first sound; the weaker channel counts.
TToneMeasure CaptureTone() {
    // Generous: a freshly opened device may start after a while on a busy machine.
    const auto captured = CaptureJackOutput(2.5);
    TToneMeasure result;
    // Two channels are expected; any other count means the capture failed and the all-zero result
    // goes back.
    if (captured.size() != 2) {
        std::printf("capture failed\n");
        return result;
    }
    const double rate = JackRate();
    // Frames to skip and to measure: at 44100 Hz that is 8820 and 22050, so each channel needs at
    // least 30870 frames after its leading silence.
    const auto start = static_cast<std::size_t>(0.2 * rate), length = static_cast<std::size_t>(0.5 * rate);
    for (int c = 0; c < 2; ++c) {
        const std::vector<double> sound = AfterLeadingSilence(captured[static_cast<std::size_t>(c)]);
        if (sound.size() < start + length) {
            std::printf("channel %d: %zu frames after the leading silence\n", c, sound.size());
            return {};
        }
        const std::vector<double> window(sound.begin() + static_cast<std::ptrdiff_t>(start),
                                         sound.begin() + static_cast<std::ptrdiff_t>(start + length));
        TToneMeasure m;
        // A converting device may play the tone a little off pitch (its periods round the rate ratio).
        for (double f = 0.99 * kToneFrequency; f <= 1.01 * kToneFrequency; f += 0.1) {
            const double a = ToneAmplitude(window, f, rate);
            if (a > m.amplitude) m.amplitude = a, m.frequency = f;
        }
        // A pure sine of amplitude A has RMS A/√2, so a clean tone gives purity 1: amplitude 0.5
        // with RMS 0.3536 gives 1.0, while added noise raises the RMS and lowers the share. The
        // 1e-30 floor avoids dividing by zero on a silent window.
        m.purity = m.amplitude / (std::sqrt(2.0) * std::max(Rms(window), 1e-30));
        std::printf("channel %d: tone %.1f Hz, amplitude %.4f, %.1f %% of the signal\n", c, m.frequency, m.amplitude,
                    100 * m.purity);
        // The weaker channel counts: amplitude and frequency come from the channel with the lower
        // amplitude, purity separately from the lower purity, so one dead channel fails the
        // checks.
        if (c == 0 || m.amplitude < result.amplitude) result.amplitude = m.amplitude, result.frequency = m.frequency;
        if (c == 0 || m.purity < result.purity) result.purity = m.purity;
    }
    return result;
}

// Counts exact copies of the report header since the last ClearLogHistory; each host choice should
// write exactly one.
int ReportsWritten() {
    const auto lines = LogHistory();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "Selected Portaudio API and Devices :"));
}

// Whole-line match against the log history, not a substring search.
bool LogHas(const std::string& line) {
    const auto lines = LogHistory();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The engine on the private server, the panel on a column, the generator audible.
class AudioSettings : public ::testing::Test {
protected:
    // Messages left over from an earlier test are delivered before the new engine exists; the
    // panel is registered as the record thread's alive window before AfterConstruction runs.
    void SetUp() override {
        EnsureApp();
        DispatchPostedMessages();
        engine = std::make_unique<TBasicAudioEngine>();
        column = std::make_unique<QWidget>();
        column->resize(400, 408);
        panel = new TPortAudioControlPanel(*engine, column.get());
        engine->RecordThread()->SetAliveWindow(panel->Handle());
        engine->AfterConstruction();
        // Matches kToneFrequency so CaptureTone finds the tone; the generator is unmuted below so
        // the stream carries it.
        engine->SetPA_GeneratorFrequency(static_cast<std::uint32_t>(kToneFrequency));
        for (auto& o : engine->Mixer()->AudioObjects.Items) {
            if (o->ObjectType == otWaveformGenerator) o->SetMuted(false);
            // Counting strips take the place of the stereo input's and output's GUI objects so
            // StreamRestarted calls can be checked.
            if (o->ObjectType == otStereoInput) o->GUIobject = &inputStrip;
            if (o->ObjectType == otStereoOutput) o->GUIobject = &outputStrip;
        }
        // Start-up log lines are dropped so ReportsWritten and LogHas see only what the test does.
        ClearLogHistory();
    }
    void TearDown() override {
        // Every object's GUI pointer is cleared first so the engine no longer refers to the
        // fixture's strips while it is destroyed.
        for (auto& o : engine->Mixer()->AudioObjects.Items) o->GUIobject = nullptr;
        engine->RecordThread()->SetAliveWindow(0);
        // The panel is a child of column; under Qt's ownership, deleting it detaches it from its
        // parent, so destroying column later does not delete it again. It goes before the engine
        // it was built on.
        delete panel;
        engine.reset();
        DispatchPostedMessages();
    }

    // Edit, choose the host, activate: true when the stream runs again.
    bool SwitchTo(int host) {
        TPortaudioAPIselector* s = panel->Selector;
        s->EditButtonClick();
        DispatchPostedMessages();
        // The first click must stop the stream and enter editing; if either failed, no host is
        // chosen and false comes back.
        if (engine->PAactive() || !s->Editing()) return false;
        Choose(s->HostList, host);
        s->EditButtonClick();
        DispatchPostedMessages();
        // Both the PortAudio stream and the engine's own active flag must be on again.
        return engine->AudioIO()->PA_IsRunning() && engine->PAactive();
    }

    // Collects messages meant for the user; the tests expect it to stay empty.
    TMessageRecorder recorder;
    std::unique_ptr<TBasicAudioEngine> engine;
    std::unique_ptr<QWidget> column;
    TPortAudioControlPanel* panel = nullptr;
    TCountingStrip inputStrip, outputStrip;
};

TEST_F(AudioSettings, EditAndActivatePostTheirNotificationsInOrder) {
    ASSERT_TRUE(engine->AudioIO()->PA_IsRunning());
    TNotificationRecorder owner;
    // A standalone selector with the recorder as owner, opened on the running stream with two
    // inputs and two outputs.
    TPortaudioAPIselector selector(engine->AudioIO(), false, 2, 2, &owner);
    selector.show();
    // Showing posts one notification, {0, 0}.
    EXPECT_EQ(owner.Take(), (Notifications{{0, 0}}));

    selector.EditButtonClick();
    // The edit click posts {1, 0} then {2, 0}, stops the stream, unlocks and emboldens all three
    // lists and changes the panel colour away from grey 192.
    EXPECT_EQ(owner.Take(), (Notifications{{1, 0}, {2, 0}}));
    EXPECT_FALSE(engine->AudioIO()->PA_IsRunning());
    EXPECT_EQ(selector.EditButton->text(), "Activate new Settings");
    EXPECT_TRUE(selector.HostList->isEnabled() && selector.InputList->isEnabled() && selector.OutputList->isEnabled());
    EXPECT_TRUE(selector.HostLabel->font().bold() && selector.InputLabel->font().bold() &&
                selector.OutputLabel->font().bold());
    EXPECT_NE(selector.PanelColor(), QColor(192, 192, 192));

    selector.EditButtonClick();
    // The activate click posts {0, 0} then {2, 1}, restarts the stream, hides the selector and
    // restores the locked, grey state.
    EXPECT_EQ(owner.Take(), (Notifications{{0, 0}, {2, 1}}));
    EXPECT_TRUE(engine->AudioIO()->PA_IsRunning());
    EXPECT_EQ(selector.EditButton->text(), "Edit Audio Settings");
    EXPECT_TRUE(selector.isHidden());
    EXPECT_FALSE(selector.HostList->isEnabled() || selector.InputList->isEnabled() || selector.OutputList->isEnabled());
    EXPECT_FALSE(selector.HostLabel->font().bold() || selector.InputLabel->font().bold() ||
                 selector.OutputLabel->font().bold());
    EXPECT_EQ(selector.PanelColor(), QColor(192, 192, 192));
    EXPECT_TRUE(recorder.Messages.empty());
}

// The acceptance run: from one host interface to the other and back while the
// generator plays; every new stream carries the tone.
TEST_F(AudioSettings, SwitchingHostInterfacesWhileTheGeneratorPlays) {
    // Both host APIs must exist by name; a host without devices skips the test instead of failing
    // it.
    const int alsa = HostIndex(*engine->AudioIO(), "ALSA"), jack = HostIndex(*engine->AudioIO(), "JACK Audio Connection Kit");
    ASSERT_GE(alsa, 0);
    ASSERT_GE(jack, 0);
    if (engine->AudioIO()->GetHostAPIDeviceCount(alsa) < 1 || engine->AudioIO()->GetHostAPIDeviceCount(jack) < 1)
        GTEST_SKIP() << "needs devices on both ALSA and JACK";
    ASSERT_TRUE(engine->AudioIO()->PA_IsRunning());
    // Whichever host is open at start-up is left and returned to; the other one is switched to in
    // between.
    const int first = engine->AudioIO()->PA_HostAPI, other = first == alsa ? jack : alsa;
    panel->ConfigureButtonClick();
    ASSERT_TRUE(panel->Selector);
    // HostBox shows the short names ALSA and JACK, not the host API's full name.
    EXPECT_EQ(panel->HostBox->text().toStdString(), first == alsa ? "ALSA" : "JACK");

    const TToneMeasure before = CaptureTone();
    ASSERT_GT(before.amplitude, 0.05);
    EXPECT_GT(before.purity, 0.95);

    TPortaudioAPIselector* s = panel->Selector;
    s->EditButtonClick();
    DispatchPostedMessages();
    EXPECT_FALSE(engine->PAactive());
    // While the stream is stopped the refresh shows placeholders instead of time and CPU load.
    panel->RefreshTimerTimer();
    EXPECT_EQ(panel->TimeBox->text(), "- - -");
    EXPECT_EQ(panel->CpuBox->text(), "- %");

    ClearLogHistory();
    Choose(s->HostList, other);
    // One report for the one choice: refilling the device lists ran no handler.
    EXPECT_EQ(ReportsWritten(), 1);
    // The report names the chosen host and the output device that choice selected, each by number
    // and name.
    EXPECT_TRUE(LogHas("  Host API   :  " + std::to_string(other) + " = " + engine->AudioIO()->GetHostAPIName(other)));
    EXPECT_TRUE(LogHas("  Output Dev.:  " + std::to_string(engine->AudioIO()->PA_OutputDevice) + " = " +
                       engine->AudioIO()->GetDeviceName(engine->AudioIO()->PA_OutputDevice)));
    // The output list's current entry carries the same device number that the report logged.
    EXPECT_EQ(DeviceNumberFromEntry(s->OutputList->currentText().toStdString()), engine->AudioIO()->PA_OutputDevice);

    s->EditButtonClick();
    DispatchPostedMessages();
    ASSERT_TRUE(engine->AudioIO()->PA_IsRunning());
    EXPECT_TRUE(engine->PAactive());
    EXPECT_EQ(engine->AudioIO()->PA_HostAPI, other);
    EXPECT_EQ(panel->HostBox->text().toStdString(), other == alsa ? "ALSA" : "JACK");
    // One reopen restarts each strip once; the counts add up over the test, so the switch back
    // expects 2.
    EXPECT_EQ(inputStrip.Restarts, 1);
    EXPECT_EQ(outputStrip.Restarts, 1);
    EXPECT_TRUE(s->isHidden());

    const TToneMeasure onOther = CaptureTone();
    // The level change must stay within ±0.5 dB; for example 0.30 against 0.31 gives -0.28 dB. The
    // 1e-9 floor keeps the logarithm finite if the capture failed and returned 0.
    EXPECT_NEAR(20 * std::log10(std::max(onOther.amplitude, 1e-9) / before.amplitude), 0.0, 0.5);
    EXPECT_GT(onOther.purity, 0.95);
    panel->RefreshTimerTimer();
    EXPECT_NE(panel->TimeBox->text(), "- - -");
    // Running again, the CPU box ends in " %" and contains a comma.
    EXPECT_TRUE(panel->CpuBox->text().endsWith(" %") && panel->CpuBox->text().contains(','));

    panel->ConfigureButtonClick();
    ASSERT_TRUE(SwitchTo(first));
    EXPECT_EQ(engine->AudioIO()->PA_HostAPI, first);
    EXPECT_EQ(panel->HostBox->text().toStdString(), first == alsa ? "ALSA" : "JACK");
    EXPECT_EQ(outputStrip.Restarts, 2);
    const TToneMeasure back = CaptureTone();
    EXPECT_NEAR(20 * std::log10(std::max(back.amplitude, 1e-9) / before.amplitude), 0.0, 0.5);
    EXPECT_GT(back.purity, 0.95);
    // gtest builds the streamed message only when the expectation fails, so front() is called only
    // on a non-empty list.
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
}

// On a server at a rate other than 44100 and 48000 the JACK host opens at the
// server's own rate, said in the log; ALSA's converting default device takes 44100
// again.
TEST_F(AudioSettings, AtAnotherRateTheJackHostOpensAtTheServersRate) {
    // Skips at the two rates the output device is tried at; a server at 96000 Hz, say, runs the
    // test.
    if (JackRate() == 44100 || JackRate() == 48000) GTEST_SKIP() << "needs a server at another rate";
    const int alsa = HostIndex(*engine->AudioIO(), "ALSA"), jack = HostIndex(*engine->AudioIO(), "JACK Audio Connection Kit");
    ASSERT_GE(alsa, 0);
    ASSERT_GE(jack, 0);
    // The test must start from ALSA's default device with the stream running, otherwise it skips.
    if (!engine->AudioIO()->PA_IsRunning() || engine->AudioIO()->PA_HostAPI != alsa) GTEST_SKIP() << "needs ALSA's default on the server";
    panel->ConfigureButtonClick();
    TPortaudioAPIselector* s = panel->Selector;
    s->EditButtonClick();
    DispatchPostedMessages();
    Choose(s->HostList, jack);
    // Messages from the editing steps are dropped so the check after activation covers only the
    // reopen.
    recorder.Messages.clear();

    s->EditButtonClick();
    DispatchPostedMessages();
    // Opened at the server's own rate: nothing to trouble the user with, a line in the log.
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    // The rate appears as an integer, so WAVORY_JACK_RATE=96000 expects "its own 96000 Hz".
    EXPECT_TRUE(LogHas("The output device \"system\" cannot be opened at 44100 Hz nor at 48000 Hz (Invalid sample rate): "
                       "the stream runs at its own " + std::to_string(static_cast<int>(JackRate())) + " Hz."));
    ASSERT_TRUE(engine->AudioIO()->PA_IsRunning());
    EXPECT_EQ(engine->AudioIO()->PA_SampleRate, static_cast<std::uint32_t>(JackRate()));
    EXPECT_TRUE(engine->PAactive());
    EXPECT_FALSE(s->Editing());
    EXPECT_EQ(s->EditButton->text(), "Edit Audio Settings");
    EXPECT_EQ(outputStrip.Restarts, 1);
    EXPECT_EQ(panel->HostBox->text(), "JACK");
    TToneMeasure tone = CaptureTone();
    EXPECT_GT(tone.amplitude, 0.05);
    EXPECT_GT(tone.purity, 0.95);

    s->EditButtonClick();
    DispatchPostedMessages();
    recorder.Messages.clear();
    Choose(s->HostList, alsa);
    s->EditButtonClick();
    DispatchPostedMessages();
    EXPECT_TRUE(recorder.Messages.empty());
    ASSERT_TRUE(engine->AudioIO()->PA_IsRunning());
    // Back on ALSA the stream returns to 44100 Hz.
    EXPECT_EQ(engine->AudioIO()->PA_SampleRate, 44100u);
    EXPECT_TRUE(engine->PAactive());
    EXPECT_EQ(panel->HostBox->text(), "ALSA");
    // The second reopen brings the output strip's count to 2.
    EXPECT_EQ(outputStrip.Restarts, 2);
    tone = CaptureTone();
    EXPECT_GT(tone.amplitude, 0.05);
    EXPECT_GT(tone.purity, 0.95);
}

}  // namespace
