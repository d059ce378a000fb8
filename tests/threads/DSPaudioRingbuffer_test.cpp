/*
 * Tests TRingBuffer, a ring of equal-sized blocks that runs in a linear or a cyclic mode. The
 * helpers stamp each block with its number through the write path, so reads can be identified
 * without comparing pointers. The tests cover the index rules: a linear ring stops short of its
 * last block, while a cyclic one wraps and counts the bytes read. They also cover growth with
 * AddBuffers, refused zero sizes, a producer side that reports a full ring instead of overtaking
 * the reader, and skipping a late reader forward. Two further tests check that nothing allocates
 * or locks under the real-time guard, and that blocks cross threads whole and in order.
 */
#include "threads/DSPaudioRingbuffer.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using DSPaudioRingbuffer::ERingBuffer;
using DSPaudioRingbuffer::TRingBuffer;

namespace {

// Writes the block number into the first four bytes of every block, through the
// write path, so that reads can be identified independently of pointers.
void NumberBlocks(TRingBuffer& ring) {
    // Each call hands out the next block in order, so block i gets the number i. With exactly as
    // many writes as blocks, even the linear ring, which repeats its last block on extra writes,
    // gives every block once.
    for (std::uint32_t i = 0; i < ring.GetNumBuffers(); ++i) {
        std::uint8_t* b = ring.GetWriteBuffer();
        std::memcpy(b, &i, sizeof i);
    }
    // Reset rewinds the indexes but keeps the contents, so the reads that follow start at block 0
    // and find the stamped numbers.
    ring.Reset();
}

std::uint32_t BlockNumber(const std::uint8_t* b) {
    std::uint32_t n;
    // memcpy rather than a pointer cast, so the read does not depend on the block's alignment.
    std::memcpy(&n, b, sizeof n);
    return n;
}

}  // namespace

// A linear ring of 1000 blocks gives reads for blocks 0 to 998 only. The read index stops at 999,
// and every later read answers null without moving it.
TEST(BlockRing, LinearRingHandsOutAllButItsLastBlock) {
    TRingBuffer ring(1000, 2048, false);
    NumberBlocks(ring);
    for (std::uint32_t i = 0; i < 999; ++i) {
        const std::uint8_t* b = ring.GetReadBuffer();
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(BlockNumber(b), i);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ring.GetReadBuffer(), nullptr);
        EXPECT_EQ(ring.ReadIndex(), 999u);
    }
    // Unlike the cyclic ring, the linear one counts no bytes read.
    EXPECT_EQ(ring.TotalBytesRead(), 0u);
    // A seek past the end also answers none rather than reaching outside the table.
    ring.SetReadIndex(5000);
    EXPECT_EQ(ring.GetReadBuffer(), nullptr);
}

// With 1000 blocks of 2048 bytes, the 1000th read returns block 999 and wraps the index to 0,
// having counted 1000 × 2048 = 2048000 bytes. The next read is block 0 again, and Reset clears the
// count.
TEST(BlockRing, CyclicRingWrapsAndCountsEveryRead) {
    TRingBuffer ring(1000, 2048, true);
    NumberBlocks(ring);
    const std::uint8_t* b = nullptr;
    for (int i = 0; i < 1000; ++i) b = ring.GetReadBuffer();
    EXPECT_EQ(BlockNumber(b), 999u);
    EXPECT_EQ(ring.ReadIndex(), 0u);
    EXPECT_EQ(ring.TotalBytesRead(), 2048000u);
    EXPECT_EQ(BlockNumber(ring.GetReadBuffer()), 0u);
    ring.Reset();
    EXPECT_EQ(ring.TotalBytesRead(), 0u);
}

