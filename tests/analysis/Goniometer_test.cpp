/*
 * Checks TGoniometer's correlation, balance and point cloud against signals whose answers are
 * known. The signal pairs are identical, inverted, independent and quadrature, plus a phase flip
 * seen through the time constant, one silent channel, and three hand-placed frames. Each case
 * builds its own goniometer, feeds it with FeedBlocks or AddFrames, and then reads the results.
 */
#include "analysis/Goniometer.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

TEST(Goniometer, CorrelationOfMonoInvertedAndIndependentSignals) {
    const double rate = 44100.0;
    // Different seeds give two noises that are only nearly uncorrelated over one second, hence the
    // wider 0.05 tolerance where zero is expected.
    const auto noise = WhiteNoise(44100, 1), other = WhiteNoise(44100, 99);
    const auto tone = Sine(440.0, -12.0, 44100);
    struct {
        const char* Name;
        std::vector<float> L, R;
        double Correlation, Tolerance;
    } const cases[] = {
        {"mono", noise, noise, 1.0, 0.005},
        {"left against inverted left", noise, Scaled(noise, -1.0f), -1.0, 0.005},
        {"independent noise", noise, other, 0.0, 0.05},
        {"mono tone, right 6 dB down", tone, Scaled(tone, 0.5f), 1.0, 0.005},
        {"tone against its quadrature", Sine(440.0, -12.0, 44100), Sine(440.0, -12.0, 44100, rate, std::numbers::pi / 2), 0.0, 0.05},
    };
    // A fresh goniometer per case, so no sums carry over from the previous pair.
    for (const auto& c : cases) {
        TGoniometer g(rate);
        FeedBlocks(g, c.L, c.R);
        EXPECT_NEAR(g.Correlation(), c.Correlation, c.Tolerance) << c.Name;
    }
}

TEST(Goniometer, CorrelationIsIntegratedOverItsTimeAndSilenceReadsZero) {
    const double rate = 44100.0;
    const auto noise = WhiteNoise(88200, 5);
    // Before any input the correlation reads exactly 0.
    TGoniometer g(rate, {0.25, true, 0.0, 0.3});
    EXPECT_EQ(g.Correlation(), 0.0);
    FeedBlocks(g, noise, noise);
    EXPECT_NEAR(g.Correlation(), 1.0, 1e-6);
    // 300 ms after the right channel turns over, the sums are e^-1 old and e^-1... new:
    // (e^-1 - (1 - e^-1)) = -0.26.
    const auto inverted = Scaled(noise, -1.0f);
    // 13230 frames is 0.3 s at 44100 Hz, one time constant, so the in-phase history keeps e^-1 of
    // its weight against the inverted part.
    const std::vector<float> l(noise.begin(), noise.begin() + 13230), r(inverted.begin(), inverted.begin() + 13230);
    FeedBlocks(g, l, r);
    EXPECT_NEAR(g.Correlation(), std::exp(-1.0) - (1.0 - std::exp(-1.0)), 0.05);
    TGoniometer quiet(rate);
    const std::vector<float> zeros(noise.size(), 0.0f);
    // With the right channel silent, correlation reads 0, balance is -1 (all left) and BalanceDb
    // gives -99.
    FeedBlocks(quiet, noise, zeros);
    EXPECT_EQ(quiet.Correlation(), 0.0);
    EXPECT_NEAR(quiet.Balance(), -1.0, 1e-9);
    EXPECT_EQ(quiet.BalanceDb(), -99.0);
}

TEST(Goniometer, BalanceFromTheChannelsEnergies) {
    const auto tone = Sine(1000.0, -6.0, 22050);
    TGoniometer g(44100.0);
    // Right at half amplitude holds a quarter of the power: 10 log10(0.25) = -6.02 dB, and (R -
    // L)/(R + L) = (0.25 - 1)/1.25 = -0.6.
    FeedBlocks(g, tone, Scaled(tone, 0.5f));  // right 6 dB down
    EXPECT_NEAR(g.BalanceDb(), -6.02, 0.01);
    EXPECT_NEAR(g.Balance(), (0.25 - 1.0) / 1.25, 1e-3);
}

TEST(Goniometer, PointsAreTheRotatedSamplesOfThePersistenceAndGainFitsThePeak) {
    TGoniometer g(1000.0, {0.5, true, 0.0, 0.3});
    const std::vector<float> l = {0.5f, 0.0f, 0.25f}, r = {0.5f, 0.5f, -0.25f};
    g.AddFrames(l.data(), r.data(), 3);
    std::vector<TGonioPoint> points;
    // The returned count is the number of frames written before the oldest copied point: 0 here,
    // and 2503 - 2000 = 503 after the ring has wrapped.
    EXPECT_EQ(g.CopyPoints(0, points), 0u);
    // The expected points follow X = (R - L)/2 and Y = (L + R)/2; for example, frame 1 with L = 0
    // and R = 0.5 gives (0.25, 0.25).
    ASSERT_EQ(points.size(), 3u);
    // Mono upright, right alone to the right, opposite phase level.
    EXPECT_FLOAT_EQ(points[0].X, 0.0f);
    EXPECT_FLOAT_EQ(points[0].Y, 0.5f);
    EXPECT_FLOAT_EQ(points[1].X, 0.25f);
    EXPECT_FLOAT_EQ(points[1].Y, 0.25f);
    EXPECT_FLOAT_EQ(points[2].X, -0.25f);
    EXPECT_FLOAT_EQ(points[2].Y, 0.0f);
    EXPECT_NEAR(g.Gain(), 2.0, 1e-2);  // the peak of 0.5 reaches the edge
    // A first setting of 0.5 at 1000 Hz gives 500 persisting frames.
    EXPECT_EQ(g.Persisting(), 500u);
    // The ring keeps two seconds; older points are gone.
    const std::vector<float> many(2500, 0.1f);
    // 2503 frames in all overrun a ring of 2000 points, two seconds at 1000 Hz.
    g.AddFrames(many.data(), many.data(), many.size());
    points.clear();
    EXPECT_EQ(g.CopyPoints(0, points), 503u);
    EXPECT_EQ(points.size(), 2000u);
    // With the second setting false, the gain follows the third setting: 10^(-6/20) ≈ 0.501.
    g.SetSettings({0.5, false, -6.0, 0.3});
    EXPECT_NEAR(g.Gain(), 0.501, 1e-3);
}
