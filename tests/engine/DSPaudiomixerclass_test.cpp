#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/DSPaudiomixerclass.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int N = kBlockFrames;

// A mixer rendered offline: the pass is called directly with blocks of our own.
class OfflineMixer : public ::testing::Test {
protected:
    void SetUpStream(int inChannels, int outChannels, std::uint32_t rate = 44100) {
        stream.PA_NumInputChannels = inChannels;
        stream.PA_NumOutputChannels = outChannels;
        stream.PA_SampleRate = rate;
        in.assign(static_cast<std::size_t>(N * std::max(inChannels, 2)), 0.0f);
        out.assign(static_cast<std::size_t>(N * std::max(outChannels, 2)), -7.0f);
        mixer = std::make_unique<TDSPAudioMixer>(&stream);
        mixer->AfterConstruction();
    }
    void SetUp() override { SetUpStream(2, 2); }

    template <class T>
    T* Object(TAudioObjectType type) {
        for (auto& o : mixer->AudioObjects.Items)
            if (o->ObjectType == type) return static_cast<T*>(o.get());
        return nullptr;
    }
    TDSPAudioStereoInput* Input() { return Object<TDSPAudioStereoInput>(otStereoInput); }
    TDSPAudioStereoOutput* Output() { return Object<TDSPAudioStereoOutput>(otStereoOutput); }
    TAudioWaveformGenerator* Generator() { return Object<TAudioWaveformGenerator>(otWaveformGenerator); }

    void Pass() { mixer->ProcessAudio(in.data(), out.data()); }
    // Output channel c over `blocks` passes.
    std::vector<double> Capture(int blocks, int c, int channels = 2) {
        std::vector<double> x;
        for (int b = 0; b < blocks; ++b) {
            Pass();
            for (int k = 0; k < N; ++k) x.push_back(out[static_cast<std::size_t>(k * channels + c)]);
        }
        return x;
    }

    TStreamFormat stream;
    std::unique_ptr<TDSPAudioMixer> mixer;
    std::vector<float> in, out;
};

TEST_F(OfflineMixer, ObjectsStartInSignalOrderWithTheirMuteStates) {
    const std::vector<std::int32_t> expected = {otFilePlayer, otStereoInput, otFilter, otWaveformGenerator,
                                               otStereoOutput};
    std::vector<std::int32_t> types;
    for (auto& o : mixer->AudioObjects.Items) types.push_back(o->ObjectType);
    EXPECT_EQ(types, expected);
    EXPECT_TRUE(Input()->Muted());
    EXPECT_TRUE(Generator()->Muted());
    EXPECT_FALSE(Output()->Muted());
    EXPECT_EQ(mixer->GeneratorFrequency(), 997u);
    for (auto& o : mixer->AudioObjects.Items) EXPECT_EQ(o->GUIobject, nullptr);  // no strip parent, no strips
}

TEST_F(OfflineMixer, UnmutedGeneratorPlaysA997HzSineOfAmplitudeOneEighthOnBothChannels) {
    Generator()->SetMuted(false);
    Pass();
    EXPECT_EQ(out[0], 0.0f);  // sin 0
    const auto left = Capture(40, 0), right = Capture(40, 1);
    EXPECT_NEAR(ToneAmplitude(left, 997, 44100), 0.125, 1e-4);
    EXPECT_NEAR(ToneAmplitude(right, 997, 44100), 0.125, 1e-4);
    EXPECT_NEAR(Rms(left), 0.125 / std::numbers::sqrt2, 1e-4);
    Generator()->TakeLevels();
    EXPECT_NEAR(Generator()->PeakLevelL, -181, 1);
    EXPECT_NEAR(Generator()->RMSLevelL, -181, 1);
}

TEST_F(OfflineMixer, GeneratorSampleNIsTheSineOfTheRunningCountAtTheStreamRate) {
    SetUpStream(2, 2, 48000);
    Generator()->SetMuted(false);
    Generator()->GeneratorVolume = 128;
    Generator()->SetFrequency(1000);
    const auto left = Capture(200, 0);  // past several periods of the counter reduction
    for (std::size_t n = 0; n < left.size(); n += 37)
    {
        const double exact = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0);
        ASSERT_EQ(left[n], static_cast<double>(static_cast<float>(left[n]))) << n;  // single precision
        ASSERT_NEAR(left[n], exact, 6e-8) << n;
    }
    Generator()->SetFrequency(20000);
    EXPECT_EQ(mixer->GeneratorFrequency(), 20000u);
}

