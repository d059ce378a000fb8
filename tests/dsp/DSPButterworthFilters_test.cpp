/*
 * Checks the Butterworth filter families against second-order analogue prototypes mapped through
 * the bilinear transform, and probes the band filters and extreme corners. The helpers compute an
 * expected magnitude from the prewarped normalised frequency. Filters come from Configured with
 * frequency, resonance and bandwidth, and are checked through MagnitudeAt and MeasuredGain. The
 * fixed family is compared at damping sqrt(2), the resonant family at a damping derived from its
 * resonance.
 */
#include "dsp/DSPButterworthFilters.h"

#include "DSPTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Bilinear transform of an analogue prototype: the digital response at f is the
// prototype's at the prewarped frequency tan(pi f / rate) / tan(pi corner / rate).
double Warped(double f, double corner) {
    return std::tan(std::numbers::pi * f / TestRate) / std::tan(std::numbers::pi * corner / TestRate);
}

double SecondOrderLowPass(double f, double corner, double damping) {
    const double w = Warped(f, corner);
    // This is |1 / (1 - w² + j d w)|; at the corner w = 1 it is 1/d, so damping sqrt(2) gives
    // sqrt(0.5), the -3 dB point.
    return 1.0 / std::hypot(1.0 - w * w, damping * w);
}

double SecondOrderHighPass(double f, double corner, double damping) {
    const double w = Warped(f, corner);
    // The high-pass shares the denominator with numerator w², so it also equals 1/d at the corner,
    // is 0 at DC and tends to 1 far above.
    return w * w / std::hypot(1.0 - w * w, damping * w);
}

}  // namespace

TEST(ButterworthFilters, SecondFamilyIsMinus3dBAtItsCorner) {
    for (double corner : {BinFrequency(100), BinFrequency(1000), BinFrequency(8000)}) {
        auto lp = Configured<TButterworthFilterLP2>(corner, 0.5, 0.5);
        auto hp = Configured<TButterworthFilterHP2>(corner, 0.5, 0.5);
        EXPECT_NEAR(MeasuredGain(*lp, corner), std::sqrt(0.5), 1e-4) << corner;
        EXPECT_NEAR(MeasuredGain(*hp, corner), std::sqrt(0.5), 1e-4) << corner;
        for (double factor : {0.25, 0.5, 2.0, 4.0}) {
            const double f = BinFrequency(corner * factor);
            if (f > 20000) continue;
            // Probes from a quarter to four times the corner must match the sqrt(2)-damped
            // prototype to an absolute 1e-6.
            EXPECT_NEAR(lp->MagnitudeAt(f), SecondOrderLowPass(f, corner, std::sqrt(2.0)), 1e-6) << f;
            EXPECT_NEAR(hp->MagnitudeAt(f), SecondOrderHighPass(f, corner, std::sqrt(2.0)), 1e-6) << f;
        }
    }
}

TEST(ButterworthFilters, ResonantFamilyFollowsItsPrototype) {
    struct {
        bool lowPass;
        double frequency, resonance, corner;
    } cases[] = {
        {true, 5000, 0.2, 5000},   {false, 300, 0.5, 300}, {false, 10, 0.001, 40},  // lower clamp
        {true, 1000, 0.001, 2560},                                                   // mirrored clamp
        {true, 12000, 0.999, 12000},
    };
    // The "lower clamp" case asks for a 10 Hz high-pass and expects a 40 Hz corner; the "mirrored
    // clamp" case asks for a 1000 Hz low-pass and expects 2560.
    for (auto c : cases) {
        std::unique_ptr<TCustomButterworthFilter> f;
        if (c.lowPass)
            f = Configured<TButterworthFilterLP>(c.frequency, c.resonance, 0.5);
        else
            f = Configured<TButterworthFilterHP>(c.frequency, c.resonance, 0.5);
        // Resonance maps linearly onto 0.001..1.3, with 0.001 taken in single precision, and
        // damping is 1.3 minus that; resonance 0.5 gives res about 0.6505 and damping about
        // 0.6495.
        const double res = 0.001f + (1.3 - 0.001f) * c.resonance;
        const double damping = 1.3 - res;
        // For low-pass filters Cutoff() reports 22050 minus the corner, so the corner is recovered
        // by subtracting it from 22050.
        EXPECT_NEAR(c.lowPass ? 22050 - f->Cutoff() : f->Cutoff(), c.corner, 1e-7 * c.corner);
        for (double factor : {0.3, 1.0, 1.7}) {
            const double probe = BinFrequency(c.corner * factor);
            const double expected = c.lowPass ? SecondOrderLowPass(probe, c.corner, damping)
                                              : SecondOrderHighPass(probe, c.corner, damping);
            // pi is stored in single precision: a relative 1e-7 shift of the corner.
            EXPECT_NEAR(f->MagnitudeAt(probe), expected, 1e-4 * std::max(1.0, expected)) << probe;
            // At resonance 0.9 and above only MagnitudeAt is compared; the measured-gain check is
            // skipped.
            if (c.resonance < 0.9) {
                EXPECT_NEAR(MeasuredGain(*f, probe), expected, 1e-3 * std::max(1.0, expected)) << probe;
            }
        }
    }
    // Default resonance: damping 1.3 - 0.002299.
    auto d = Configured<TButterworthFilterLP>(8000, 0.001, 0.5);
    // The 0.002299 in the comment above is 0.001 + 1.299 × 0.001 from the mapping used in the
    // loop.
    EXPECT_NEAR(1.3 - d->Res(), 1.2977, 1e-4);
    // The per-sample path works on the value itself.
    double x = 1.0;
    d->ProcessSample(x);
    // Output() is still zero after one sample while x itself was rewritten; for a unit input the
    // new x is the A1 coefficient.
    EXPECT_EQ(d->Output(), 0.0);
    EXPECT_NEAR(x, d->Coefs.A1, 1e-15);
}

TEST(ButterworthFilters, BandFiltersAndExtremes) {
    auto bp = Configured<TButterworthFilterBP2>(BinFrequency(5000), 0.5, 0.1);
    // 2205 is bandwidth 0.1 times 22050.
    EXPECT_NEAR(bp->Band(), 2205.0, 1e-9);
    // The band-pass passes its centre at unity, while the band-reject cuts the same centre below
    // 1e-3 and passes 500 Hz at unity.
    EXPECT_NEAR(MeasuredGain(*bp, BinFrequency(5000)), 1.0, 2e-3);
    auto br = Configured<TButterworthFilterBR2>(BinFrequency(5000), 0.5, 0.05);
    EXPECT_LT(MeasuredGain(*br, BinFrequency(5000)), 1e-3);
    EXPECT_NEAR(MeasuredGain(*br, BinFrequency(500)), 1.0, 2e-3);

    // The smallest frequency: finite and nearly closed.
    auto low = Configured<TButterworthFilterLP2>(0.001, 0.5, 0.5);
    EXPECT_TRUE(std::isfinite(low->Coefs.A0) && std::isfinite(low->Coefs.B1));
    EXPECT_LT(low->MagnitudeAt(1000), 1e-6);
    // The top frequency keeps the section stable: the impulse response dies away.
    auto top = Configured<TButterworthFilterHP2>(22050, 0.5, 0.5);
    // Sixteen blocks of impulse response; the last block must hold under a billionth of the total
    // energy.
    const auto y = Impulse(*top, 16);
    EXPECT_LT(Energy(y, 15 * 512), 1e-9 * Energy(y, 0));
}
