// The block list: fixed-size byte blocks with one position that moves forward and
// stops at the last block; the loader's staging area for decoded MP3 audio. Also
// the whole-buffer sample-rate conversion through libsamplerate.
#pragma once

#include <cstdint>
#include <vector>

namespace AudioRingBuffer {

using TWavBuffer = std::vector<std::uint8_t>;

// Used by one thread only.
class TRingBuffer {
public:
    // NumBuffers and BufSize at least 1 (std::invalid_argument otherwise); blocks are zero-filled.
    TRingBuffer(std::uint32_t NumBuffers, std::uint32_t BufSize);
    virtual ~TRingBuffer() = default;

    // Appends Count zero-filled blocks; existing blocks stay where they are.
    void AddBuffers(std::uint32_t Count);
    std::uint32_t GetBufSize() const noexcept { return BufSize; }
    // The block count; 0 (after the message "Exception - IntToStr( FNumBuffers)")
    // should the table and the count ever disagree.
    std::uint32_t GetNumBuffers() const;
    // Block BlockPos; then BlockPos advances unless it is on the last block.
    std::uint8_t* NextBuffer() noexcept;
    // Sets BlockPos; a position at or beyond the block count is held to the last block.
    void SetPosition(std::uint32_t Position) noexcept;
    std::uint32_t Position() const noexcept { return BlockPos; }

    std::uint32_t LastValidBuf() const noexcept { return FLastValidBuf; }
    void SetLastValidBuf(std::uint32_t Value) noexcept { FLastValidBuf = Value; }

protected:
    std::vector<TWavBuffer> Buffers;
    std::uint32_t FNumBuffers;
    std::uint32_t BufSize;
    std::uint32_t BlockPos = 0;
    std::uint32_t FLastValidBuf = 0;
};

// Blocks of interleaved stereo 16-bit frames (4 bytes each).
class TAudioRingBufferST16 : public TRingBuffer {
public:
    using TRingBuffer::TRingBuffer;
};

// Converts Frames interleaved frames of Channels floats in Buffer from SrcRate to
// DstRate in one libsamplerate call with ConverterType (0: best sinc). On success
// Buffer is replaced by the converted frames and the result is their count; 0 when
// the conversion fails (invalid ratio or channel count, a result that would not
// fit in 32 bits or in memory, a libsamplerate error) and -1 when SrcRate is
// outside 11025..192000 Hz; Buffer is left as it was in both cases.
std::int32_t ConvertSampleRate_Float32(std::vector<float>& Buffer, std::uint32_t SrcRate, std::uint32_t DstRate,
                                       std::uint32_t Channels, std::int64_t Frames, int ConverterType);

}  // namespace AudioRingBuffer
