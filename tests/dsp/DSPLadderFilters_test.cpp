#include "dsp/DSPLadderFilters.h"

#include "DSPTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(LadderFilters, ResonanceAndScaling) {
    auto plain = Configured<T24DBResonantFilterLP>(2000, 0.001, 0.5);
    auto ringing = Configured<T24DBResonantFilterLP>(2000, 0.999, 0.5);
    const auto a = Impulse(*plain, 4), b = Impulse(*ringing, 4);
    EXPECT_GT(Energy(b, 500), 1000 * Energy(a, 500));
    for (double v : b) ASSERT_TRUE(std::isfinite(v));
    // 24 dB per octave: two octaves above the corner the gain is far below one octave's.
    const double g1 = MeasuredGain(*plain, BinFrequency(4000)), g2 = MeasuredGain(*plain, BinFrequency(16000));
    EXPECT_LT(g2, g1 / 50);

    // The clipper works on the input scaled by 0.01 (LP2) against 0.001 (HP2, BP2):
    // the cubic term, and so the compression at a given level, is 100 times larger.
    auto compression = [](auto make) {
        auto small = make(), large = make();
        const double f = BinFrequency(200);
        const double gs = MeasuredGain(*small, f);
        // The same filter driven at 40 times the level.
        const double w = 2 * std::numbers::pi * f / TestRate;
        std::vector<double> out;
        double block[512];
        long n = 0;
        for (int blk = 0; blk < 116; ++blk) {
            for (int i = 0; i < 512; ++i, ++n) block[i] = 10.0 * std::sin(w * n);
            large->ProcessArray(block);
            if (blk >= 100) out.insert(out.end(), block, block + 512);
        }
        const double gl = ToneAmplitude(out, f, TestRate) / 10.0;
        return 1.0 - gl / gs;
    };
    const double lp2 = compression([] { return Configured<T24DBResonantFilterLP2>(2000, 0.001, 0.5); });
    const double hp2 = compression([] { return Configured<T24DBResonantFilterBP2>(2000, 0.001, 0.5); });
    EXPECT_GT(lp2, 1e-4);
    EXPECT_GT(lp2, 20 * std::fabs(hp2));
}

TEST(LadderFilters, MoogRangeAndDenormalRecovery) {
    auto top = Configured<TMoogFilter>(16384, 0.5, 0.5);
    auto above = Configured<TMoogFilter>(20000, 0.5, 0.5);
    EXPECT_EQ(top->Cutoff(), 11025.0);
    EXPECT_EQ(Impulse(*top, 2), Impulse(*above, 2));
    auto bottom = Configured<TMoogFilter>(0.001, 0.5, 0.5);
    EXPECT_EQ(bottom->Cutoff(), 10.0);

    auto moog = Configured<TMoogFilter>(3000, 0.5, 0.5);
    std::vector<double> x(512, 0.25);
    moog->ProcessArray(x.data());
    EXPECT_NE(moog->History.S[0], 0.0);
    // A block that meets denormal operands leaves the filter cleared.
    std::vector<double> tiny(512, 1e-310);
    moog->ProcessArray(tiny.data());
    EXPECT_EQ(moog->History.S[0], 0.0);
    EXPECT_EQ(moog->History.Feedback, 0.0);
    EXPECT_EQ(moog->History.PrevInput, 0.0);
    // Ordinary signal after that: processing resumes.
    x.assign(512, 0.25);
    moog->ProcessArray(x.data());
    EXPECT_NE(moog->History.S[0], 0.0);
}

TEST(LadderFilters, The303AndItsLowVariant) {
    auto lp3 = Configured<TLowLP3>(8000, 0.5, 0.5);
    EXPECT_NEAR(lp3->CoefA(), (8000.0 / 7 + 900) / 16384 * 8820, 1e-9);
    auto f = Configured<T303Filter>(3000, 0.999, 0.999);
    auto noise = Noise(8 * 512);
    for (double& v : noise) v *= 100;
    noise[100] = 1e300;
    for (int b = 0; b < 8; ++b) f->ProcessArray(noise.data() + 512 * b);
    for (double v : noise) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.0);
    }
}
