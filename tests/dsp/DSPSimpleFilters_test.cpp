/*
 * Checks the edges of the simple filters. The dummy passes everything and stores any frequency,
 * and the DC blocker's step decays geometrically. At frequency 8192 the all-pass is a one-sample
 * delay, the phaser's output stays bounded, and the two-pole low pass has a frequency floor. The
 * pinking filter must match its three-pole recursion across a block boundary.
 */
#include "dsp/DSPSimpleFilters.h"

#include "DSPTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SimpleFilters, EdgeCases) {
    const auto noise = Noise(512);
    auto dummy = Configured<TDummyFilter>(123, 0.7, 0.2);
    dummy->SetFrequency(-5);
    auto x = noise;
    dummy->ProcessArray(x.data());
    EXPECT_EQ(x, noise);
    EXPECT_EQ(dummy->Frequency, -5.0);
    EXPECT_EQ(dummy->ProcessSampleValue(0.125), 0.125);

    // DC blocker: a unit step decays by 0.8 + 0.2 fc per sample.
    auto dc = Configured<TPoleDCBlockFilter>(8000, 0.5, 0.5);
    // A unit step through the DC blocker.
    std::vector<double> step(512, 1.0);
    dc->ProcessArray(step.data());
    // p = 0.8 + 0.2 × 8000/16384 ≈ 0.8977, so the output starts at 1 and then falls as p^n.
    const double p = 0.8 + 0.2 * 8000 / 16384;
    for (int n = 0; n < 100; ++n) ASSERT_NEAR(step[n], std::pow(p, n), 1e-12);

    auto delay = Configured<TPoleAllpassFilter>(8192, 0.5, 0.5);
    x = noise;
    delay->ProcessArray(x.data());
    EXPECT_EQ(x[0], 0.0);
    // At 8192 the output is the input one sample later, with zero from cleared history as the
    // first value.
    for (int n = 1; n < 512; ++n) ASSERT_EQ(x[n], noise[n - 1]);

    auto phaser = Configured<TCFilterXPhaser>(3000, 0.9, 0.2);
    auto loud = Noise(8 * 512);
    for (int b = 0; b < 8; ++b) phaser->ProcessArray(loud.data() + 512 * b);
    // Eight blocks of noise must stay within 4 × 0.2 + 0.25 = 1.05, where 0.2 is the bandwidth
    // given.
    for (double v : loud) ASSERT_LE(std::fabs(v), 4 * 0.2 + 0.25);

    auto a = Configured<TSimpleLP2Pole>(5, 0.3, 0.5), b = Configured<TSimpleLP2Pole>(10, 0.3, 0.5);
    // Frequencies 5 and 10 give identical output, so both land on the same lower limit.
    EXPECT_EQ(Impulse(*a, 2), Impulse(*b, 2));
}

TEST(SimpleFilters, PinkingFilterIsTheThreePoleRecursion) {
    auto pink = Configured<TPinkNoiseFilter>(5512.5, 0.5, 0.5);
    // 5512.5 Hz, a quarter of 22050, gives a Cutoff of exactly 1.
    EXPECT_NEAR(pink->Cutoff(), 1.0, 1e-7);
    const auto noise = Noise(1024);
    auto x = noise;
    pink->ProcessArray(x.data());
    pink->ProcessArray(x.data() + 512);
    // The reference is three leaky integrators of the white input plus a direct term. Matching all
    // 1024 samples shows the history carrying across the two calls.
    double b0 = 0, b1 = 0, b2 = 0;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const double w = noise[i];
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        ASSERT_NEAR(x[i], b0 + b1 + b2 + w * 0.1848, 1e-6) << i;
    }
}
