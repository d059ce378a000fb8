/*
 * Tests TDSP3BandEQ against a closed-form analogue model, for pass-through with zero and equal
 * gains, for setter clamping, for the Enabled flag and a fresh object, and for matching block and
 * per-sample output. Each filter is built through MakeEQ, which runs every setter before setting
 * Enabled, so coefficients exist before any processing. Responses are checked two ways:
 * MagnitudeAt gives the computed transfer function, and MeasuredGain gives the result of
 * processing a tone, which gets the looser tolerance. Buffers go to ProcessArray in steps of 512
 * samples.
 */
#include "dsp/DSP3BandEQ.h"

#include "DSPTestSignals.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <complex>

namespace {

// The analogue prototype at the prewarped frequency that the bilinear transform maps f to.
double PrototypeMagnitude(double lowDb, double midDb, double highDb, double q, double corner, double f) {
    // Converts decibels to a linear factor as 2^(dB/6), so +6 dB doubles and -6 dB halves; the
    // expected magnitudes use this scale, not 10^(dB/20).
    auto gain = [](double dB) { return std::pow(2.0, dB / 6.0); };
    // The probe's prewarped frequency is divided by the corner's, so omega is exactly 1 at the
    // corner whatever the rate.
    const double omega = std::tan(std::numbers::pi * f / TestRate) / std::tan(std::numbers::pi * corner / TestRate);
    const std::complex<double> s(0.0, omega);
    // At s = 0 this is the low gain and for large omega it tends to the high gain; at the corner s
    // = j the denominator is j/q, so with equal low and high gains the magnitude is exactly the
    // mid gain.
    return std::abs((gain(lowDb) + gain(midDb) * s / q + gain(highDb) * s * s) / (1.0 + s / q + s * s));
}

// The arguments run high, mid, low, while PrototypeMagnitude takes low, mid, high; callers must
// keep the two orders apart.
std::unique_ptr<TDSP3BandEQ> MakeEQ(double q, double high, double mid, double low, double frequency) {
    auto eq = std::make_unique<TDSP3BandEQ>();
    eq->SetQ(q);
    eq->SetHighGain(high);
    eq->SetMidGain(mid);
    eq->SetLowGain(low);
    eq->SetFrequency(frequency);
    eq->Enabled = true;
    return eq;
}

}  // namespace

// Three settings with low, middle and high corners and mixed boosts and cuts, each probed from
// 1/20 of the corner up to 20 times it.
TEST(DSP3BandEQ, MatchesAnaloguePrototype) {
    struct {
        double q, high, mid, low, frequency;
    } cases[] = {{0.5, 3, -3, 3, 200}, {0.2, -15, 6, 12, 1000}, {0.9, 9, -12, -6, 5000}};
    for (auto c : cases) {
        for (double factor : {0.05, 0.3, 1.0, 3.0, 20.0}) {
            const double f = BinFrequency(c.frequency * factor);
            if (f > 20000) continue;
            const double expected = PrototypeMagnitude(c.low, c.mid, c.high, c.q, c.frequency, f);
            auto eq = MakeEQ(c.q, c.high, c.mid, c.low, c.frequency);
            // The computed response must match to a relative 1e-5 and the measured one to a
            // relative 1e-3.
            EXPECT_NEAR(eq->MagnitudeAt(f), expected, 1e-5 * expected) << c.frequency << " / " << f;
            EXPECT_NEAR(MeasuredGain(*eq, f), expected, 1e-3 * expected) << c.frequency << " / " << f;
        }
    }
}

TEST(DSP3BandEQ, FlatGainsPassTheSignal) {
    const auto noise = Noise(4 * 512);
    for (double q : {0.01, 0.5, 0.99}) {
        // Very low corners put both poles next to z = 1, which magnifies the last bit of B0.
        for (double frequency : {1.0, 20.0, 200.0, 2000.0, 8000.0, 40000.0}) {
            // 40000 Hz is above the 32767 clamp that ClampsAndLimits checks, so that case also
            // runs through the setter's limit.
            const double tolerance = frequency < 100 ? 1e-9 : 1e-12;
            auto eq = MakeEQ(q, 0, 0, 0, frequency);
            std::vector<double> x = noise;
            // Four consecutive 512-sample blocks make the history carry across block boundaries.
            for (int b = 0; b < 4; ++b) eq->ProcessArray(x.data() + 512 * b);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(x[i], noise[i], tolerance) << q << " " << frequency;
        }
    }
    // With equal gains the prototype's numerator is the denominator times one factor, so the
    // response is flat and the output is the input times a constant.
    for (double g : {-15.0, -4.0, 6.0}) {
        auto eq = MakeEQ(0.3, g, g, g, 700);
        std::vector<double> x = noise;
        eq->ProcessArray(x.data());
        // The tolerance stays an absolute 1e-12 even for the +6 dB case, where the output is
        // larger than the noise.
        for (int i = 0; i < 512; ++i) ASSERT_NEAR(x[i], noise[i] * std::exp(0.115524530093324 * g), 1e-12);
    }
}

