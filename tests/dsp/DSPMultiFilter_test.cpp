/*
 * Tests TDSPMultiFilter, which holds one catalogue filter picked by a type value and hands
 * processing to it while Enabled is set. Every type is run over a fixed programme through both
 * block and per-sample paths. TRealtimeGuard watches that no heap use or locking happens inside
 * ProcessArray. Other tests check how fractional or out-of-range type values resolve, which
 * settings and history survive a type change, and that SetFilterType and SetFrequency called from
 * another thread never yield non-finite output.
 */
#include "dsp/DSPMultiFilter.h"

#include "dsp/DSPFilters2.h"
#include "DSPTestSignals.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <typeinfo>

namespace {

// Impulse, then a 440 Hz sine, then silence: eight blocks.
std::vector<double> TestProgramme() {
    // Block 0 starts with a unit impulse, blocks 1 to 4 carry the half-scale 440 Hz sine, and
    // blocks 5 to 7 stay silent.
    std::vector<double> x(8 * 512, 0.0);
    x[0] = 1.0;
    for (int i = 512; i < 5 * 512; ++i) x[i] = 0.5 * std::sin(2 * std::numbers::pi * 440 * i / TestRate);
    return x;
}

// Takes the signal by value and returns the processed copy, so the caller's input stays intact.
// The size must be a multiple of 512 because each call handles one 512-sample block.
std::vector<double> ByBlocks(TDSPMultiFilter& f, std::vector<double> x) {
    for (std::size_t b = 0; b < x.size(); b += 512) f.ProcessArray(x.data() + b);
    return x;
}

}  // namespace

TEST(DSPMultiFilter, EveryTypeIsFiniteBoundedDeterministicAndBlockEqualsSample) {
    const auto input = TestProgramme();
    for (int type = 0; type < FilterTypeCount; ++type) {
        SCOPED_TRACE(std::string(CatalogueClassName(type)) + " #" + std::to_string(type));
        // a and b are enabled and run by blocks; c is never enabled and only serves the per-sample
        // comparison below.
        TDSPMultiFilter a(type), b(type), c(type);
        a.Enabled = b.Enabled = true;
        const auto ya = ByBlocks(a, input);
        const auto yb = ByBlocks(b, input);
        // Two fresh instances fed the same input must match bit for bit, so no type may depend on
        // shared or random state.
        ASSERT_EQ(ya, yb);
        double peak = 0.0;
        for (double v : ya) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LE(peak, 1e6);
        // The last block is silence after silence: the filter must not run away.
        for (std::size_t i = ya.size() - 512; i < ya.size(); ++i) ASSERT_LE(std::fabs(ya[i]), std::max(1.0, peak));
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double y = c.ProcessSampleValue(input[i]);
            // c stays disabled, yet for every type but 38 its ProcessSampleValue must equal the
            // enabled block output. For type 38 the per-sample path returns the input unchanged.
            if (type == 38) {
                ASSERT_EQ(y, input[i]);
            } else {
                ASSERT_EQ(y, ya[i]) << "sample " << i;
            }
        }
    }
}

TEST(DSPMultiFilter, ProcessArrayNeitherAllocatesNorLocks) {
    // The guard's counters work only outside sanitizer builds, so the test is skipped there.
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    // All filters are built and enabled before the guard opens, so their construction may allocate
    // freely.
    std::vector<std::unique_ptr<TDSPMultiFilter>> filters;
    for (int type = 0; type < FilterTypeCount; ++type) {
        filters.push_back(std::make_unique<TDSPMultiFilter>(type));
        filters.back()->Enabled = true;
    }
    auto x = TestProgramme();
    // Clears counts left by earlier code, so only the guarded region is measured.
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (auto& f : filters)
            for (std::size_t b = 0; b < x.size(); b += 512) f->ProcessArray(x.data() + b);
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
}