// Each case gives the mode and how many blocks are written into a 1000-block ring, then the write
// index and HasData expected afterwards.
TEST(BlockRing, WriteIndexRules) {
    struct Case {
        bool cyclic;
        int writes;
        std::uint32_t writeIndex;
        bool hasData;
    };
    // A cyclic ring wraps its write index modulo 1000, so 1000 writes bring it back onto read
    // index 0 and HasData turns false. A linear ring clamps at 999 however many writes follow.
    const Case cases[] = {
        {true, 0, 0, false},     {true, 1, 1, true},      {true, 999, 999, true},
        {true, 1000, 0, false},  // overtaken: the 1000 blocks are no longer seen
        {false, 999, 999, true}, {false, 1005, 999, true},
    };
    for (const Case& c : cases) {
        TRingBuffer ring(1000, 16, c.cyclic);
        for (int i = 0; i < c.writes; ++i) ring.GetWriteBuffer();
        EXPECT_EQ(ring.WriteIndex(), c.writeIndex) << c.cyclic << " " << c.writes;
        EXPECT_EQ(ring.HasData(), c.hasData) << c.cyclic << " " << c.writes;
    }
}

// In a three-block linear ring the first three writes get three distinct blocks. A fourth returns
// the last block again and leaves the write index at 2.
TEST(BlockRing, LinearWriteOnLastBlockHandsItOutAgain) {
    TRingBuffer ring(3, 8, false);
    std::uint8_t* b0 = ring.GetWriteBuffer();
    std::uint8_t* b1 = ring.GetWriteBuffer();
    std::uint8_t* last = ring.GetWriteBuffer();
    EXPECT_NE(b0, b1);
    EXPECT_NE(b1, last);
    EXPECT_EQ(ring.WriteIndex(), 2u);
    EXPECT_EQ(ring.GetWriteBuffer(), last);
    EXPECT_EQ(ring.WriteIndex(), 2u);
}

// Run in both modes: Reset clears the read index, LastBuffer and HasData. After that, one write
// makes data available and one read consumes it.
TEST(BlockRing, HasDataFollowsWritesAndReads) {
    for (bool cyclic : {false, true}) {
        TRingBuffer ring(10, 16, cyclic);
        ring.GetWriteBuffer();
        ring.GetReadBuffer();
        ring.GetWriteBuffer();
        ring.SetLastBuffer(7);
        ring.Reset();
        EXPECT_FALSE(ring.HasData());
        EXPECT_EQ(ring.LastBuffer(), 0u);
        EXPECT_EQ(ring.ReadIndex(), 0u);
        ring.GetWriteBuffer();
        EXPECT_TRUE(ring.HasData());
        ring.GetReadBuffer();
        EXPECT_FALSE(ring.HasData());
    }
}

// Blocks are zero from construction. A write after Reset goes to block 0, and a second Reset keeps
// its bytes, so the first read sees 0xAB in the last byte.
TEST(BlockRing, BlocksStartZeroedAndResetKeepsContents) {
    TRingBuffer ring(4, 32, true);
    std::vector<std::uint8_t> zeros(32, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(ring.GetReadBuffer(), zeros.data(), 32), 0);
    ring.Reset();
    std::memset(ring.GetWriteBuffer(), 0xAB, 32);
    ring.Reset();
    EXPECT_EQ(ring.GetReadBuffer()[31], 0xAB);
}

// Growing a full linear ring from 1000 to 2000 blocks keeps both indexes and the addresses and
// contents of the first 1000 blocks. The new blocks read as zeros, and the linear reader again
// stops short of the last one.
TEST(BlockRing, AddBuffersKeepsBlocksContentsAndIndexes) {
    TRingBuffer ring(1000, 2048, false);
    std::vector<std::uint8_t*> before;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        before.push_back(ring.GetWriteBuffer());
        std::memcpy(before.back(), &i, sizeof i);
    }
    ring.SetWriteIndex(500);
    ring.SetReadIndex(123);
    ring.AddBuffers(1000);
    EXPECT_EQ(ring.GetNumBuffers(), 2000u);
    EXPECT_EQ(ring.WriteIndex(), 500u);
    EXPECT_EQ(ring.ReadIndex(), 123u);
    ring.SetReadIndex(0);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        std::uint8_t* b = ring.GetReadBuffer();
        EXPECT_EQ(b, before[i]);  // the blocks themselves never move
        EXPECT_EQ(BlockNumber(b), i);
    }
    std::vector<std::uint8_t> zeros(2048, 0);
    // Reads 1000 to 1998: the 999 new blocks a linear ring hands out before its last.
    for (std::uint32_t i = 1000; i < 1999; ++i) EXPECT_EQ(std::memcmp(ring.GetReadBuffer(), zeros.data(), 2048), 0);
    EXPECT_EQ(ring.GetReadBuffer(), nullptr);
}