TEST_F(OfflineMixer, MutingRules) {
    std::fill(in.begin(), in.end(), 0.25f);
    Generator()->SetMuted(false);
    // Everything muted: silence out and on the display.
    Generator()->SetMuted(true);
    Output()->SetMuted(true);
    Pass();
    for (float v : out) ASSERT_EQ(v, 0.0f);
    // Output muted: silence even with sources playing.
    Input()->SetMuted(false);
    Generator()->SetMuted(false);
    Pass();
    for (float v : out) ASSERT_EQ(v, 0.0f);
    const TDisplayBlock d = mixer->AcquireDisplayBlock();
    for (int k = 0; k < N; ++k) ASSERT_EQ(d.L[k], 0.0);
    // Output unmuted: input and tone summed.
    Output()->SetMuted(false);
    Generator()->SetMuted(true);
    Pass();
    for (float v : out) ASSERT_EQ(v, 0.25f);
    Input()->TakeLevels();
    EXPECT_EQ(Input()->PeakLevelL, -120);
}

TEST_F(OfflineMixer, FourInputChannelsFeedTheActivePair) {
    SetUpStream(4, 2);
    Input()->SetMuted(false);
    for (int k = 0; k < N; ++k)
        for (int c = 0; c < 4; ++c) in[static_cast<std::size_t>(4 * k + c)] = static_cast<float>(c + 1) / 10.0f;
    Pass();  // pair 0 from the start: zeros
    EXPECT_EQ(Input()->BufferL[5], 0.0);
    stream.PA_ActiveStereoInput = 2;
    Pass();
    EXPECT_FLOAT_EQ(Input()->BufferL[5], 0.3f);
    EXPECT_FLOAT_EQ(Input()->BufferR[5], 0.4f);
    EXPECT_FLOAT_EQ(out[11], 0.4f);
    // After a switch to 0 the last block picked stays.
    stream.PA_ActiveStereoInput = 0;
    std::fill(in.begin(), in.end(), 0.9f);
    Pass();
    EXPECT_FLOAT_EQ(Input()->BufferL[5], 0.3f);
    stream.PA_ActiveStereoInput = 9;  // past the last pair: likewise
    Pass();
    EXPECT_FLOAT_EQ(Input()->BufferL[5], 0.3f);
}

TEST_F(OfflineMixer, MonoInputFeedsBothChannels) {
    SetUpStream(1, 2);
    Input()->SetMuted(false);
    for (int k = 0; k < N; ++k) in[static_cast<std::size_t>(k)] = 0.5f;
    in.resize(N);  // exactly one channel: a read past it would be caught by the sanitizer build
    Pass();
    for (float v : out) ASSERT_EQ(v, 0.5f);
}

TEST_F(OfflineMixer, SixOutputChannelsCarryTheMixOnTheActivePairOnly) {
    struct Case {
        int pair;
        int loud;  // first channel that carries the mix, -1 none
    };
    for (const Case c : {Case{3, 4}, Case{1, 0}, Case{0, -1}, Case{4, -1}}) {
        SetUpStream(2, 6);
        stream.PA_ActiveStereoOutput = static_cast<std::uint8_t>(c.pair);
        std::fill(in.begin(), in.end(), 0.5f);
        Input()->SetMuted(false);
        Pass();
        for (int k = 0; k < N; ++k)
            for (int ch = 0; ch < 6; ++ch) {
                const float expected = (ch == c.loud || ch == c.loud + 1) && c.loud >= 0 ? 0.5f : 0.0f;
                ASSERT_EQ(out[static_cast<std::size_t>(6 * k + ch)], expected) << "pair " << c.pair << " ch " << ch;
            }
    }
}

