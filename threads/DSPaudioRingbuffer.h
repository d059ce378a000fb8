// The block ring: a table of fixed-size byte blocks with a write index and a read
// index, either linear (the file player's whole decoded file) or cyclic (a
// recorder's single-producer, single-consumer hand-off from the audio callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DSPaudioRingbuffer {

class ERingBuffer : public std::runtime_error {
public:
    explicit ERingBuffer(const std::string& message) : std::runtime_error(message) {}
};

// Threads: one producer (GetWriteBuffer / BeginWriteBuffer + CommitWriteBuffer /
// PushBlock / IsFull) and one consumer (HasData / GetReadBuffer / SkipToWriteIndex /
// TotalBytesRead). The producer publishes a block by storing WriteIndex with
// release after the block is filled; the consumer loads it with acquire.
// Everything but construction, AddBuffers and Reset is lock-free, allocation-free
// and constant-time.
class TRingBuffer {
public:
    // NumBuffers and BufSize at least 1 (ERingBuffer otherwise); blocks are zero-filled.
    TRingBuffer(std::uint32_t NumBuffers, std::uint32_t BufSize, bool Cyclic);
    ~TRingBuffer();
    TRingBuffer(const TRingBuffer&) = delete;
    TRingBuffer& operator=(const TRingBuffer&) = delete;

    // Appends Count zero-filled blocks; indexes and existing blocks (and pointers to
    // them) stay. Only while no other thread uses the ring.
    void AddBuffers(std::uint32_t Count);
    // Indexes, LastBuffer and ReadCount become 0; block contents stay. Only while
    // no other thread uses the ring (see SkipToWriteIndex for a running producer).
    void Reset();

    std::uint32_t GetBufSize() const noexcept { return FBufSize; }
    std::uint32_t GetNumBuffers() const { return FNumBuffers; }
    bool Cyclic() const noexcept { return FCyclic; }

    // Hands out block WriteIndex and advances WriteIndex at once (in linear mode it
    // stays on the last block). The block is published before the caller fills it,
    // so use this only while no consumer runs (the loader); a concurrent producer
    // uses BeginWriteBuffer/CommitWriteBuffer or PushBlock.
    std::uint8_t* GetWriteBuffer() noexcept;
    // Block WriteIndex, to be filled; nothing is published yet.
    std::uint8_t* BeginWriteBuffer() noexcept { return FBuffers[FWriteIndex.load(std::memory_order_relaxed)].get(); }
    // Publishes the block from BeginWriteBuffer: advances WriteIndex like GetWriteBuffer.
    void CommitWriteBuffer() noexcept;
    // True when one more block would overtake the reader: cyclic, WriteIndex + 1
    // (wrapped) equals ReadIndex; linear, WriteIndex is on the last block.
    bool IsFull() const noexcept;
    // Producer: copies Size bytes (at most BufSize, the rest of the block zeroed)
    // into the next block and publishes it; false, and nothing written, when full.
    bool PushBlock(const void* Data, std::uint32_t Size) noexcept;

    // Hands out block ReadIndex and advances it; nullptr at the last block of a
    // linear ring. Counts every call in cyclic mode.
    std::uint8_t* GetReadBuffer() noexcept;
    bool HasData() const noexcept;
    // Consumer: drops everything not yet read by moving ReadIndex up to WriteIndex
    // and zeroes ReadCount; safe while the producer keeps writing.
    void SkipToWriteIndex() noexcept;
    // BufSize x ReadCount in cyclic mode, 0 in linear mode.
    std::uint64_t TotalBytesRead() const noexcept;

    std::uint32_t WriteIndex() const noexcept { return FWriteIndex.load(std::memory_order_acquire); }
    void SetWriteIndex(std::uint32_t Value) noexcept { FWriteIndex.store(Value, std::memory_order_release); }
    std::uint32_t ReadIndex() const noexcept { return FReadIndex.load(std::memory_order_acquire); }
    void SetReadIndex(std::uint32_t Value) noexcept { FReadIndex.store(Value, std::memory_order_release); }
    std::uint32_t LastBuffer() const noexcept { return FLastBuffer.load(std::memory_order_acquire); }
    void SetLastBuffer(std::uint32_t Value) noexcept { FLastBuffer.store(Value, std::memory_order_release); }

private:
    std::uint32_t NextIndex(std::uint32_t Index) const noexcept;

    std::vector<std::unique_ptr<std::uint8_t[]>> FBuffers;
    std::uint32_t FNumBuffers;
    std::uint32_t FBufSize;
    std::atomic<std::uint64_t> FReadCount{0};
    std::atomic<std::uint32_t> FWriteIndex{0};
    std::atomic<std::uint32_t> FReadIndex{0};
    std::atomic<std::uint32_t> FLastBuffer{0};
    const bool FCyclic;
};

}  // namespace DSPaudioRingbuffer
