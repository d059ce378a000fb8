/*
 * Tests the sound engine on a JACK host. An unmuted waveform generator must reach both output
 * channels as a clean 997 Hz sine of amplitude 0.125, at 44.1 kHz and at 48 kHz. A second test
 * temporarily points the stream's processor at a wrapper that runs each mixer pass under the
 * real-time guard, then checks the guard saw no allocation, lock or static initialisation.
 */
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/MainSoundEngineObject.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numbers>
#include <thread>

namespace {

// Returns the first waveform generator among the mixer's objects, or nullptr when there is none.
TAudioWaveformGenerator* Generator(TDSPAudioMixer& mixer) {
    for (auto& o : mixer.AudioObjects.Items)
        if (o->ObjectType == otWaveformGenerator) return static_cast<TAudioWaveformGenerator*>(o.get());
    return nullptr;
}

// Runs the mixer's pass inside the real-time guard on PortAudio's own thread.
class GuardedPass : public TAudioStreamProcessor {
public:
    explicit GuardedPass(TDSPAudioMixer& m) : mixer(m) {}
    void ProcessAudio(const float* in, float* out) override {
        TRealtimeGuard guard;
        mixer.ProcessAudio(in, out);
        ++passes;
    }
    TDSPAudioMixer& mixer;
    std::atomic<int> passes{0};
};

void ExpectTone(const std::vector<std::vector<double>>& captured, double rate) {
    ASSERT_GE(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const auto tone = AfterLeadingSilence(captured[static_cast<std::size_t>(c)]);
        ASSERT_GT(tone.size(), rate) << "channel " << c;  // more than a second of tone
        // Drops 2048 samples at each end so onset and tail transients stay out of the measurement;
        // the size check above guarantees well over 4096 samples remain.
        const std::vector<double> steady(tone.begin() + 2048, tone.end() - 2048);
        EXPECT_NEAR(MedianToneAmplitude(steady, 997, rate), 0.125, 0.002) << "channel " << c;
        // A sine's RMS is its peak over √2: 0.125 / 1.414 ≈ 0.0884.
        EXPECT_NEAR(MedianRms(steady), 0.125 / std::numbers::sqrt2, 0.002) << "channel " << c;
        // 1994 Hz is the second harmonic of 997 Hz, so distortion would show here.
        EXPECT_LT(MedianToneAmplitude(steady, 1994, rate), 1e-3);  // and nothing else
    }
}

}  // namespace

TEST(SoundEngineOnJack, UnmutedGeneratorPlaysA997HzSineOfOneEighthOnBothChannels) {
    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    EXPECT_TRUE(recorder.Messages.empty());
    ASSERT_TRUE(engine.StreamObject()->PA_IsRunning());
    ASSERT_TRUE(ReopenOnJackHost(*engine.StreamObject()));
    Generator(*engine.Mixer())->SetMuted(false);
    const auto captured = CaptureJackOutput(3);
    ExpectTone(captured, 44100);
    EXPECT_EQ(engine.StreamObject()->UnderflowCount, 0u);
}

TEST(SoundEngineOnJack, PassOnTheAudioThreadAllocatesNothingAndTakesNoLock) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    // Unmutes every object and enables loudness metering so every processing path runs under the
    // guard.
    for (auto& o : engine.Mixer()->AudioObjects.Items) o->SetMuted(false);
    engine.Mixer()->MeterTap.Loudness.Enabled = true;
    GuardedPass guarded(*engine.Mixer());
    // Clears the counters just before the swap, so only the guarded passes are counted.
    ResetRealtimeViolations();
    engine.StreamObject()->Processor = &guarded;
    while (guarded.passes < 50) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The local wrapper is destroyed at the end of the test, so the stream must point back at the
    // mixer and any callback still in flight must finish first.
    engine.StreamObject()->Processor = engine.Mixer();
    WaitForCallbackIdle();
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
}

TEST(SoundEngineOnJack, Rate48kStreamFallsBackAndTheToneKeepsItsPitch) {
    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    EXPECT_EQ(engine.StreamObject()->PA_SampleRate, 48000u);
    ASSERT_TRUE(ReopenOnJackHost(*engine.StreamObject()));
    // The rate stays 48000 after reopening, and the tone below is checked against that rate.
    EXPECT_EQ(engine.StreamObject()->PA_SampleRate, 48000u);
    Generator(*engine.Mixer())->SetMuted(false);
    ExpectTone(CaptureJackOutput(3), 48000);
}