TEST_F(OfflineMixer, OddOutputChannelCountLeavesTheUnpairedChannelSilent) {
    SetUpStream(2, 3);
    stream.PA_ActiveStereoOutput = 1;
    std::fill(in.begin(), in.end(), 0.5f);
    Input()->SetMuted(false);
    Pass();
    for (int k = 0; k < N; ++k) {
        ASSERT_EQ(out[static_cast<std::size_t>(3 * k)], 0.5f);
        ASSERT_EQ(out[static_cast<std::size_t>(3 * k + 2)], 0.0f);
    }
}

TEST_F(OfflineMixer, WithoutAStreamObjectThePassWritesNoOutput) {
    mixer = std::make_unique<TDSPAudioMixer>(nullptr);
    mixer->AfterConstruction();
    Input()->SetMuted(false);
    std::fill(in.begin(), in.end(), 0.5f);
    Pass();
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(mixer->AcquireDisplayBlock().L[0], 0.5);
    mixer->ProcessAudio(nullptr, out.data());  // a missing block ends the pass early
}

TEST_F(OfflineMixer, PassAllocatesNothingAndTakesNoLock) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    SetUpStream(4, 6);
    for (auto& o : mixer->AudioObjects.Items) o->SetMuted(false);
    mixer->MeterTap.Loudness.Enabled = true;  // the hand-over to the loudness worker too
    // And to the analyser, from every source (the player's blocks: the file player's own test).
    for (int s = 0; s < kAnalysisSources; ++s) mixer->AnalysisTap(static_cast<TAnalysisSource>(s)).Enabled = true;
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int i = 0; i < 50; ++i) Pass();
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
    EXPECT_EQ(mixer->AnalysisTap(TAnalysisSource::Output).HandedBlocks(), 50u);
    EXPECT_EQ(mixer->AnalysisTap(TAnalysisSource::Input).HandedBlocks(), 50u);
}

TEST_F(OfflineMixer, DisplayBlocksAreAlwaysCompleteWhileThePassRuns) {
    Input()->SetMuted(false);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> block(2 * N);
        std::vector<float> sink(2 * N);
        for (int pass = 1; !stop; ++pass) {
            std::fill(block.begin(), block.end(), static_cast<float>(pass % 1000) / 1000.0f);
            mixer->ProcessAudio(block.data(), sink.data());
        }
    });
    int changes = 0;
    double last = -1;
    for (int i = 0; i < 20000; ++i) {
        const TDisplayBlock d = mixer->AcquireDisplayBlock();
        const double first = d.L[0];
        for (int k = 0; k < N; ++k) {
            ASSERT_EQ(d.L[k], first);
            ASSERT_EQ(d.R[k], first);
        }
        if (first != last) ++changes;
        last = first;
    }
    stop = true;
    audio.join();
    EXPECT_GT(changes, 1);
}

TEST(AudioObjectLevels, BlocksGiveTheirLevelsInTenthsOfADecibel) {
    struct Case {
        const char* name;
        double (*signal)(int);
        int peak, rms;
    };
    const Case cases[] = {
        {"silence", [](int) { return 0.0; }, -963, -963},
        {"full-scale sine", [](int k) { return std::sin(2 * std::numbers::pi * 8 * k / N); }, 0, 0},
        {"constant half", [](int) { return 0.5; }, -60, -30},
        {"one LSB", [](int k) { return k == 0 ? 1.0 / 32767 : 0.0; }, -903, -963},
        {"NaN", [](int) { return std::numeric_limits<double>::quiet_NaN(); }, -963, -963},
    };
    TDSPAudioStereoInput object(nullptr);
    for (const Case& c : cases) {
        std::vector<double> x(N);
        for (int k = 0; k < N; ++k) x[static_cast<std::size_t>(k)] = c.signal(k);
        object.ComputeLevels(x.data(), x.data());
        EXPECT_TRUE(object.TakeLevels());
        EXPECT_NEAR(object.PeakLevelL, c.peak, 1) << c.name;
        EXPECT_NEAR(object.RMSLevelL, c.rms, 1) << c.name;
    }
    std::vector<double> inf(N, std::numeric_limits<double>::infinity());
    object.ComputeLevels(inf.data(), inf.data());  // finite, defined levels
    object.TakeLevels();
    EXPECT_GT(object.PeakLevelL, 0);
}