TEST(DSP3BandEQ, ClampsAndLimits) {
    TDSP3BandEQ eq;
    eq.SetFrequency(40000);
    // The stored Frequency is held at 32767, but the corner used for the coefficients is capped
    // lower still, as the comparison below shows.
    EXPECT_EQ(eq.Frequency, 32767.0);
    // The corner stops at rate / 2.01.
    const double top = 44100 * 0.4975124378109453;
    eq.SetLowGain(0);
    eq.SetMidGain(0);
    eq.SetHighGain(15);
    // A request of 40000 and one placed exactly at the cap must give identical coefficients, so
    // the coefficients are not built from the stored 32767.
    auto capped = MakeEQ(0.01, 15, 0, 0, 40000);
    auto atTop = MakeEQ(0.01, 15, 0, 0, top);
    EXPECT_DOUBLE_EQ(capped->Coefs.B0, atTop->Coefs.B0);
    EXPECT_DOUBLE_EQ(capped->Coefs.A1, atTop->Coefs.A1);
    eq.SetFrequency(0);
    EXPECT_EQ(eq.Frequency, 1.0);
    // Q is clamped into 0.01..0.99 and each gain into -15..+15.
    eq.SetQ(0);
    EXPECT_EQ(eq.Q, 0.01);
    eq.SetQ(1);
    EXPECT_EQ(eq.Q, 0.99);
    eq.SetHighGain(40);
    EXPECT_EQ(eq.HighGain, 15.0);
    eq.SetMidGain(-40);
    EXPECT_EQ(eq.MidGain, -15.0);
}

TEST(DSP3BandEQ, EnabledAndFreshState) {
    auto noise = Noise(512);
    // No setter yet: zero coefficients, silence.
    TDSP3BandEQ fresh;
    fresh.Enabled = true;
    std::vector<double> x = noise;
    fresh.ProcessArray(x.data());
    for (double v : x) ASSERT_EQ(v, 0.0);

    // Disabled: untouched and the history does not advance.
    auto eq = MakeEQ(0.5, 3, -3, 3, 200);
    eq->Enabled = false;
    x = noise;
    eq->ProcessArray(x.data());
    EXPECT_EQ(x, noise);
    // Both history slots stay at zero, so a disabled period leaves nothing that could reach later
    // output.
    EXPECT_EQ(eq->History.X1, 0.0);
    EXPECT_EQ(eq->History.Y1, 0.0);

    // Tiny values never leave the section.
    eq->Enabled = true;
    std::vector<double> tiny(512, 0.0);
    // 1e-308 is below the smallest normal double; neither it nor anything the recursion derives
    // from it may come out as nonzero.
    tiny[0] = 1e-308;
    eq->ProcessArray(tiny.data());
    for (double v : tiny) ASSERT_EQ(v, 0.0);
}

// The same noise goes through two identical sections, one in 512-sample blocks under the realtime
// guard and one sample by sample, and the outputs must be bit-identical.
TEST(DSP3BandEQ, BlockPathEqualsSamplePathAndIsRealtimeSafe) {
    auto a = MakeEQ(0.5, 3, -3, 3, 200);
    auto b = MakeEQ(0.5, 3, -3, 3, 200);
    auto x = Noise(512 * 3);
    std::vector<double> y = x;
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int blk = 0; blk < 3; ++blk) a->ProcessArray(y.data() + 512 * blk);
    }
    // The allocation and lock counters are checked only when the guard reports itself active.
    if (RealtimeGuardActive()) {
        EXPECT_EQ(RealtimeAllocations(), 0u);
        EXPECT_EQ(RealtimeLocks(), 0u);
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        b->ProcessSample(v);
        // Exact equality, not a tolerance: both paths must do the same arithmetic in the same
        // order.
        ASSERT_EQ(v, y[i]) << i;
    }
}
