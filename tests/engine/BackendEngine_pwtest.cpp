/*
 * Runs the whole engine against a live PipeWire session. Each fixture builds a TBasicAudioEngine
 * whose stream starts later, picks the PipeWire backend, times the OpenStream call, and gives
 * every mixer object a Strip window so that messages posted to its GUI handle have a receiver. The
 * tests then pump posted GUI messages while waiting on stream or supervisor state, capture the
 * sink "testsink" to check the generator's tone, stop and restart the server during a recording,
 * and take another program's sound as the input. Takes are written to a fresh temporary folder
 * that TearDown deletes, and the log history is cleared first so that log lines can be counted.
 */
#include "engine/DSPaudioStereoInput.h"
#include "engine/MainSoundEngineObject.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "device/BackendTestSupport.h"
#include "support/SoundServers.h"
#include "support/TestAudio.h"
#include "threads/RecordAudioThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Is both the strip interface and a message window: the handle it reports is its own window's, so
// messages aimed at an object's strip are dispatched here and dropped, and level updates are
// ignored.
class Strip : public TAudioObjectStrip, public TMessageWindow {
public:
    TWindowHandle StripHandle() const override { return Handle(); }
    void SetLevels(int, int, int, int) override {}
    void HandleMessage(std::uint32_t, std::intptr_t, std::intptr_t) override {}
};

// Pumps the GUI thread's messages until `done` or the time is up; false on a timeout.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        DispatchPostedMessages();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last dispatch and check after the deadline, so a condition that came true during the
    // final sleep still counts.
    DispatchPostedMessages();
    return done();
}

void PumpFor(std::chrono::milliseconds time) {
    // A condition that never holds turns PumpUntil into a timed message pump; its false result is
    // ignored.
    PumpUntil([] { return false; }, time);
}

int CountLines(const std::string& part) {
    // Matches `part` anywhere in a line, so a log message is counted by its opening words alone.
    const std::vector<std::string> lines = LogHistory();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The generator's 997 Hz sine of one eighth, on both channels of the sink.
void ExpectGeneratorTone(const std::vector<std::vector<double>>& captured, double rate) {
    ASSERT_GE(captured.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        // Leading silence, before the stream reaches the sink, is dropped first; more than half a
        // second of tone must remain after it.
        const std::vector<double> tone = AfterLeadingSilence(captured[c]);
        ASSERT_GT(tone.size(), static_cast<std::size_t>(rate / 2)) << "channel " << c;
        EXPECT_NEAR(MedianToneAmplitude(tone, 997, rate), 0.125, 0.003) << "channel " << c;
    }
}

class EngineOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a session every test in this fixture is skipped rather than failed.
        if (!InPipeWireSession()) GTEST_SKIP() << "needs tests/pipewire-session.sh";
        // A random suffix keeps separate runs from sharing a recording folder, which the engine
        // then records into.
        dir = fs::temp_directory_path() / ("wavory-pwrec-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        SetRecordingFolder(dir.string());
        ClearLogHistory();
        // With Later, construction does not start the stream; OpenStream below does, and its
        // duration is what the first test holds under 5 ms.
        engine = std::make_unique<TBasicAudioEngine>(TBasicAudioEngine::TStreamStart::Later);
        engine->ChooseBackend(TBackendKind::PipeWire);
        const auto start = Clock::now();
        engine->OpenStream();
        openCallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        engine->AfterConstruction();
        for (auto& o : engine->Mixer()->AudioObjects.Items) {
            strips.push_back(std::make_unique<Strip>());
            // strips is declared before engine, so even without TearDown the engine is destroyed
            // first, while its objects still point at live strips.
            o->GUIobject = strips.back().get();
            o->GUIhandle = strips.back()->StripHandle();
            if (o->ObjectType == otWaveformGenerator) generator = o.get();
        }
    }
    void TearDown() override {
        // The engine goes first, so its stream and files are closed before the folder is removed;
        // errors from remove_all are ignored.
        engine.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::vector<fs::path> Takes() const {
        std::vector<fs::path> files;
        // Only .wav files count, sorted by path so the takes come back in name order.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".wav") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Each test ends by expecting it to have recorded no messages.
    TMessageRecorder recorder;
    fs::path dir;
    std::vector<std::unique_ptr<Strip>> strips;
    std::unique_ptr<TBasicAudioEngine> engine;
    // Stays null if the mixer has no generator; tests assert this before using it.
    TCustomAudioObject* generator = nullptr;
    double openCallMs = 0;
};

}  // namespace

// The engine's stream is PipeWire's node "Wavory" (role Music, FL FR) at the
// server's rate, opened without holding up the GUI thread; the generator sounds
// on the default sink.
TEST_F(EngineOnPipeWire, PlaysOnTheServersNodeWithoutStallingTheCaller) {
    ASSERT_NE(engine->BackendStream(), nullptr);
    EXPECT_EQ(engine->AudioIO(), nullptr);  // PortAudio is never initialised
    // Under 5 ms: the open must not wait for PipeWire; the stream's outcome is awaited below by
    // pumping messages.
    EXPECT_LT(openCallMs, 5.0);
    // Running turns true only once the outcome has come back through posted messages, hence the
    // pump; on a timeout the backend's last error is printed.
    ASSERT_TRUE(PumpUntil([&] { return engine->BackendStream()->Running(); }, 3s)) << engine->BackendStream()->LastError();
    EXPECT_EQ(engine->Rate(), static_cast<std::uint32_t>(PipeWireSessionRate()));
    const std::vector<TPwNode> nodes = PipeWireNodes("Wavory");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].Props.at("media.role"), "Music");
    EXPECT_EQ(nodes[0].OutputChannels, (std::vector<std::string>{"FL", "FR"}));
    ASSERT_NE(generator, nullptr);
    generator->SetMuted(false);
    engine->WakeStream();
    {
        // The mixer's pass on PipeWire's real-time thread allocates, locks and calls nothing.
        TGuardedCycles guarded;
        ExpectGeneratorTone(CapturePipeWireSink("testsink", 1.5), PipeWireSessionRate());
    }
    if (RealtimeGuardActive()) {
        EXPECT_EQ(RealtimeAllocations(), 0u);
        EXPECT_EQ(RealtimeLocks(), 0u);
        EXPECT_EQ(RealtimeSystemCalls(), 0u);
    }
    EXPECT_TRUE(recorder.Messages.empty());
}

