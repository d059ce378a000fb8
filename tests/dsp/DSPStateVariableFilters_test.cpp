/*
 * Covers the state-variable filter's mode fallback, the IIR notch and the two-pole resonator. A
 * mode with no case of its own must behave as mode 0. The notch must null its centre and keep huge
 * input inside the 16-bit range. The resonator's pole radius must follow the bandwidth.
 */
#include "dsp/DSPStateVariableFilters.h"

#include "DSPTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {
class TModeSVF : public TCustomStateVariableFilter {
public:
    // Writes FMode directly so any int16 value can be tried, including ones without a dedicated
    // case.
    explicit TModeSVF(std::int16_t mode = 0) { FMode = mode; }
};
}  // namespace

TEST(StateVariableFilters, UnknownModeGivesLowPass) {
    auto low = Configured<TModeSVF>(3000, 0.4, 0.5);
    // Built by hand in the same order as Configured, because Configured would use the default
    // constructor and so only mode 0.
    auto seven = std::make_unique<TModeSVF>(7);
    seven->UpdateDSPXState(seven->State());
    seven->Reset();
    seven->Recalculate();
    seven->SetFrequency(3000);
    seven->SetResonance(0.4);
    const auto noise = Noise(1024);
    auto a = noise, b = noise;
    low->ProcessArray(a.data());
    low->ProcessArray(a.data() + 512);
    seven->ProcessArray(b.data());
    seven->ProcessArray(b.data() + 512);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, noise);
}

TEST(NotchAndResonator, EdgeCases) {
    const double f0 = BinFrequency(2000);
    auto notch = Configured<TIIRNotchFilter>(f0, 0.9, 0.5);
    EXPECT_NEAR(notch->Cutoff(), f0, 1e-4);
    // At its own centre the notch must remove the tone almost entirely, while 8000 Hz keeps at
    // least half its level.
    EXPECT_LT(MeasuredGain(*notch, f0), 1e-4);
    EXPECT_GT(MeasuredGain(*notch, BinFrequency(8000)), 0.5);
    std::vector<double> loud(512, 1e7);
    loud[1] = -1e7;
    notch->ProcessArray(loud.data());
    // Inputs of ±1e7 must come out within -32768..32767.
    for (double v : loud) ASSERT_TRUE(v <= 32767.0 && v >= -32768.0);

    auto wide = Configured<TResonatorFilter2>(3000, 0.5, 0.999);
    // R = exp(-2π(1 + 0.999 × 22049)/44100), so bandwidth 0.999 sets a pole about 22028 Hz wide.
    EXPECT_NEAR(wide->Coefs.R, std::exp(-2 * std::numbers::pi * (1 + 0.999 * 22049) / TestRate), 1e-7);
    auto ring = Configured<TResonatorFilter2>(3000, 0.5, 0.001);
    Impulse(*ring, 1);
    ring->Reset();
    // A zero-height impulse is an all-zero block. The test expects non-zero output from it after
    // Reset.
    const auto after = Impulse(*ring, 1, 0.0);
    EXPECT_GT(Energy(after, 0), 0.0);
}
