/*
 * Tests the behaviour shared by the custom filters: setter clamping, the cutoff mapping and its
 * lock, the default port tables, and per-index port processing on an RBJ low-pass. In the port
 * test, port 0 carries noise while ports 1 and 2 carry a frequency and a resonance for each
 * sample, and the results are compared against a reference filter driven through its setters.
 */
#include "dsp/DSPCustomFilter.h"
#include "dsp/DSPRBJFilters.h"

#include "DSPTestSignals.h"
#include "platform/SupportRoutines.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DSPCustomFilter, SettersClampAndBaseMapping) {
    TDSPCustomFilter f;
    f.SetFrequency(0);
    // Frequency clamps to 0.001..22050, resonance to at most 0.999, and bandwidth to at least
    // 0.001.
    EXPECT_EQ(f.Frequency, 0.001);
    f.SetFrequency(30000);
    EXPECT_EQ(f.Frequency, 22050.0);
    f.SetResonance(1.5);
    EXPECT_EQ(f.Resonance, 0.999);
    f.SetBandwidth(-3);
    EXPECT_EQ(f.Bandwidth, 0.001);
    f.Frequency = 8000;
    f.Recalculate();
    // Cutoff maps 0..22050 linearly onto 10.001..16384, so a frequency of 8000 gives about 5950.7.
    EXPECT_DOUBLE_EQ(f.Cutoff(), 10.001 + (16384 - 10.001) * 8000 / 22050);
    f.SetLocked(1);
    f.Frequency = 100;
    f.Recalculate();
    // Once locked, a new Frequency followed by Recalculate leaves the cutoff where it was.
    EXPECT_DOUBLE_EQ(f.Cutoff(), 10.001 + (16384 - 10.001) * 8000 / 22050);
    EXPECT_EQ(f.Port(1), OneTable);
    EXPECT_EQ(f.Port(2), ZeroTable);
}

// A host that drives a filter sample by sample passes the index it is at.
TEST(DSPCustomFilter, PortOperationsAtAnIndexReadThePortsThere) {
    const std::vector<double> noise = Noise(TestBlock);
    std::vector<double> freq(TestBlock), res(TestBlock);
    for (int i = 0; i < TestBlock; ++i) {
        // Frequency rises 30 Hz and resonance 0.001 per sample, so each index has its own
        // parameters and a wrong index shows up.
        freq[static_cast<std::size_t>(i)] = 100.0 + 30.0 * i;
        res[static_cast<std::size_t>(i)] = 0.2 + 0.001 * i;
    }
    const auto ported = [&] {
        auto f = Configured<TRBJFilterLP>(8000, 0.4);
        f->SetUseBuffers(true);
        // Attaching the filter's own state after enabling buffers allocates BufferB, which the
        // port operations write to.
        f->UpdateDSPXState(f->State());
        f->SetPort(0, noise.data());
        f->SetPort(1, freq.data());
        f->SetPort(2, res.data());
        return f;
    };

    // The parameters follow ports 1 and 2 sample by sample; the output is flushed.
    auto at = ported();
    auto reference = Configured<TRBJFilterLP>(8000, 0.4);
    for (int i = 0; i < TestBlock; ++i) {
        const auto n = static_cast<std::size_t>(i);
        at->ProcessModFreqResAt(i);
        reference->SetFrequency(freq[n]);
        reference->SetResonance(res[n]);
        // Each output must match, bit for bit, the flushed reference output for the same sample
        // and parameters.
        ASSERT_EQ(at->BufferB()[i], FlushedTiny(reference->ProcessSampleValue(noise[n]))) << i;
    }
    // After the last index the filter holds the final port values.
    EXPECT_EQ(at->Frequency, freq.back());
    EXPECT_EQ(at->Resonance, res.back());

    // The block variant takes the modulation at index 0, once.
    auto block = ported();
    block->ProcessModFreqRes();
    EXPECT_EQ(block->Frequency, freq.front());

    // Unmodulated, sample by sample is the block path.
    auto whole = ported(), single = ported();
    // ProcessPort over the whole block and ProcessPortAt at each index must agree exactly when the
    // ports are unmodulated.
    whole->ProcessPort();
    for (int i = 0; i < TestBlock; ++i) single->ProcessPortAt(i);
    for (int i = 0; i < TestBlock; ++i) ASSERT_EQ(single->BufferB()[i], whole->BufferB()[i]) << i;
}
