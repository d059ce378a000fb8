#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/MainSoundEngineObject.h"
#include "support/TestAudio.h"
#include "threads/WaveRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window layer's strips, reduced to what the engine talks to: a handle.
class Strip : public TAudioObjectStrip, public TMessageWindow {
public:
    TWindowHandle StripHandle() const override { return Handle(); }
    void SetLevels(int, int, int, int) override {}
    void HandleMessage(std::uint32_t, std::intptr_t, std::intptr_t) override {}
};

// A strip for each of the mixer's objects, linked as the window links its strips.
class Strips {
public:
    void CreateFor(TDSPAudioMixer& mixer) {
        for (auto& o : mixer.AudioObjects.Items) {
            made.push_back(std::make_unique<Strip>());
            o->GUIobject = made.back().get();
            o->GUIhandle = made.back()->StripHandle();
        }
    }
    std::vector<std::unique_ptr<Strip>> made;
};

void PumpFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        DispatchPostedMessages();
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST(RecordingOnJack, GeneratorAndOutputRecordingsHoldExactlyWhatTheMixerProduced) {
    const fs::path dir = fs::temp_directory_path() / ("wavory-rec-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    SetRecordingFolder(dir.string());
    TMessageRecorder recorder;
    Strips strips;
    {
        TBasicAudioEngine engine;
        engine.AfterConstruction();
        TDSPAudioMixer& mixer = *engine.Mixer();
        strips.CreateFor(mixer);
        TCustomAudioObject* generator = nullptr;
        TCustomAudioObject* output = nullptr;
        for (auto& o : mixer.AudioObjects.Items) {
            if (o->ObjectType == otWaveformGenerator) generator = o.get();
            if (o->ObjectType == otStereoOutput) output = o.get();
        }
        ASSERT_TRUE(generator && output && generator->GUIobject && output->GUIobject);
        generator->SetMuted(false);
        for (auto* o : {generator, output}) PostWindowMessage(engine.Mixer()->MixerWindow(), UM_RECORD, o->GUIhandle, 1);
        PumpFor(2500ms);
        for (auto* o : {generator, output}) PostWindowMessage(engine.Mixer()->MixerWindow(), UM_RECORD, o->GUIhandle, 0);
        PumpFor(200ms);
        mixer.CloseRecordings();
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());  // TAudioWaveformGenerator ..., TDSPAudioStereoOutput ...
    EXPECT_EQ(files[0].filename().string().rfind("TAudioWaveformGenerator ", 0), 0u);
    EXPECT_EQ(files[1].filename().string().rfind("TDSPAudioStereoOutput ", 0), 0u);
    int rate = 0;
    const auto tone = ReadSoundFile(files[0].string(), &rate);
    const auto mix = ReadSoundFile(files[1].string());
    EXPECT_EQ(rate, 44100);
    ASSERT_EQ(tone.size(), 2u);
    ASSERT_EQ(mix.size(), 2u);
    ASSERT_GT(tone[0].size(), 44100u * 3 / 2);  // most of the 2.5 s, whatever the scheduler did
    EXPECT_NEAR(ToneAmplitude(tone[0], 997, 44100), 0.125, 0.001);
    EXPECT_EQ(tone[0], tone[1]);
    // Sample-exact against the generator's formula: the recording starts at a block
    // boundary of the running sample count n0.
    auto formula = [](std::size_t n) {
        const double s = static_cast<float>(std::sin(2.0L * std::numbers::pi_v<long double> * 997.0L *
                                                     static_cast<long double>(n % 44100) / 44100.0L) * 0.125L);
        return std::nearbyint(s * 32767.0) / 32768.0;  // as libsndfile reads 16-bit samples back
    };
    std::size_t n0 = 0;
    bool start = false;
    for (std::size_t c = 0; c < 44100 * 10 && !start; c += 512) {
        start = true;
        for (std::size_t i = 0; i < 8 && start; ++i) start = tone[0][i] == formula(c + i);
        if (start) n0 = c;
    }
    ASSERT_TRUE(start) << "no block start of the tone matches the recording";
    for (std::size_t i = 0; i < tone[0].size(); ++i) ASSERT_EQ(tone[0][i], formula(n0 + i)) << i;
    EXPECT_EQ(fs::file_size(files[0]), 44 + 2048 * (tone[0].size() / 512));
    // The output recording is the same tone (the mix before the output gain): find
    // where the later-started recording begins in the other, then compare every sample.
    const auto& a = tone[0];
    const auto& b = mix[0];
    std::size_t offset = 0;
    bool aFirst = true;
    auto matchesAt = [](const std::vector<double>& longer, const std::vector<double>& shorter, std::size_t off) {
        for (std::size_t i = 0; i < 64; ++i)
            if (off + i >= longer.size() || longer[off + i] != shorter[i]) return false;
        return true;
    };
    bool found = false;
    for (std::size_t off = 0; off < 44100 && !found; off += 512) {
        if (matchesAt(a, b, off)) found = true, offset = off, aFirst = true;
        else if (matchesAt(b, a, off)) found = true, offset = off, aFirst = false;
    }
    ASSERT_TRUE(found) << "the two recordings do not hold the same samples";
    const auto& longer = aFirst ? a : b;
    const auto& shorter = aFirst ? b : a;
    const std::size_t n = std::min(shorter.size(), longer.size() - offset);
    EXPECT_GT(n, 44100u * 3 / 2);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(longer[offset + i], shorter[i]) << i;
    fs::remove_all(dir);
}