TEST(AudioObjectLevels, ConvertToInt16RoundsAndLimitsToPlusMinus32767) {
    const std::pair<double, std::int16_t> cases[] = {
        {1.0, 32767},  {-1.0, -32767}, {-2.0, -32767},  {0.00001, 0},
        {0.5 / 32767, 0} /* tie to even */, {1.5 / 32767, 2},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 32767},
        {-std::numeric_limits<double>::infinity(), -32767},
    };
    for (const auto& [x, expected] : cases) {
        std::vector<double> l(N, x), r(N, -x);
        std::vector<std::int16_t> dest(2 * N);
        ConvertToInt16(l.data(), r.data(), dest.data());
        EXPECT_EQ(dest[0], expected) << x;
        if (!std::isnan(x)) {
            EXPECT_EQ(dest[1], static_cast<std::int16_t>(-expected)) << x;
        }
    }
}

TEST(AudioObjectLevels, ConvertToFloat32GivesTheDeviceTheMixUpToFullScaleAndNothingElse) {
    const std::pair<double, float> cases[] = {
        {0.25, 0.25f}, {1e-6, 1e-6f}, {-1.0, -1.0f}, {1.5, 1.0f}, {-1e30, -1.0f},
        {std::numeric_limits<double>::infinity(), 1.0f}, {std::numeric_limits<double>::quiet_NaN(), 0.0f},
    };
    for (const auto& [x, expected] : cases) {
        std::vector<double> l(N, x), r(N, -x);
        std::vector<float> dest(2 * N);
        ConvertToFloat32(l.data(), r.data(), dest.data());
        EXPECT_EQ(dest[0], expected) << x;
        EXPECT_EQ(dest[2 * N - 1], -expected) << x;
    }
}

TEST(AudioObjectLevels, Int16BlockLevels) {
    std::vector<std::int16_t> block(2 * N);
    for (int k = 0; k < N; ++k) {
        block[static_cast<std::size_t>(2 * k)] = -32768;
        block[static_cast<std::size_t>(2 * k + 1)] = 16384;
    }
    TDSPAudioStereoInput object(nullptr);
    object.ComputeLevelsInt16(block.data());
    object.TakeLevels();
    EXPECT_EQ(object.PeakLevelL, 0);  // limited to 32767
    EXPECT_EQ(object.PeakLevelR, -60);
    EXPECT_EQ(object.RMSLevelR, -30);
}

// A read gives the largest peak and the largest block energy of every block since the
// previous read; with no block since, the levels stay as they were.
TEST(AudioObjectLevels, ReadTakesTheLargestOfEveryBlockSinceTheLastRead) {
    TDSPAudioStereoInput object(nullptr);
    std::vector<double> quiet(N, 0.01), loud(N, 0.0), silence(N, 0.0);
    loud[100] = 1.0;                                // one full-scale sample: peak 0, little energy
    std::vector<double> steady(N, 0.25);            // most energy, lower peak
    object.ComputeLevels(quiet.data(), silence.data());
    object.ComputeLevels(loud.data(), silence.data());
    object.ComputeLevels(steady.data(), silence.data());
    object.ComputeLevels(quiet.data(), silence.data());
    ASSERT_TRUE(object.TakeLevels());
    EXPECT_EQ(object.PeakLevelL, 0);
    EXPECT_EQ(object.RMSLevelL, -90);  // 0.25 constant: -120 + 30
    EXPECT_EQ(object.PeakLevelR, -963);
    EXPECT_FALSE(object.TakeLevels());  // nothing since: unchanged
    EXPECT_EQ(object.PeakLevelL, 0);
    object.ComputeLevels(quiet.data(), quiet.data());
    ASSERT_TRUE(object.TakeLevels());
    EXPECT_EQ(object.PeakLevelL, -400);  // the spike belonged to the previous read
    object.ComputeLevels(loud.data(), loud.data());
    object.ResetLevels();  // muting: what came before is forgotten
    EXPECT_FALSE(object.TakeLevels());
    EXPECT_EQ(object.PeakLevelL, -963);
}

