#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/MainSoundEngineObject.h"
#include "support/TestAudio.h"
#include "threads/RecordAudioThread.h"
#include "threads/WaveRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// In each format: a float take holds what was played, a 24-bit take the same
// rounded to 24 bits, a 16-bit take the same within its dither's step.
TEST(RecordingOnJack, GeneratorAndOutputRecordingsHoldExactlyWhatTheMixerProduced) {
    for (const TTakeFormat format : {TTakeFormat::Float32, TTakeFormat::Int24, TTakeFormat::Int16}) {
        SCOPED_TRACE(TakeFormatName(format));
        const fs::path dir = fs::temp_directory_path() / ("wavory-rec-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        SetRecordingFolder(dir.string());
        TMessageRecorder recorder;
        Strips strips;
        std::uint32_t headerBytes = 0, blockAlign = 0;
        {
            TBasicAudioEngine engine;
            engine.AfterConstruction();
            ASSERT_NE(engine.RecordThread(), nullptr);
            engine.RecordThread()->SetTakeFormat(format);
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
            for (auto* o : {generator, output}) PostWindowMessage(mixer.MixerWindow(), UM_RECORD, o->GUIhandle, 1);
            PumpFor(2000ms);
            for (auto* o : {generator, output}) PostWindowMessage(mixer.MixerWindow(), UM_RECORD, o->GUIhandle, 0);
            PumpFor(200ms);
            mixer.CloseRecordings();
            headerBytes = generator->Recorder->HeaderBytes();
            blockAlign = generator->Recorder->WaveFormat().BlockAlign;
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
        ASSERT_GT(tone[0].size(), 44100u);  // most of the 2 s, whatever the scheduler did
        EXPECT_NEAR(ToneAmplitude(tone[0], 997, 44100), 0.125, 0.001);
        if (format != TTakeFormat::Int16) {
            EXPECT_EQ(tone[0], tone[1]);
        }
        // What the generator played: its formula in float. The recording starts at a
        // block boundary of the running sample count n0.
        auto played = [](std::size_t n) {
            return static_cast<double>(static_cast<float>(std::sin(2.0L * std::numbers::pi_v<long double> * 997.0L *
                                                                   static_cast<long double>(n % 44100) / 44100.0L) *
                                                          0.125L));
        };
        // The generator is within a float's step of its formula; a 24-bit take rounds
        // that to 24 bits; a 16-bit take adds dither of a step and rounds (1.5 steps).
        const double tolerance = format == TTakeFormat::Float32 ? std::ldexp(1.0, -26)
                                 : format == TTakeFormat::Int24 ? std::ldexp(1.0, -24) + std::ldexp(1.0, -26)
                                                                : 1.5 / 32768;
        // Two takes of the same signal: identical, but for their independent dither.
        const double step = format == TTakeFormat::Int16 ? 1.5 / 32768 : 0.0;
        auto holds = [&](double recorded, double x) { return std::fabs(recorded - x) <= tolerance; };
        std::size_t n0 = 0;
        bool start = false;
        for (std::size_t c = 0; c < 44100 * 10 && !start; c += 512) {
            start = true;
            for (std::size_t i = 0; i < 64 && start; ++i) start = holds(tone[0][i], played(c + i));
            if (start) n0 = c;
        }
        ASSERT_TRUE(start) << "no block start of the tone matches the recording";
        for (std::size_t i = 0; i < tone[0].size(); ++i) ASSERT_TRUE(holds(tone[0][i], played(n0 + i))) << i;
        EXPECT_EQ(fs::file_size(files[0]), headerBytes + 512 * blockAlign * (tone[0].size() / 512));
        // The output recording is the same tone (the mix before the output gain): find
        // where the later-started recording begins in the other, then compare every sample.
        const auto& a = tone[0];
        const auto& b = mix[0];
        std::size_t offset = 0;
        bool aFirst = true;
        auto matchesAt = [&](const std::vector<double>& longer, const std::vector<double>& shorter, std::size_t off) {
            for (std::size_t i = 0; i < 64; ++i)
                if (off + i >= longer.size() || std::fabs(longer[off + i] - shorter[i]) > 2 * step) return false;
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
        EXPECT_GT(n, 44100u);
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(longer[offset + i], shorter[i], 2 * step) << i;
        fs::remove_all(dir);
    }
}
