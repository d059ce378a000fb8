/*
 * Implements the forward-only block list and the one-shot sample-rate conversion. The constructor
 * checks its sizes and lets AddBuffers allocate, which grows the block table and the count
 * together so GetNumBuffers can compare them. NextBuffer and SetPosition move one position that
 * never passes the last block. ConvertSampleRate_Float32 does not use the block list: it checks
 * the input, sizes an output vector from the ratio, makes one libsamplerate call and swaps the
 * result into the caller's vector only on success.
 */
#include "threads/AudioRingBuffer.h"

#include "platform/MessageBox.h"

#include <samplerate.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace AudioRingBuffer {

// FNumBuffers starts at 0 because AddBuffers adds to it, which leaves it equal to NumBuffers.
TRingBuffer::TRingBuffer(std::uint32_t NumBuffers, std::uint32_t ABufSize) : FNumBuffers(0), BufSize(ABufSize) {
    if (NumBuffers < 1 || ABufSize < 1)
        throw std::invalid_argument("TRingBuffer: NumBuffers and BufSize must be at least 1");
    AddBuffers(NumBuffers);
}

void TRingBuffer::AddBuffers(std::uint32_t Count) {
    if (Count < 1) throw std::invalid_argument("TRingBuffer.AddBuffers: Count must be at least 1");
    // Written as a subtraction so the check itself cannot wrap: with 10 blocks, any Count above
    // UINT32_MAX - 10 is refused.
    if (Count > UINT32_MAX - FNumBuffers) throw std::length_error("TRingBuffer.AddBuffers: too many blocks");
    Buffers.reserve(static_cast<std::size_t>(FNumBuffers) + Count);
    for (std::uint32_t i = 0; i < Count; ++i) Buffers.emplace_back(BufSize, std::uint8_t{0});
    FNumBuffers += Count;
}

std::uint32_t TRingBuffer::GetNumBuffers() const {
    if (Buffers.size() != FNumBuffers) {
        ShowMessage("An audio block list of Wavory is damaged: the audio in it is dropped.", TMessageKind::Error);
        return 0;
    }
    return FNumBuffers;
}

std::uint8_t* TRingBuffer::NextBuffer() noexcept {
    std::uint8_t* block = Buffers[BlockPos].data();
    // On the last block the position stays put, so later calls keep returning that block.
    if (BlockPos + 1 != FNumBuffers) ++BlockPos;
    return block;
}

void TRingBuffer::SetPosition(std::uint32_t Position) noexcept {
    // With 8 blocks, SetPosition(20) lands on block 7.
    BlockPos = Position < FNumBuffers ? Position : FNumBuffers - 1;
}

std::int32_t ConvertSampleRate_Float32(std::vector<float>& Buffer, std::uint32_t SrcRate, std::uint32_t DstRate,
                                       std::uint32_t Channels, std::int64_t Frames, int ConverterType) {
    if (SrcRate < 11025 || SrcRate > 192000) return -1;
    // Frames must fit in the buffer's whole frames: 1000 floats with 2 channels allow at most 500
    // frames.
    if (Channels < 1 || Frames < 1 || static_cast<std::uint64_t>(Frames) > Buffer.size() / Channels) return 0;
    const double ratio = static_cast<double>(DstRate) / static_cast<double>(SrcRate);
    if (!src_is_valid_ratio(ratio)) return 0;
    // 44100 frames converted from 44100 to 48000 Hz give a ratio of about 1.088 and 48000 output
    // frames.
    const double outFrames = std::nearbyint(static_cast<double>(Frames) * ratio);
    if (outFrames < 1.0 || outFrames > static_cast<double>(INT32_MAX)) return 0;

    // Sized by frames: libsamplerate may fill every one of the output frames.
    std::vector<float> out;
    try {
        out.resize(static_cast<std::size_t>(outFrames) * Channels);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }

    SRC_DATA data{};
    data.data_in = Buffer.data();
    data.data_out = out.data();
    data.input_frames = static_cast<long>(Frames);
    data.output_frames = static_cast<long>(outFrames);
    data.src_ratio = ratio;
    if (src_simple(&data, ConverterType, static_cast<int>(Channels)) != 0) return 0;
    if (data.output_frames_gen < 1) return 0;

    // libsamplerate may generate fewer frames than requested, so the vector is cut to those frames
    // before it replaces Buffer.
    out.resize(static_cast<std::size_t>(data.output_frames_gen) * Channels);
    Buffer.swap(out);
    return static_cast<std::int32_t>(data.output_frames_gen);
}

}  // namespace AudioRingBuffer