// A zero block count or a zero block size throws ERingBuffer at construction, and so does adding
// zero blocks.
TEST(BlockRing, RefusesEmptyGeometry) {
    EXPECT_THROW(TRingBuffer(0, 2048, true), ERingBuffer);
    EXPECT_THROW(TRingBuffer(10, 0, false), ERingBuffer);
    TRingBuffer ring(1, 1, true);
    EXPECT_THROW(ring.AddBuffers(0), ERingBuffer);
    EXPECT_EQ(ring.GetReadBuffer(), ring.GetReadBuffer());  // one cyclic block: always block 0
}

// A cyclic ring of 4 blocks accepts only 3 pushes before IsFull, so the writer never reaches the
// block the reader takes next. A full ring refuses the push instead of overwriting.
TEST(BlockRing, ProducerSeesFullRingAndDropsInsteadOfOvertaking) {
    TRingBuffer ring(4, 8, true);
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(ring.PushBlock(data, 8));
    EXPECT_TRUE(ring.PushBlock(data, 8));
    // A 3-byte push still takes one whole block; its other 5 bytes are zeroed, as checked below.
    EXPECT_TRUE(ring.PushBlock(data, 3));
    EXPECT_TRUE(ring.IsFull());
    EXPECT_FALSE(ring.PushBlock(data, 8));
    EXPECT_EQ(ring.WriteIndex(), 3u);
    const std::uint8_t* first = ring.GetReadBuffer();
    EXPECT_EQ(first[7], 8);
    EXPECT_FALSE(ring.IsFull());
    // Reading block 0 frees one slot, so exactly one more push succeeds and the ring is full
    // again.
    EXPECT_TRUE(ring.PushBlock(data, 8));  // into block 3, not block 0 the reader holds
    EXPECT_TRUE(ring.IsFull());
    ring.GetReadBuffer();
    // The second read here is block 2, the short one: its bytes 1, 2, 3 are followed by zeros, and
    // block 3 is still unread.
    const std::uint8_t* short_block = ring.GetReadBuffer();
    EXPECT_EQ(short_block[2], 3);
    EXPECT_EQ(short_block[3], 0);  // a short block is padded with silence
    EXPECT_TRUE(ring.HasData());

    // The linear ring also refuses pushes after the same N - 1 blocks.
    TRingBuffer linear(4, 8, false);
    int pushed = 0;
    while (linear.PushBlock(data, 8)) ++pushed;
    EXPECT_EQ(pushed, 3);  // the same N - 1 blocks a linear reader can get
}

// After 5 pushes into 8 blocks and one read, SkipToWriteIndex moves the read index to the write
// index 5. This leaves nothing to read and the byte count at 0, even though a block was read
// before. The next push and read bring the count to 4.
TEST(BlockRing, LateConsumerSkipsToProducer) {
    TRingBuffer ring(8, 4, true);
    const std::uint8_t old_data[4] = {1, 1, 1, 1};
    const std::uint8_t new_data[4] = {2, 2, 2, 2};
    for (int i = 0; i < 5; ++i) ring.PushBlock(old_data, 4);
    ring.GetReadBuffer();
    ring.SkipToWriteIndex();
    EXPECT_FALSE(ring.HasData());
    EXPECT_EQ(ring.TotalBytesRead(), 0u);
    EXPECT_EQ(ring.ReadIndex(), 5u);
    ring.PushBlock(new_data, 4);
    ASSERT_TRUE(ring.HasData());
    EXPECT_EQ(ring.GetReadBuffer()[0], 2);
    EXPECT_FALSE(ring.HasData());
    EXPECT_EQ(ring.TotalBytesRead(), 4u);
}