TEST(DSPMultiFilter, TypeSelection) {
    // Construction keeps the type value in FilterType as a double, starts disabled, and holds a
    // TRBJFilterHP for 21.
    TDSPMultiFilter f(21);
    EXPECT_EQ(f.FilterType, 21.0);
    EXPECT_FALSE(f.Enabled);
    EXPECT_TRUE(f.Ready());
    EXPECT_EQ(typeid(*f.Filter()), typeid(TRBJFilterHP));
    struct {
        double value;
        int index;
        const std::type_info& type;
    } cases[] = {{2.5, 2, typeid(TButterworthFilterLP2)}, {3.5, 4, typeid(TButterworthFilterBP2)},
                 {-7, 0, typeid(TButterworthFilterLP)},   {99, 50, typeid(TLowLP4)},
                 {36.0, 36, typeid(TPinkNoiseFilter)},    {37.0, 37, typeid(TPinkNoiseFilter)},
                 {33.2, 33, typeid(TBiquadFilter14PoleLP)}};
    // Ties round to the even index (2.5 gives 2, 3.5 gives 4), 33.2 gives 33, -7 clamps to 0 and
    // 99 to 50. Types 36 and 37 both resolve to TPinkNoiseFilter.
    for (const auto& c : cases) {
        f.SetFilterType(c.value);
        EXPECT_EQ(f.TypeIndex(), c.index) << c.value;
        EXPECT_EQ(typeid(*f.Filter()), c.type) << c.value;
    }
}

TEST(DSPMultiFilter, SameTypeKeepsHistoryAndParametersCarryOver) {
    TDSPMultiFilter f(27);
    f.Enabled = true;
    std::vector<double> x(512, 0.0);
    x[0] = 1.0;
    f.ProcessArray(x.data());
    // Selecting the type already in use keeps the same object and its history, so Y1 still holds
    // the impulse response.
    TDSPCustomFilter* before = f.Filter();
    f.SetFilterType(27);
    EXPECT_EQ(f.Filter(), before);
    EXPECT_NE(static_cast<TCustomRBJFilter*>(f.Filter())->History.Y1, 0.0);

    f.Filter()->SetResonance(0.3);
    f.Filter()->SetBandwidth(0.7);
    f.SetFrequency(1000);
    // A different type brings a fresh filter with cleared history, but Frequency, Resonance and
    // Bandwidth are carried over from the old one.
    f.SetFilterType(20);
    ASSERT_EQ(typeid(*f.Filter()), typeid(TRBJFilterLP));
    EXPECT_EQ(f.Filter()->Frequency, 1000.0);
    EXPECT_EQ(f.Filter()->Resonance, 0.3);
    EXPECT_EQ(f.Filter()->Bandwidth, 0.7);
    EXPECT_EQ(static_cast<TCustomRBJFilter*>(f.Filter())->History.Y1, 0.0);
}

TEST(DSPMultiFilter, EnabledSwitchesBetweenBypassAndInnerFilter) {
    const auto noise = Noise(512);
    TDSPMultiFilter f(27);
    f.Filter()->SetResonance(0.3);
    f.SetFrequency(1000);
    auto x = noise;
    // While disabled, the block passes through untouched.
    f.ProcessArray(x.data());
    EXPECT_EQ(x, noise);

    // The reference is set up the way Configured does it, then given resonance before frequency,
    // as was done on f.
    TRBJFilterLowShelf reference;
    reference.UpdateDSPXState(reference.State());
    reference.Reset();
    reference.Recalculate();
    reference.SetResonance(0.3);
    reference.SetFrequency(1000);
    auto expected = noise;
    reference.ProcessArray(expected.data());
    f.Enabled = true;
    // x still holds the plain noise. The outputs can only match if the disabled block left the
    // inner filter's history as it was.
    f.ProcessArray(x.data());
    EXPECT_EQ(x, expected);
}

// The audio thread keeps processing while the GUI thread changes type and parameters.
TEST(DSPMultiFilter, TypeChangesWhileProcessing) {
    TDSPMultiFilter f(21);
    f.Enabled = true;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, bad{0};
    // The audio thread keeps a continuous sine across blocks through n, and counts every
    // non-finite output sample.
    std::thread audio([&] {
        std::vector<double> x(512);
        long n = 0;
        while (!stop.load()) {
            for (double& v : x) v = 0.25 * std::sin(0.05 * static_cast<double>(n++));
            f.ProcessArray(x.data());
            for (double v : x) bad += !std::isfinite(v);
            ++blocks;
        }
    });
    // Forty rounds of fifteen type changes, each followed by a frequency rising 100 Hz per round,
    // from 500 to 4400 Hz.
    const int order[] = {21, 27, 20, 26, 2, 3, 0, 1, 31, 34, 47, 50, 13, 18, 12};
    for (int round = 0; round < 40; ++round) {
        for (int type : order) {
            f.SetFilterType(type);
            f.SetFrequency(500 + 100 * round);
        }
    }
    while (blocks.load() < 100) std::this_thread::yield();
    // Stops only once at least 100 blocks have been processed, so some of them overlapped or
    // followed the changes.
    stop = true;
    audio.join();
    EXPECT_EQ(bad.load(), 0);
}
