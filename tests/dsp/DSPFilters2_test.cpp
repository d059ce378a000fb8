/*
 * Checks the DSPFilters2 biquads in two ways: MagnitudeAt gives the analytic response, and
 * MeasuredGain or ProcessArray push real samples through the same coefficients. Each filter is
 * built with Configured, or for TBiquadFilter1 by handing it its own State before any Design call.
 * Gains, floors and limits are then compared with fixed numbers.
 */
#include "dsp/DSPFilters2.h"

#include "DSPTestSignals.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Scans 100 to 2000 Hz in 0.5 Hz steps and returns the frequency with the largest MagnitudeAt. The
// strict comparison keeps the lowest of equal peaks, and 0 comes back if every gain is zero.
double PeakFrequency(const TBiquadFilter1Base& f) {
    double best = 0, bestGain = 0;
    for (double hz = 100; hz < 2000; hz += 0.5) {
        const double g = f.MagnitudeAt(hz);
        if (g > bestGain) bestGain = g, best = hz;
    }
    return best;
}

}  // namespace

TEST(BiquadFilter1, PeakingSectionReachesGainTimesLevel) {
    // A bilinear peaking section has exactly the gain G at its centre.
    const double f0 = BinFrequency(3000);
    auto eq2 = Configured<TBiquadFilter14PoleEQ2>(f0, 0.1);
    // The analytic value must match to 1e-4, while the measured tone gets 5e-3 to allow for the
    // estimate over a 16-block window.
    EXPECT_NEAR(eq2->MagnitudeAt(f0), 9 * 0.5, 1e-4);
    EXPECT_NEAR(MeasuredGain(*eq2, f0), 4.5, 5e-3);
    EXPECT_NEAR(eq2->MagnitudeAt(5), 0.5, 1e-3);
    // Resonance 0.9 must give the same B0 and A2 as resonance 0.1, so this section's coefficients
    // ignore the resonance setting.
    auto other = Configured<TBiquadFilter14PoleEQ2>(f0, 0.9);
    EXPECT_EQ(other->Coefs.B0, eq2->Coefs.B0);
    EXPECT_EQ(other->Coefs.A2, eq2->Coefs.A2);
}

TEST(BiquadFilter1, AnalogueDesigns) {
    TBiquadFilter1 f;
    // TBiquadFilter1 is used bare, so it needs a state record before any Design call can use the
    // rate.
    f.UpdateDSPXState(f.State());
    f.DesignLowPass1(1000);
    // A first-order corner is 3 dB down, sqrt(0.5) ≈ 0.7071, while near DC (0.01 Hz) the gain is
    // unity.
    EXPECT_NEAR(f.MagnitudeAt(1000), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(f.MagnitudeAt(0.01), 1.0, 1e-6);
    f.DesignHighPass1(1000);
    EXPECT_NEAR(f.MagnitudeAt(1000), std::sqrt(0.5), 1e-6);
    f.DesignAllpass2(1000, 0.3);
    EXPECT_NEAR(f.MagnitudeAt(4321), 1.0, 1e-9);
    // The notch prototype is not scaled by the frequency: its null sits at a quarter of the rate.
    f.DesignNotch(2000);
    EXPECT_LT(f.MagnitudeAt(TestRate / 4), 1e-9);
    f.DesignHighShelf(2000, 0.7071, 4.0, TestRate);
    // 22049 Hz is one hertz below Nyquist at 44100, where the high shelf reaches its full gain of
    // 4.
    EXPECT_NEAR(f.MagnitudeAt(22049), 4.0, 1e-2);
    EXPECT_NEAR(f.MagnitudeAt(1), 1.0, 1e-3);
    f.DesignLowShelf(2000, 0.7071, 4.0, TestRate);
    EXPECT_NEAR(f.MagnitudeAt(1), 4.0, 1e-2);
    EXPECT_NEAR(f.MagnitudeAt(22049), 1.0, 1e-3);

    // The integrator settles at the +-900000 limit.
    f.Reset();
    f.DesignIntegrator();
    std::vector<double> x(2048, 1000.0);
    for (int b = 0; b < 4; ++b) f.ProcessArray(x.data() + 512 * b);
    // Each input is 1000, so after 101 samples the sum is 101000. The sum would reach 900000 at
    // sample 899 and holds there to the end of the 2048 samples.
    EXPECT_EQ(x[100], 101000.0);
    EXPECT_EQ(x.back(), 900000.0);
}

TEST(BiquadFilter1, DeadBandAndFloors) {
    auto eq = Configured<TBiquadFilter14PoleEQ1>(3000, 0.5);
    std::vector<double> x(512, 0.0);
    // A lone 1e-5 impulse falls inside the section's dead band, so every output is exactly zero
    // and Y1 keeps nothing.
    x[0] = 1e-5;
    eq->ProcessArray(x.data());
    for (double v : x) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(eq->History.Y1, 0.0);

    auto lp = Configured<TBiquadFilter14PoleLP>(0.001, 0.5);
    // A request of 0.001 Hz is raised to a 33 Hz floor.
    EXPECT_EQ(lp->Cutoff(), 33.0);
}

TEST(BiquadFilter1, VocalFormantLine) {
    struct {
        double frequency, peak;
    } cases[] = {{0.001, 270}, {300, 400}, {600, 800}};
    // Frequencies 0.001, 300 and 600 move the formant peak to about 270, 400 and 800 Hz, each
    // checked within 5 per cent of the expected peak.
    for (auto c : cases) {
        auto v = Configured<TBiquadFilter1Vocal1>(c.frequency, 0.0);
        EXPECT_NEAR(PeakFrequency(*v), c.peak, 0.05 * c.peak) << c.frequency;
    }
    // At the same setting of 600, Vocal2 peaks near 650 Hz instead of Vocal1's 800.
    auto v2 = Configured<TBiquadFilter1Vocal2>(600, 0.0);
    EXPECT_NEAR(PeakFrequency(*v2), 650, 0.05 * 650);
}
