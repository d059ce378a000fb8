#include "device/BlockAdapter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Runs the adapter over cycles of the given sizes. The pass writes a running count
// on the left channel and copies its input's left channel to the right; the input
// is a running count (from 1) as well. Returns the interleaved output.
std::vector<float> RunCycles(TBlockAdapter& adapter, const std::vector<int>& cycles) {
    std::vector<float> out;
    float next = 0, input = 1;
    for (int frames : cycles) {
        std::vector<float> in(2 * frames), o(2 * frames, -1.0f);
        for (int f = 0; f < frames; ++f) in[2 * f] = in[2 * f + 1] = input++;
        adapter.Run(in.data(), o.data(), frames, [&](const float* i, float* block) {
            for (int f = 0; f < 512; ++f) {
                block[2 * f] = next++;
                block[2 * f + 1] = i[2 * f];
            }
        });
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

}  // namespace

TEST(BlockAdapter, TheServersCyclesOfAnySizeCarryTheBlocksWithoutAGap) {
    const struct {
        const char* name;
        std::vector<int> cycles;
        bool changing = false;
    } cases[] = {
        {"512", std::vector<int>(20, 512)},
        {"256", std::vector<int>(40, 256)},
        {"1024", std::vector<int>(10, 1024)},
        {"480", std::vector<int>(30, 480)},
        {"1000", std::vector<int>(12, 1000)},
        {"64", std::vector<int>(100, 64)},
        {"longer than prepared", {3000, 5000, 100, 2500}},
        {"changing from whole blocks", {512, 1024, 256, 128, 7, 2048, 333, 512, 4096, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBlockAdapter adapter;
        adapter.Prepare(2, 2, 2048);
        const auto out = RunCycles(adapter, c.cycles);
        // The pass's output arrives whole and in order: no gap, nothing twice.
        for (std::size_t f = 0; f < out.size() / 2; ++f) ASSERT_EQ(out[2 * f], static_cast<float>(f)) << f;
        // The input reaches the pass whole and in order, at most a block late: what a
        // cycle lacked is silence put before it, at the start, or once more where the
        // block size changed to one that is no multiple of a block.
        std::size_t first = 0;
        while (first < out.size() / 2 && out[2 * first + 1] == 0.0f) ++first;
        EXPECT_LE(first, 512u);
        float previous = 0;
        int silences = 0;
        for (std::size_t f = first; f < out.size() / 2; ++f) {
            const float v = out[2 * f + 1];
            if (v == 0.0f) {
                silences += previous != 0.0f && out[2 * f - 1] != 0.0f;
                continue;
            }
            ASSERT_EQ(v, previous + 1) << f;
            previous = v;
        }
        EXPECT_EQ(silences, c.changing ? 1 : 0);
    }
}

TEST(BlockAdapter, WithoutInputThePassReadsSilenceAndResetForgetsWhatWasPending) {
    TBlockAdapter adapter;
    adapter.Prepare(2, 2, 1024);
    std::vector<float> out(2 * 300);
    int blocks = 0;
    const auto pass = [&](const float* in, float* block) {
        ++blocks;
        for (int i = 0; i < 2 * 512; ++i) EXPECT_EQ(in[i], 0.0f);
        std::fill(block, block + 2 * 512, 1.0f);
    };
    adapter.Run(nullptr, out.data(), 300, pass);
    adapter.Run(nullptr, out.data(), 300, pass);
    EXPECT_EQ(blocks, 2);
    EXPECT_GT(adapter.PendingInput(), 0);
    adapter.Reset();
    EXPECT_EQ(adapter.PendingInput(), 0);
    adapter.Run(nullptr, out.data(), 300, pass);  // a fresh run needs a block at once
    EXPECT_EQ(blocks, 3);
}

TEST(FrameRing, TheReaderGetsWhatWasWrittenThenSilenceAndSkipsWhatLagsTooFar) {
    TFrameRing ring;
    ring.Prepare(2, 8);
    const float a[] = {1, 1, 2, 2, 3, 3};
    EXPECT_EQ(ring.Write(a, 3), 3u);
    float out[8];
    EXPECT_EQ(ring.Read(out, 4, 100), 3u);
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, 1, 2, 2, 3, 3, 0, 0}));
    // Full: what does not fit is not written.
    std::vector<float> many(2 * 10);
    std::iota(many.begin(), many.end(), 0.0f);
    EXPECT_EQ(ring.Write(many.data(), 10), 8u);
    // A reader that keeps at most 2 frames waiting skips the oldest: of the 8
    // frames it reads the last 2 of the 4 it would leave, then keeps 2.
    EXPECT_EQ(ring.Read(out, 2, 2), 2u);
    EXPECT_EQ(out[0], 8.0f);  // frame 4 of what was written (frames 0-3 skipped)
    EXPECT_EQ(ring.Available(), 2u);
}
