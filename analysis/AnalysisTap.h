// Blocks of the signal for the analysers: the audio thread hands each block over
// without waiting, and one reader (the analyser's worker) takes them in order.
#pragma once

#include "dsp/SpscRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Which signal of the mixer a tap carries: the mix as it leaves for the device, the
// input strip's signal (heard or not), or the file player's alone.
enum class TAnalysisSource { Output, Input, Player };
constexpr int kAnalysisSources = 3;

// One block of up to 512 stereo frames, left and right apart.
struct TAnalysisBlock {
    static constexpr std::size_t kMaxFrames = 512;
    float L[kMaxFrames];
    float R[kMaxFrames];
    std::uint32_t Frames;
    std::uint32_t Rate;
};

class TAnalysisTap {
public:
    // 128 blocks: 1.5 s at 44100 Hz that the reader may lag behind before blocks drop.
    static constexpr std::size_t kBlocks = 128;

    // Blocks are handed over only while a reader wants them.
    std::atomic<bool> Enabled{false};

    // Audio thread: one block of `frames` frames (more than 512 go in several blocks).
    // Never waits, allocates or locks; a block that finds the ring full is dropped and counted.
    void Push(const double* left, const double* right, std::size_t frames, std::uint32_t sampleRate);
    void Push(const float* left, const float* right, std::size_t frames, std::uint32_t sampleRate);

    // The reader: the oldest block not read yet, or null; Release frees it.
    const TAnalysisBlock* Peek() { return FRing.BeginRead(); }
    void Release() { FRing.EndRead(); }
    // The reader: forgets every block not read yet.
    void Clear() { FRing.Clear(); }

    std::uint64_t HandedBlocks() const { return FHanded.load(std::memory_order_relaxed); }
    std::uint64_t DroppedBlocks() const { return FDropped.load(std::memory_order_relaxed); }

private:
    template <class T>
    void PushSamples(const T* left, const T* right, std::size_t frames, std::uint32_t sampleRate);

    TSpscRing<TAnalysisBlock, kBlocks> FRing;
    std::atomic<std::uint64_t> FHanded{0}, FDropped{0};
};