// The server goes away and comes back while the generator plays and records: the
// log says so once each way, the sound comes back with nobody doing anything, and
// the take goes on in a new file.
TEST_F(EngineOnPipeWire, AServerRestartIsSaidOnceAndTheSoundAndTheTakeGoOn) {
    ASSERT_TRUE(PumpUntil([&] { return engine->BackendStream()->Running(); }, 3s)) << engine->BackendStream()->LastError();
    ASSERT_NE(generator, nullptr);
    generator->SetMuted(false);
    // UM_RECORD with 1 starts a take on the generator's strip and with 0 stops it; it goes through
    // the mixer window, so the pump handles it on the GUI thread.
    PostWindowMessage(engine->Mixer()->MixerWindow(), UM_RECORD, generator->GUIhandle, 1);
    PumpFor(700ms);
    ASSERT_TRUE(generator->Recording.load());

    ASSERT_TRUE(StopPipeWire());
    // The loss reaches the supervisor through posted messages, so only pumping delivers it.
    ASSERT_TRUE(PumpUntil([&] { return engine->Supervisor()->ServerDown(); }, 3s));
    PumpFor(500ms);
    // While the server is down nothing records; recording resumes on its own once the server is
    // back, into a second file.
    EXPECT_FALSE(generator->Recording.load());
    ASSERT_TRUE(StartPipeWire());
    const auto back = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !engine->Supervisor()->ServerDown(); }, 5s));
    // Recovery must come within 2 s, timed from the moment StartPipeWire returned.
    EXPECT_LT(Clock::now() - back, 2s);
    EXPECT_TRUE(generator->Recording.load());
    EXPECT_TRUE(engine->PAactive());
    ExpectGeneratorTone(CapturePipeWireSink("testsink", 1.5), PipeWireSessionRate());

    PostWindowMessage(engine->Mixer()->MixerWindow(), UM_RECORD, generator->GUIhandle, 0);
    PumpFor(300ms);
    // Closes the files so their sizes are final before they are measured.
    engine->Mixer()->CloseRecordings();
    EXPECT_EQ(CountLines("The PipeWire server went away."), 1);
    EXPECT_EQ(CountLines("The PipeWire server is back"), 1);
    EXPECT_TRUE(recorder.Messages.empty());
    const std::vector<fs::path> takes = Takes();
    ASSERT_EQ(takes.size(), 2u);
    // Each of the two takes must exceed a 44-byte header plus 8 × 4800 bytes, that is 38444 bytes.
    for (const fs::path& take : takes) EXPECT_GT(fs::file_size(take), 44u + 8u * 4800u) << take;
}

// Another program's sound as the input: the monitor of the sink it plays to, chosen
// as the input device, reaches the input strip and through it the output.
TEST_F(EngineOnPipeWire, AnotherProgramsSoundIsTheInput) {
    ASSERT_TRUE(PumpUntil([&] { return engine->BackendStream()->Running(); }, 3s)) << engine->BackendStream()->LastError();
    TBackendConfig config;
    // The monitor of testsink2 carries whatever plays to that sink, here the tone sox generates
    // below.
    config.Input = "testsink2.monitor";
    engine->SwitchBackend(TBackendKind::PipeWire, config);
    TChildProcess player({"sh", "-c",
                          "sox -n -t raw -r 48000 -e signed -b 16 -c 2 - synth 20 sine 1500 vol 0.5 2>/dev/null | "
                          "pw-play --target testsink2 --rate 48000 --channels 2 --format s16 -"});
    auto* input = engine->Mixer()->Input();
    ASSERT_NE(input, nullptr);
    input->SetMuted(false);
    engine->WakeStream();
    // InputOpen turns true only once the stream has been reopened with the input.
    ASSERT_TRUE(PumpUntil([&] { return engine->BackendStream()->InputOpen(); }, 3s)) << engine->BackendStream()->LastError();
    PumpFor(500ms);
    const auto captured = CapturePipeWireSink("testsink", 1.5);
    ASSERT_GE(captured.size(), 2u);
    const std::vector<double> heard = AfterLeadingSilence(captured[0]);
    ASSERT_GT(heard.size(), 24000u);
    EXPECT_GT(MedianToneAmplitude(heard, 1500, PipeWireSessionRate()), 0.1);
    EXPECT_LT(MedianToneAmplitude(heard, 997, PipeWireSessionRate()), 0.01);  // the generator stays silent
}
