#include "engine/MixMeterTap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Blocks come out in order; a reader that lags more than the ring holds still gets
// every peak, the blocks that found no room folded into one.
TEST(MixMeterTap, EveryBlockInOrderAndNoPeakLostWhenTheReaderLagsBehind) {
    TMixMeterTap tap;
    std::vector<double> l(512, 0.0), r(512, 0.0);
    const auto block = [&](double peakL, double peakR) {
        l[3] = peakL;
        r[9] = -peakR;
        tap.Process(l.data(), r.data(), 44100);
    };
    block(0.5, 0.25);
    block(0.125, 1.0);
    TBlockSummary b;
    ASSERT_TRUE(tap.NextBlock(b));
    EXPECT_EQ(b.PeakL, 0.5);
    EXPECT_EQ(b.PeakR, 0.25);
    EXPECT_EQ(b.EnergyL, 0.25);
    ASSERT_TRUE(tap.NextBlock(b));
    EXPECT_EQ(b.PeakR, 1.0);
    EXPECT_FALSE(tap.NextBlock(b));

    // 1024 blocks fill the ring; the next ones wait folded together until there is room.
    for (int i = 0; i < 1024; ++i) block(0.01, 0.01);
    block(0.9, 0.01);
    block(0.01, 0.7);
    int read = 0;
    double foldedL = 0, foldedR = 0;
    while (tap.NextBlock(b)) {
        ++read;
        foldedL = b.PeakL, foldedR = b.PeakR;
    }
    EXPECT_EQ(read, 1024);
    block(0.0, 0.0);  // room again: the folded block goes first
    ASSERT_TRUE(tap.NextBlock(b));
    EXPECT_EQ(b.PeakL, 0.9);
    EXPECT_EQ(b.PeakR, 0.7);
    ASSERT_TRUE(tap.NextBlock(b));
    EXPECT_EQ(b.PeakL, 0.0);
    EXPECT_EQ(foldedL, 0.01);
    EXPECT_EQ(foldedR, 0.01);

    block(0.3, 0.3);
    tap.Restart();  // a new reader starts from now
    EXPECT_FALSE(tap.NextBlock(b));
}

}  // namespace
