/*
 * Tests TDSPControl and the helpers that come with it: zero output and default ports on a fresh
 * object, the shared default state, values derived from the sample rate, buffers and counters,
 * numeric routines, and a coefficient exchange between two threads. Tests that change rates or
 * buffers first call LinkDSPXState and then attach a local TDSPXState through UpdateDSPXState, so
 * the record returned by DefaultDSPXState keeps its 44100 Hz settings.
 */
#include "dsp/DSPControl.h"

#include "platform/SupportRoutines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

TEST(DSPControl, FreshObjectComputesZeros) {
    TDSPControl c;
    // Non-zero inputs make sure the zeros come from processing and not from the array's initial
    // contents.
    double a[512];
    for (int i = 0; i < 512; ++i) a[i] = 0.5 + i;
    c.ProcessArray(a);
    for (double v : a) ASSERT_EQ(v, 0.0);

    double x = 0.75;
    c.ProcessSample(x);
    // The per-sample call leaves x equal to Output() and keeps the original value as Input().
    EXPECT_EQ(x, c.Output());
    EXPECT_EQ(c.Input(), 0.75);

    std::int32_t kind = 5;
    double value = 3.0;
    // For index 7 on a fresh object both out-parameters are overwritten, with -1 and 0.
    c.GetParameter(7, kind, value);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(value, 0.0);
}

TEST(DSPControl, PortsDefaultToSharedZeroTable) {
    TDSPControl c;
    ASSERT_NE(ZeroTable, nullptr);
    // Every port starts as the one shared ZeroTable pointer, not a buffer of its own.
    for (int i = 0; i < TDSPControl::PortCount; ++i) EXPECT_EQ(c.Port(i), ZeroTable);
    EXPECT_EQ(c.State(), DefaultDSPXState());
    // The default record runs at 44100 Hz with a block mask of 511, the mask for 512-sample
    // blocks.
    EXPECT_EQ(DefaultDSPXState()->SampleRate, 44100);
    EXPECT_EQ(DefaultDSPXState()->BlockMask, 511);
}

TEST(DSPControl, SetSampleRateDerivesSizes) {
    TDSPXState own;
    InitDSPXState(own, 44100, 512);
    TDSPControl c;
    c.LinkDSPXState();  // keep the shared record out of it
    c.UpdateDSPXState(&own);
    ASSERT_EQ(c.State(), &own);

    // At 48000 Hz: FrameCount 48, BufferFrames 96 = 2 × 48, BufferBytes 768 = 96 × 8, Nyquist
    // 24000, BlockQuarter 128 = 512 / 4 with no remainder, and the block length stays 512 with the
    // second argument -1.
    c.SetSampleRate(48000, -1);
    EXPECT_EQ(own.SampleRate, 48000);
    EXPECT_EQ(own.FrameCount, 48);
    EXPECT_EQ(own.BufferFrames, 96);
    EXPECT_EQ(own.BufferBytes, 768);
    EXPECT_EQ(own.Nyquist, 24000);
    EXPECT_DOUBLE_EQ(own.RateRatio, 48000.0 / 44100.0);
    EXPECT_EQ(own.BlockLength, 512);
    EXPECT_EQ(own.BlockQuarter, 128);
    EXPECT_EQ(own.BlockRemainder, 0);

    // A rate of 0 falls back to 44100 but sets FrameCount to 1, and the shared default record
    // keeps its rate.
    c.SetSampleRate(0, 0);
    EXPECT_EQ(own.SampleRate, 44100);
    EXPECT_EQ(own.FrameCount, 1);
    EXPECT_EQ(DefaultDSPXState()->SampleRate, 44100);
}

TEST(DSPControl, BuffersAndCounters) {
    TDSPXState own;
    InitDSPXState(own, 44100, 64);
    TDSPControl c;
    c.LinkDSPXState();
    // With buffers enabled, attaching a 64-frame state leaves BufferA allocated.
    c.SetUseBuffers(true);
    c.UpdateDSPXState(&own);
    ASSERT_NE(c.BufferA(), nullptr);
    c.SetConstantInput(2.0);
    // A constant input of 2.0 still yields 64 zeros in BufferB from the base object's processing.
    c.ProcessBuffer();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(c.BufferB()[i], 0.0);
    c.ReleaseBuffers();
    // A second ReleaseBuffers after the first must not fail, and BufferA ends up null.
    c.ReleaseBuffers();
    EXPECT_EQ(c.BufferA(), nullptr);

    c.FCounterA.Limit = 3;
    // With Limit 3, three steps bring Count back to 0 and a fourth step makes it 1.
    for (int i = 0; i < 3; ++i) c.StepCounterA();
    EXPECT_EQ(c.FCounterA.Count, 0);
    c.StepCounterA();
    EXPECT_EQ(c.FCounterA.Count, 1);
}

TEST(DSPControl, NumericRoutines) {
    struct {
        double x, expected;
    } flush[] = {{1e-310, 0.0}, {-1e-310, 0.0}, {1e-306, 0.0}, {1e-300, 1e-300}, {-2.0, -2.0}, {0.0, 0.0}};
    for (auto c : flush) {
        double v = c.x;
        FlushTiny(v);
        EXPECT_EQ(v, c.expected) << c.x;
    }
    EXPECT_DOUBLE_EQ(MapRange(5, 0, 10, 100, 200), 150.0);
    // An empty source range from 3 to 3 returns the target's low end instead of dividing by zero.
    EXPECT_EQ(MapRange(5, 3, 3, 100, 200), 100.0);
    // The tolerance grows with 1 + cosh(x), allowing more absolute error as |x| grows.
    for (double x : {-3.0, -0.1, 0.0, 0.4, 2.5}) EXPECT_NEAR(SinhValue(x), std::sinh(x), 1e-12 * (1 + std::cosh(x)));
    double v = 7.0;
    ClampValue(v, 0.0, 5.0);
    EXPECT_EQ(v, 5.0);
    v = -1.0;
    ClampValue(v, 0.0, 5.0);
    EXPECT_EQ(v, 0.0);
    // With exceptions masked, dividing by zero yields infinity; volatile keeps the division at run
    // time.
    MaskFPUExceptions();
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));
}

// A reader must never see a mixture of two published sets.
TEST(DSPControl, CoefficientExchangeDeliversWholeSets) {
    struct TSet {
        double v[8];
    };
    TCoefficientExchange<TSet> exchange;
    std::atomic<bool> done{false};
    // The writer publishes 200000 sets, each filled with its own index n, so any mixture of two
    // sets shows up as unequal entries.
    std::thread writer([&] {
        for (int n = 1; n <= 200000; ++n) {
            TSet s;
            for (double& x : s.v) x = n;
            exchange.Publish(s);
        }
        done = true;
    });
    double last = 0.0;
    long torn = 0, backwards = 0;
    while (!done.load()) {
        const TSet& s = exchange.Acquire();
        for (double x : s.v) torn += x != s.v[0];
        // The first entry must never decrease, so the reader never sees an older set after a newer
        // one.
        backwards += s.v[0] < last;
        last = s.v[0];
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    // After the writer has joined, Acquire returns the last published set.
    EXPECT_EQ(exchange.Acquire().v[7], 200000.0);
}