// Reads racing with the pass never lose a block's peak nor count it twice: the pass keeps
// adding silent blocks while the reader reads, and each spike shows in exactly one read.
TEST(AudioObjectLevels, ConcurrentReadsSeeEverySpikeOnce) {
    TDSPAudioStereoInput object(nullptr);
    std::vector<double> spike(N, 0.0), silence(N, 0.0);
    spike[7] = 1.0;
    constexpr int kSpikes = 2000;
    std::atomic<int> reads{0};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int s = 0; s < kSpikes; ++s) {
            object.ComputeLevels(spike.data(), silence.data());
            // Silent blocks until the reader has read twice since: no two spikes share a read.
            const int after = reads.load() + 2;
            while (reads.load() < after) object.ComputeLevels(silence.data(), silence.data());
        }
        done = true;
    });
    int shown = 0;
    while (!done) {
        if (object.TakeLevels() && object.PeakLevelL == 0) ++shown;
        object.PeakLevelL = -963;  // a read with news of the right channel only keeps the left's level
        ++reads;
    }
    audio.join();
    if (object.TakeLevels() && object.PeakLevelL == 0) ++shown;
    EXPECT_EQ(shown, kSpikes);
}

// The generator's tone against the sine of the exact phase 2 pi f n / rate (reduced in
// integers, in extended precision): within one unit in the last place of the float, and
// equal to the extended-precision sine of the unreduced angle wherever that is not itself
// off by its rounding near a zero.
TEST(WaveformGenerator, ToneWithinOneFloatUlpOfTheExactSine) {
    struct Case {
        std::uint32_t frequency, rate;
        std::uint16_t volume;
        std::uint64_t startCount;
    };
    const Case cases[] = {
        {997, 44100, 16, 0},           {1000, 48000, 128, 0},          {20, 44100, 45, 123456789},
        {20000, 48000, 128, 987654321}, {12345, 44100, 128, 1ull << 40}, {441, 44100, 128, 0},
        {19999, 44100, 16, 5},         {3, 48000, 128, 77777},
    };
    for (const Case& c : cases) {
        TAudioWaveformGenerator g(nullptr);
        g.SetMuted(false);
        g.SetFrequency(c.frequency);
        g.GeneratorVolume = c.volume;
        g.SampleCounter = c.startCount;
        std::vector<double> mixL(N), mixR(N);
        int differFromOld = 0;
        for (int b = 0; b < 40; ++b) {
            const std::uint64_t first = g.SampleCounter;
            g.ProcessTone(mixL.data(), mixR.data(), c.rate);
            for (int k = 0; k < N; ++k) {
                const std::uint64_t n = first + static_cast<std::uint64_t>(k);
                const std::uint64_t m = (n % c.rate) * c.frequency % c.rate;
                const long double level = c.volume / 128.0L;
                // At the zeros the extended-precision angle is itself off by its rounding.
                const float exact = 2 * m % c.rate == 0 ? 0.0f
                                                        : static_cast<float>(std::sin(2.0L * std::numbers::pi_v<long double> * m / c.rate) * level);
                const float got = static_cast<float>(g.ToneBuffer[k]);
                ASSERT_EQ(g.ToneBuffer[k], static_cast<double>(got));
                ASSERT_LE(std::fabs(got - exact), std::fabs(std::nextafter(exact, 2.0f) - exact))
                    << c.frequency << " Hz at " << c.rate << ", sample " << n;
                // The former way: the extended-precision sine of the running count's angle.
                const long double x = static_cast<long double>(n % c.rate) *
                                      (2.0L * std::numbers::pi_v<long double> * c.frequency) / c.rate;
                const float old = static_cast<float>(std::sin(x) * level);
                if (exact == 0.0f) {
                    EXPECT_LT(std::fabs(old), 1e-12f);  // the old angle's own rounding
                } else {
                    ASSERT_LE(std::fabs(got - old), std::fabs(std::nextafter(old, 2.0f) - old)) << n;
                    differFromOld += got != old;
                }
            }
        }
        EXPECT_LT(differFromOld, 40 * N / 100) << c.frequency;  // rare: only at float rounding ties
    }
}

}  // namespace
