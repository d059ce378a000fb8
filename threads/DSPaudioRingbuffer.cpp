/*
 * Implements the block ring: a table of zero-filled heap blocks, a write index moved by the
 * producer and a read index moved by the consumer. NextIndex holds the difference between the
 * modes: linear stops on the last block and cyclic wraps to 0. The producer methods fill or hand
 * out block WriteIndex, then publish it by storing the advanced index with release. GetReadBuffer
 * claims a block with a compare-exchange on ReadIndex, so a concurrent seek is not lost. ReadCount
 * counts cyclic reads so that TotalBytesRead can report the bytes consumed.
 */
#include "threads/DSPaudioRingbuffer.h"

#include <algorithm>
#include <cstring>

namespace DSPaudioRingbuffer {

namespace {

std::unique_ptr<std::uint8_t[]> NewBlock(std::uint32_t size) {
    return std::make_unique<std::uint8_t[]>(size);  // value-initialised: zero-filled
}

}  // namespace

// FNumBuffers is set only after every block exists; if an allocation throws, the members are
// destroyed and the unique_ptrs free the blocks already made.
TRingBuffer::TRingBuffer(std::uint32_t NumBuffers, std::uint32_t BufSize, bool Cyclic)
    : FNumBuffers(0), FBufSize(BufSize), FCyclic(Cyclic) {
    if (NumBuffers < 1 || BufSize < 1)
        throw ERingBuffer("Exception in TRingBuffer.Create(): NumBuffers and BufSize must be at least 1");
    FBuffers.reserve(NumBuffers);
    for (std::uint32_t i = 0; i < NumBuffers; ++i) FBuffers.push_back(NewBlock(FBufSize));
    FNumBuffers = NumBuffers;
}

TRingBuffer::~TRingBuffer() = default;

void TRingBuffer::AddBuffers(std::uint32_t Count) {
    if (Count < 1) throw ERingBuffer("Exception in TRingBuffer.AddBuffers(): Count must be at least 1");
    if (Count > UINT32_MAX - FNumBuffers)
        throw ERingBuffer("Exception in TRingBuffer.AddBuffers(): too many blocks");
    FBuffers.reserve(static_cast<std::size_t>(FNumBuffers) + Count);
    for (std::uint32_t i = 0; i < Count; ++i) FBuffers.push_back(NewBlock(FBufSize));
    FNumBuffers += Count;
}

void TRingBuffer::Reset() {
    FWriteIndex.store(0, std::memory_order_release);
    FReadIndex.store(0, std::memory_order_release);
    FLastBuffer.store(0, std::memory_order_release);
    FReadCount.store(0, std::memory_order_relaxed);
}

std::uint32_t TRingBuffer::NextIndex(std::uint32_t Index) const noexcept {
    // With 4 blocks, index 3 (or any higher index) becomes 0 in cyclic mode and stays 3 in linear
    // mode.
    if (Index >= FNumBuffers - 1) return FCyclic ? 0 : FNumBuffers - 1;
    return Index + 1;
}

std::uint8_t* TRingBuffer::GetWriteBuffer() noexcept {
    const std::uint32_t w = FWriteIndex.load(std::memory_order_relaxed);
    // An index written out of range through SetWriteIndex is held to the last block.
    std::uint8_t* block = FBuffers[std::min(w, FNumBuffers - 1)].get();
    FWriteIndex.store(NextIndex(w), std::memory_order_release);
    return block;
}

void TRingBuffer::CommitWriteBuffer() noexcept {
    const std::uint32_t w = FWriteIndex.load(std::memory_order_relaxed);
    FWriteIndex.store(NextIndex(w), std::memory_order_release);
}

bool TRingBuffer::IsFull() const noexcept {
    const std::uint32_t w = FWriteIndex.load(std::memory_order_relaxed);
    // Cyclic mode keeps one block free: PushBlock refuses the block that would make WriteIndex
    // equal ReadIndex, so equal indexes can only mean empty (HasData) and a ring of N blocks holds
    // at most N-1 unread blocks.
    if (!FCyclic) return w >= FNumBuffers - 1;
    return NextIndex(w) == FReadIndex.load(std::memory_order_acquire);
}

bool TRingBuffer::PushBlock(const void* Data, std::uint32_t Size) noexcept {
    if (IsFull()) return false;
    const std::uint32_t w = FWriteIndex.load(std::memory_order_relaxed);
    std::uint8_t* block = FBuffers[std::min(w, FNumBuffers - 1)].get();
    const std::uint32_t n = std::min(Size, FBufSize);
    if (n > 0) std::memcpy(block, Data, n);
    // Zeroing the tail makes a short block end in silence instead of bytes left over from earlier
    // use of that block.
    if (n < FBufSize) std::memset(block + n, 0, FBufSize - n);
    FWriteIndex.store(NextIndex(w), std::memory_order_release);
    return true;
}

std::uint8_t* TRingBuffer::GetReadBuffer() noexcept {
    // A cyclic call always hands out a block, so counting here matches the number of blocks read.
    if (FCyclic) FReadCount.fetch_add(1, std::memory_order_relaxed);
    // The user interface may seek (write ReadIndex) while the callback reads: a
    // compare-exchange keeps such a seek instead of overwriting it.
    std::uint32_t r = FReadIndex.load(std::memory_order_acquire);
    for (;;) {
        std::uint32_t next;
        // In a linear ring the last block is never handed out by this method: ReadIndex stays on
        // it and the result is nullptr.
        if (r < FNumBuffers - 1) {
            next = r + 1;
        } else if (FCyclic) {
            next = 0;
        } else {
            return nullptr;
        }
        // On failure compare_exchange_weak reloads r with the current index, such as one written
        // by a seek, and the loop works out next again; a spurious failure only repeats the loop.
        if (FReadIndex.compare_exchange_weak(r, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return FBuffers[std::min(r, FNumBuffers - 1)].get();
    }
}

bool TRingBuffer::HasData() const noexcept {
    return FWriteIndex.load(std::memory_order_acquire) != FReadIndex.load(std::memory_order_acquire);
}

void TRingBuffer::SkipToWriteIndex() noexcept {
    FReadIndex.store(FWriteIndex.load(std::memory_order_acquire), std::memory_order_release);
    // ReadCount restarts so that TotalBytesRead counts from the skip onwards.
    FReadCount.store(0, std::memory_order_relaxed);
}

std::uint64_t TRingBuffer::TotalBytesRead() const noexcept {
    if (!FCyclic) return 0;
    // With 4096-byte blocks, 100 cyclic reads give 409600 bytes.
    return static_cast<std::uint64_t>(FBufSize) * FReadCount.load(std::memory_order_relaxed);
}

}  // namespace DSPaudioRingbuffer
