/*
 * Checks the mixer's filter stage on its own and inside the mixer. On its own, blocks of
 * kBlockFrames samples per channel go through TAudioFilterST::FilterMix, which filters the left
 * and right buffers in place, at the default rate or at one passed in; StageGain and Crossing
 * measure one stage's response by running a settled sine and bisecting on frequency. The fixture
 * builds a full TDSPAudioMixer over a two-in, two-out stream, finds its generator, filter and
 * input objects, and runs a 50 Hz sine on the input through ProcessAudio to compare the
 * interleaved output with and without filtering.
 */
#include "engine/DSPaudioFilter.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/DSPaudiomixerclass.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int N = kBlockFrames;

// The same seed gives the same block of uniform noise in [-0.5, 0.5), so every run sees the same
// input.
std::vector<double> Noise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(N);
    for (auto& v : x) v = d(rng);
    return x;
}

TEST(FilterStage, AllStagesOffPassTheMixBitExactly) {
    TAudioFilterST filter(nullptr);
    // Ten blocks in a row, so any state carried from block to block must also leave the signal
    // untouched.
    for (unsigned b = 0; b < 10; ++b) {
        auto l = Noise(b), r = Noise(b + 100);
        const auto l0 = l, r0 = r;
        filter.FilterMix(l.data(), r.data());
        ASSERT_EQ(l, l0);
        ASSERT_EQ(r, r0);
    }
}

TEST(FilterStage, EqualiserAtZeroDecibelsPassesTheSignalAndItsDefaultsChangeIt) {
    TAudioFilterST flat(nullptr), shaped(nullptr);
    // All three bands at 0 dB must leave each sample within 1e-12 of its input, while the second
    // filter, left at its default bands, must move some sample by more than 1e-3.
    flat.SetEQEnabled(true);
    flat.SetEQHigh(0);
    flat.SetEQMid(0);
    flat.SetEQLow(0);
    shaped.SetEQEnabled(true);
    double maxFlat = 0, maxShaped = 0;
    for (unsigned b = 0; b < 20; ++b) {
        auto l = Noise(b), r = Noise(b + 50);
        auto l2 = l, r2 = r;
        const auto l0 = l;
        flat.FilterMix(l.data(), r.data());
        shaped.FilterMix(l2.data(), r2.data());
        for (int k = 0; k < N; ++k) {
            maxFlat = std::max(maxFlat, std::fabs(l[k] - l0[k]));
            maxShaped = std::max(maxShaped, std::fabs(l2[k] - l0[k]));
        }
    }
    EXPECT_LT(maxFlat, 1e-12);
    EXPECT_GT(maxShaped, 1e-3);
}

TEST(FilterStage, LowCutRemovesALowToneAndKeepsAHighOne) {
    TAudioFilterST filter(nullptr);
    filter.SetLowCutEnabled(true);
    // Runs 80 blocks of a unit sine at 44100 Hz and measures only the last 40, after the filter
    // has settled.
    auto run = [&](double f) {
        std::vector<double> all;
        for (int b = 0; b < 80; ++b) {
            std::vector<double> l(N), r(N);
            for (int k = 0; k < N; ++k) l[k] = r[k] = std::sin(2 * std::numbers::pi * f * (b * N + k) / 44100.0);
            filter.FilterMix(l.data(), r.data());
            if (b >= 40) all.insert(all.end(), l.begin(), l.end());
        }
        return ToneAmplitude(all, f, 44100);
    };
    // 20 Hz must come out at less than half its amplitude, while 5 kHz stays within 5% of it.
    EXPECT_LT(run(20), 0.5);
    EXPECT_NEAR(run(5000), 1.0, 0.05);
}

// The gain in dB of one stage of a fresh filter object at `rate` for a tone of `hz`.
double StageGain(int stage, std::uint32_t rate, double hz) {
    TAudioFilterST filter(nullptr);
    if (stage == 0) filter.SetLowCutEnabled(true);
    if (stage == 1) filter.SetLowBoostEnabled(true);
    if (stage == 2) filter.SetEQEnabled(true);
    std::vector<double> all;
    // A first second is discarded while the stage settles and the next second is measured.
    const int blocks = static_cast<int>(rate / N);  // a second: settled, and whole periods of low tones
    for (int b = 0; b < 2 * blocks; ++b) {
        std::vector<double> l(N), r(N);
        for (int k = 0; k < N; ++k) l[k] = r[k] = 0.25 * std::sin(2 * std::numbers::pi * hz * (b * N + k) / rate);
        filter.FilterMix(l.data(), r.data(), rate);
        if (b >= blocks) all.insert(all.end(), l.begin(), l.end());
    }
    // Amplitude against the 0.25 input in dB: an amplitude of 0.125, for example, gives about
    // -6.02 dB.
    return 20 * std::log10(ToneAmplitude(all, hz, rate) / 0.25);
}