// Inside the guard's scope, each operation a real-time thread calls runs 40 times on both modes.
// The guard must record no allocation and no lock.
TEST(BlockRing, RealtimeOperationsAllocateAndLockNothing) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "real-time guard is off in sanitizer builds";
    TRingBuffer cyclic(16, 2048, true);
    TRingBuffer linear(16, 2048, false);
    std::vector<std::uint8_t> block(2048, 7);
    // Clears earlier counts so that only what happens inside the guard is checked.
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int i = 0; i < 40; ++i) {
            cyclic.PushBlock(block.data(), 2048);
            std::memcpy(cyclic.BeginWriteBuffer(), block.data(), 2048);
            cyclic.CommitWriteBuffer();
            (void)cyclic.IsFull();
            while (cyclic.HasData()) (void)cyclic.GetReadBuffer();
            (void)cyclic.TotalBytesRead();
            cyclic.SkipToWriteIndex();
            (void)linear.GetWriteBuffer();
            (void)linear.GetReadBuffer();
            // Moves the linear reader back to 0 once it passes 10, so its reads keep returning
            // blocks instead of null at the end of the ring.
            linear.SetReadIndex(linear.ReadIndex() > 10 ? 0 : linear.ReadIndex());
            (void)linear.LastBuffer();
        }
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
}

// Each block carries its sequence number in every word: a block read before the
// producer finished it, or a block overwritten while the reader holds it, shows
// mixed words; a lost or repeated block shows a gap in the sequence.
TEST(BlockRing, BlocksPublishedAcrossThreadsArriveWholeAndInOrder) {
    // The run is made twice: once with PushBlock copying a whole block, and once with
    // BeginWriteBuffer and CommitWriteBuffer filling the block in place.
    constexpr std::uint32_t kWords = 64;
    constexpr std::uint32_t kBlocks = 200000;
    for (bool twoPhase : {false, true}) {
        TRingBuffer ring(8, kWords * 4, true);
        // Set by the consumer on the first bad word. It also ends the producer's wait loops, so
        // the join cannot hang after a failure.
        std::atomic<bool> failed{false};
        std::thread producer([&] {
            std::uint32_t words[kWords];
            for (std::uint32_t seq = 1; seq <= kBlocks; ++seq) {
                for (auto& w : words) w = seq;
                if (twoPhase) {
                    while (ring.IsFull() && !failed) std::this_thread::yield();
                    std::uint32_t* b = reinterpret_cast<std::uint32_t*>(ring.BeginWriteBuffer());
                    // Writing in place word by word widens the window in which a block read before
                    // CommitWriteBuffer would show mixed words.
                    for (std::uint32_t k = 0; k < kWords; ++k) b[k] = seq;  // word by word, slowly
                    ring.CommitWriteBuffer();
                } else {
                    while (!ring.PushBlock(words, sizeof words) && !failed) std::this_thread::yield();
                }
            }
        });
        std::uint32_t expected = 1;
        while (expected <= kBlocks && !failed) {
            // HasData is checked before every read because a cyclic ring's GetReadBuffer hands out
            // a block even when nothing new was written.
            if (!ring.HasData()) {
                std::this_thread::yield();
                continue;
            }
            const std::uint32_t* b = reinterpret_cast<const std::uint32_t*>(ring.GetReadBuffer());
            for (std::uint32_t k = 0; k < kWords; ++k) {
                if (b[k] != expected) {
                    ADD_FAILURE() << "block " << expected << " word " << k << " holds " << b[k];
                    failed = true;
                    break;
                }
            }
            ++expected;
        }
        producer.join();
        // Every block is read exactly once: 200000 × 64 words × 4 bytes = 51200000 bytes.
        EXPECT_EQ(ring.TotalBytesRead(), std::uint64_t{kBlocks} * kWords * 4) << twoPhase;
    }
}
