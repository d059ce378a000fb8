/*
 * Sets up TDSPOnePoleFilterLP at its class defaults and checks that its pole is B = 8000 / 22050 ≈
 * 0.3628. Its unit step must follow 1 - B^(n+1), and a higher frequency must raise B.
 */
#include "dsp/DSPOnePoleFilter1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(DSPOnePoleFilter, StepResponseFollowsThePole) {
    TDSPOnePoleFilterLP f;
    f.UpdateDSPXState(f.State());
    f.Reset();
    f.Recalculate();
    const double b = 8000.0 / 22050.0;
    EXPECT_NEAR(f.Coefs.B, b, 1e-7);
    EXPECT_NEAR(f.Cutoff(), 8000.0, 1e-3);
    std::vector<double> x(512, 1.0);
    f.ProcessArray(x.data());
    // Each output closes the fraction 1 - B of the remaining gap to the step: y[0] = 1 - 0.3628 ≈
    // 0.637.
    for (int n = 0; n < 40; ++n) ASSERT_NEAR(x[n], 1.0 - std::pow(f.Coefs.B, n + 1), 1e-12);
    // Higher frequency, more smoothing.
    f.SetFrequency(20000);
    EXPECT_GT(f.Coefs.B, b);
}