// Where between lo and hi the stage's gain crosses `level` dB (the response is monotonic there).
double Crossing(int stage, std::uint32_t rate, double level, double lo, double hi) {
    // Which end a midpoint replaces depends on whether the gain rises or falls from lo to hi.
    const bool rising = StageGain(stage, rate, hi) > StageGain(stage, rate, lo);
    for (int i = 0; i < 24; ++i) {
        // The geometric midpoint halves the interval in octaves; on a rising response a gain below
        // the level puts the crossing above mid, so lo moves up, otherwise hi moves down.
        const double mid = std::sqrt(lo * hi);
        ((StageGain(stage, rate, mid) < level) == rising ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}

TEST(FilterStage, CornersAreWhereTheyAreWhateverTheStreamsRate) {
    struct Case {
        const char* what;
        int stage;
        double level, lo, hi;
    };
    // The levels are -3 dB for the low cut, 2.35 dB for the low boost and 0 dB at each of the two
    // points where the default equaliser crosses unity.
    for (const Case& c : {Case{"low cut -3 dB", 0, -3.0, 60, 1000}, Case{"low boost half way", 1, 2.35, 100, 5000},
                          Case{"equaliser, low crossing", 2, 0.0, 45, 150},
                          Case{"equaliser, high crossing", 2, 0.0, 230, 760}}) {
        const double at44 = Crossing(c.stage, 44100, c.level, c.lo, c.hi);
        const double at48 = Crossing(c.stage, 48000, c.level, c.lo, c.hi);
        // The two rates must put each corner within 1% of the same frequency, so the corner does
        // not move with the stream's rate.
        EXPECT_NEAR(at48 / at44, 1.0, 0.01) << c.what << ": " << at44 << " Hz at 44100, " << at48 << " Hz at 48000";
    }
}

TEST(FilterStage, ARateChangeTakesTheOtherSetWithNothingRingingOn) {
    TAudioFilterST filter(nullptr);
    filter.SetLowBoostEnabled(true);
    std::vector<double> l(N, 0.5), r(N, 0.5);
    filter.FilterMix(l.data(), r.data(), 44100);
    // Constant input at 44100 and then at 48000 leaves history in the filter's state at both
    // rates.
    filter.FilterMix(l.data(), r.data(), 48000);
    // Silence in after the change: silence out, nothing of the other set's history.
    std::vector<double> zl(N, 0.0), zr(N, 0.0);
    // Back at 44100 and given silence, every output sample must be exactly 0, so nothing left from
    // earlier blocks rings on.
    filter.FilterMix(zl.data(), zr.data(), 44100);
    for (int k = 0; k < N; ++k) ASSERT_EQ(zl[k], 0.0) << k;
}

class FilterInMixer : public ::testing::Test {
protected:
    // Called again inside tests for a fresh mixer: the old one is replaced and the three object
    // pointers are looked up anew.
    void SetUp() override {
        stream.PA_NumInputChannels = 2;
        stream.PA_NumOutputChannels = 2;
        mixer = std::make_unique<TDSPAudioMixer>(&stream);
        mixer->AfterConstruction();
        for (auto& o : mixer->AudioObjects.Items) {
            if (o->ObjectType == otWaveformGenerator) generator = o.get();
            if (o->ObjectType == otFilter) filter = o.get();
            if (o->ObjectType == otStereoInput) input = o.get();
        }
    }
    // The same 0.3 sine at 50 Hz goes on both interleaved input channels, and every block's 2·N
    // output floats are appended.
    std::vector<float> Run(int blocks) {
        std::vector<float> in(2 * N), out(2 * N), all;
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < N; ++k)
                in[2 * k] = in[2 * k + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 50 * (b * N + k) / 44100.0));
            mixer->ProcessAudio(in.data(), out.data());
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
    TStreamFormat stream;
    std::unique_ptr<TDSPAudioMixer> mixer;
    TCustomAudioObject *generator = nullptr, *filter = nullptr, *input = nullptr;
};

TEST_F(FilterInMixer, TheGeneratorsToneIsNeverFiltered) {
    generator->SetMuted(false);
    const auto plain = Run(20);
    // The reference runs with all filtering off; a fresh mixer with all three stages on must then
    // give identical output.
    SetUp();
    generator->SetMuted(false);
    mixer->SetEnableLowCut(true);
    mixer->SetEnableLowBoost(true);
    mixer->SetEnableThreeBandEQ(true);
    EXPECT_EQ(Run(20), plain);
}

TEST_F(FilterInMixer, TheInputIsFilteredUnlessTheFilterIsMuted) {
    input->SetMuted(false);
    const auto plain = Run(10);
    SetUp();
    input->SetMuted(false);
    mixer->SetEnableThreeBandEQ(true);
    // -15 dB on the low band changes the 50 Hz input, and muting the filter object must then give
    // back the unfiltered output bit for bit.
    mixer->SetThreeBandEQLowValue(-15);
    EXPECT_NE(Run(10), plain);
    SetUp();
    input->SetMuted(false);
    mixer->SetEnableThreeBandEQ(true);
    mixer->SetThreeBandEQLowValue(-15);
    filter->SetMuted(true);
    EXPECT_EQ(Run(10), plain);
}

TEST_F(FilterInMixer, AllStagesOnAllocateNothingAndTakeNoLock) {
    // The guard is not active in a sanitizer build, so nothing would be counted there.
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    input->SetMuted(false);
    mixer->SetEnableLowCut(true);
    mixer->SetEnableLowBoost(true);
    mixer->SetEnableThreeBandEQ(true);
    std::vector<float> in(2 * N, 0.1f), out(2 * N);
    // Counters are zeroed so only what happens inside the guarded passes is counted.
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int i = 0; i < 20; ++i) mixer->ProcessAudio(in.data(), out.data());
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
}

}  // namespace
