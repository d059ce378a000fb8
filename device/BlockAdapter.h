// Real-time helpers shared by the backends whose server works in blocks of its own
// size: the adapter that turns the server's cycles into the pass's 512-frame
// blocks, and a one-writer one-reader ring of frames between two server threads.
// Nothing here allocates, locks or waits once prepared.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

// Runs a pass of fixed 512-frame blocks inside server cycles of any size. The
// output of a cycle comes from blocks computed in that cycle or the one before,
// so it is never late and never has a gap. The input reaches the pass as it came
// when the server's cycles are whole blocks; otherwise a block of silence goes
// before it, once, when the run begins (or, should the server's block size change
// to one that is not, at the first cycle that lacks input): from then on the input
// reaches the pass one block late, and no cycle of whatever size lacks input again.
class TBlockAdapter {
public:
    static constexpr int kBlock = 512;

    // Not real-time: sizes the buffers for cycles of up to maxFrames (longer ones
    // are taken in parts) and forgets what was pending.
    void Prepare(int inChannels, int outChannels, int maxFrames) {
        FInChannels = inChannels;
        FOutChannels = outChannels;
        FMaxFrames = std::max(maxFrames, 1);
        FIn.assign(static_cast<std::size_t>(FMaxFrames + 2 * kBlock) * inChannels, 0.0f);
        FOut.assign(static_cast<std::size_t>(kBlock) * outChannels, 0.0f);
        Reset();
    }
    // Forgets pending input and output (between two runs of the stream).
    void Reset() {
        FInFrames = 0;
        FOutRead = kBlock;
        FPrimed = 0;
        FRunning = false;
    }
    int InChannels() const { return FInChannels; }
    int OutChannels() const { return FOutChannels; }
    // Input frames waiting for the next block (for tests).
    int PendingInput() const { return FInFrames; }

    // Real-time. in: frames × InChannels interleaved floats, or null for silence;
    // out: frames × OutChannels. block(const float* in, float* out) computes one block.
    template <class TBlock>
    void Run(const float* in, float* out, int frames, TBlock&& block) {
        if (!FRunning && frames % kBlock != 0) {
            std::fill(FIn.data(), FIn.data() + static_cast<std::size_t>(kBlock) * FInChannels, 0.0f);
            FInFrames = FPrimed = kBlock;
        }
        FRunning = true;
        while (frames > 0) {
            const int part = std::min(frames, FMaxFrames);
            RunPart(in, out, part, block);
            if (in) in += static_cast<std::size_t>(part) * FInChannels;
            out += static_cast<std::size_t>(part) * FOutChannels;
            frames -= part;
        }
    }

private:
    template <class TBlock>
    void RunPart(const float* in, float* out, int frames, TBlock& block) {
        float* pending = FIn.data() + static_cast<std::size_t>(FInFrames) * FInChannels;
        const std::size_t inFloats = static_cast<std::size_t>(frames) * FInChannels;
        if (in)
            std::memcpy(pending, in, inFloats * sizeof(float));
        else
            std::fill(pending, pending + inFloats, 0.0f);
        FInFrames += frames;
        int done = 0;
        while (done < frames) {
            if (FOutRead == kBlock) {
                if (FInFrames < kBlock) {
                    // A block of silence in all (more only if less than a block of input came in between).
                    const int missing = std::max(kBlock - FInFrames, kBlock - FPrimed);
                    FPrimed = kBlock;
                    const std::size_t shift = static_cast<std::size_t>(missing) * FInChannels;
                    std::memmove(FIn.data() + shift, FIn.data(),
                                 static_cast<std::size_t>(FInFrames) * FInChannels * sizeof(float));
                    std::fill(FIn.data(), FIn.data() + shift, 0.0f);
                    FInFrames += missing;
                }
                block(static_cast<const float*>(FIn.data()), FOut.data());
                FInFrames -= kBlock;
                std::memmove(FIn.data(), FIn.data() + static_cast<std::size_t>(kBlock) * FInChannels,
                             static_cast<std::size_t>(FInFrames) * FInChannels * sizeof(float));
                FOutRead = 0;
            }
            const int take = std::min(frames - done, kBlock - FOutRead);
            std::memcpy(out + static_cast<std::size_t>(done) * FOutChannels,
                        FOut.data() + static_cast<std::size_t>(FOutRead) * FOutChannels,
                        static_cast<std::size_t>(take) * FOutChannels * sizeof(float));
            FOutRead += take;
            done += take;
        }
    }

    int FInChannels = 2;
    int FOutChannels = 2;
    int FMaxFrames = 1;
    std::vector<float> FIn;
    std::vector<float> FOut;
    int FInFrames = 0;
    int FOutRead = kBlock;
    // Frames of silence put before the input since the last reset.
    int FPrimed = 0;
    bool FRunning = false;
};

// Interleaved frames from one real-time thread to another: one writer, one reader.
// The writer never waits (frames that do not fit are dropped and counted); the
// reader takes what is there and fills the rest with silence.
class TFrameRing {
public:
    // Not real-time, and not while either side runs.
    void Prepare(int channels, int capacityFrames) {
        FChannels = channels;
        FCapacity = static_cast<std::uint32_t>(std::max(capacityFrames, 1));
        FData.assign(static_cast<std::size_t>(FCapacity) * channels, 0.0f);
        FWrite.store(0);
        FRead.store(0);
    }
    int Channels() const { return FChannels; }
    std::uint32_t Available() const {
        return static_cast<std::uint32_t>(FWrite.load(std::memory_order_acquire) - FRead.load(std::memory_order_acquire));
    }

    // Writer. Returns the frames written.
    std::uint32_t Write(const float* frames, std::uint32_t count) {
        const std::uint64_t w = FWrite.load(std::memory_order_relaxed);
        const auto used = static_cast<std::uint32_t>(w - FRead.load(std::memory_order_acquire));
        count = std::min(count, FCapacity - used);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = static_cast<std::size_t>((w + i) % FCapacity) * FChannels;
            std::memcpy(&FData[at], frames + static_cast<std::size_t>(i) * FChannels, FChannels * sizeof(float));
        }
        FWrite.store(w + count, std::memory_order_release);
        return count;
    }
    // Reader: `count` frames, silence for what is missing; keeps at most `keep`
    // frames waiting afterwards (older ones are skipped), so that the reader does
    // not fall ever further behind a writer of a faster clock. Returns the frames
    // that were there.
    std::uint32_t Read(float* frames, std::uint32_t count, std::uint32_t keep) {
        std::uint64_t r = FRead.load(std::memory_order_relaxed);
        const std::uint64_t w = FWrite.load(std::memory_order_acquire);
        if (w - r > std::uint64_t{count} + keep) r = w - count - keep;
        const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, w - r));
        for (std::uint32_t i = 0; i < got; ++i) {
            const std::size_t at = static_cast<std::size_t>((r + i) % FCapacity) * FChannels;
            std::memcpy(frames + static_cast<std::size_t>(i) * FChannels, &FData[at], FChannels * sizeof(float));
        }
        std::fill(frames + static_cast<std::size_t>(got) * FChannels, frames + static_cast<std::size_t>(count) * FChannels,
                  0.0f);
        FRead.store(r + got, std::memory_order_release);
        return got;
    }

private:
    int FChannels = 2;
    std::uint32_t FCapacity = 1;
    std::vector<float> FData;
    // Frames written and read since Prepare: 64 bits never wrap.
    std::atomic<std::uint64_t> FWrite{0};
    std::atomic<std::uint64_t> FRead{0};
};
