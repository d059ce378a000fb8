#include "analysis/AnalysisTap.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(AnalysisTap, HandsBlocksOverInOrderAndOnlyWhileEnabled) {
    TAnalysisTap tap;
    std::vector<double> l(1200), r(1200);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = static_cast<double>(i) * 1e-4, r[i] = -l[i];
    tap.Push(l.data(), r.data(), 512, 48000);
    EXPECT_EQ(tap.Peek(), nullptr);  // nobody reads: nothing handed over
    tap.Enabled = true;
    tap.Push(l.data(), r.data(), l.size(), 48000);  // more than a block: 512 + 512 + 176
    std::size_t at = 0;
    for (std::uint32_t expected : {512u, 512u, 176u}) {
        const TAnalysisBlock* b = tap.Peek();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Frames, expected);
        EXPECT_EQ(b->Rate, 48000u);
        EXPECT_FLOAT_EQ(b->L[0], static_cast<float>(l[at]));
        EXPECT_FLOAT_EQ(b->R[expected - 1], static_cast<float>(r[at + expected - 1]));
        at += expected;
        tap.Release();
    }
    EXPECT_EQ(tap.Peek(), nullptr);
    EXPECT_EQ(tap.HandedBlocks(), 3u);
}

// The audio thread's side allocates, locks and waits on nothing, also when the reader
// lags and the ring is full: the blocks that find no room are dropped and counted.
TEST(AnalysisTap, ProducerNeitherAllocatesNorLocksAndDropsWhenFull) {
    TAnalysisTap tap;
    tap.Enabled = true;
    std::vector<float> l(512, 0.25f), r(512, -0.25f);
    std::vector<double> ld(512, 0.5), rd(512, -0.5);
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (std::size_t i = 0; i < TAnalysisTap::kBlocks + 10; ++i) {
            if (i % 2) tap.Push(l.data(), r.data(), 512, 44100);
            else tap.Push(ld.data(), rd.data(), 512, 44100);
        }
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(tap.HandedBlocks(), TAnalysisTap::kBlocks);
    EXPECT_EQ(tap.DroppedBlocks(), 10u);
    tap.Clear();
    EXPECT_EQ(tap.Peek(), nullptr);
}

// A reader on another thread gets every block the producer handed over, whole and in order.
TEST(AnalysisTap, ReaderOnAnotherThreadSeesWholeBlocks) {
    TAnalysisTap tap;
    tap.Enabled = true;
    constexpr int kCount = 5000;
    std::atomic<bool> done{false};
    int read = 0, torn = 0;
    std::thread reader([&] {
        float expect = 0.0f;
        while (!done.load() || tap.Peek()) {
            const TAnalysisBlock* b = tap.Peek();
            if (!b) {
                std::this_thread::yield();
                continue;
            }
            if (b->L[0] != expect || b->L[511] != expect || b->R[300] != -expect) ++torn;
            expect = b->L[0] + 1.0f;
            ++read;
            tap.Release();
        }
    });
    std::vector<float> l(512), r(512);
    for (int i = 0; i < kCount;) {
        std::fill(l.begin(), l.end(), static_cast<float>(i));
        std::fill(r.begin(), r.end(), -static_cast<float>(i));
        const auto before = tap.DroppedBlocks();
        tap.Push(l.data(), r.data(), 512, 44100);
        if (tap.DroppedBlocks() == before) ++i;
        else std::this_thread::yield();  // full: hand the same block over again
    }
    done = true;
    reader.join();
    EXPECT_EQ(read, kCount);
    EXPECT_EQ(torn, 0);
}
