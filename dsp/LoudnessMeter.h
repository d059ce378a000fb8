// Loudness per ITU-R BS.1770-4 / EBU R128 (momentary, short-term, integrated,
// loudness range, true peak), measured by libebur128 on a worker thread from
// blocks that the audio thread hands over without waiting.
#pragma once

#include "dsp/SpscRing.h"
#include "dsp/TruePeak.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include <semaphore.h>

// Levels in LUFS and LU, peaks in dBFS and dBTP; minus infinity where nothing was
// measured yet (or the gates let nothing through).
struct TLoudnessReading {
    double Momentary;
    double ShortTerm;
    double Integrated;
    double Range;
    double TruePeakL, TruePeakR;      // largest since the last reset
    double SamplePeakL, SamplePeakR;  // largest since the last reset
};

// One measurement of interleaved frames, stereo unless told otherwise; more channels
// in the WAV order (5.1: L R C LFE Ls Rs; 7.1: L R C LFE, back, side), the LFE not
// measured. Not thread-safe: one thread feeds and reads it.
class TLoudnessMeter {
public:
    // What the meter keeps: everything, or only what the windows up to 400 ms and the
    // peaks need (for a caller that gates the blocks itself: the library's gating
    // blocks cost more than its filters).
    enum class TScope { Everything, ShortWindows };

    explicit TLoudnessMeter(unsigned sampleRate = 44100, unsigned channels = 2, TScope scope = TScope::Everything);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    unsigned SampleRate() const { return FRate; }
    unsigned Channels() const { return FChannels; }
    // Another rate starts the measurement anew.
    void SetSampleRate(unsigned rate);
    // Integrated value, range and peaks start anew.
    void Reset();

    void AddFrames(const float* interleaved, std::size_t frames);
    TLoudnessReading Reading() const;
    // The integrated value, range and peaks alone (momentary and short-term minus
    // infinity): without the sums over their windows, cheap enough for every 100 ms.
    TLoudnessReading ProgrammeReading() const;
    // Largest true peak (amplitude) of a channel in the last AddFrames.
    double LastTruePeak(int channel) const;
    // Largest true and sample peak (amplitude) of a channel since the last reset.
    double TruePeak(int channel) const;
    double SamplePeak(int channel) const;
    // Loudness (LUFS) of the last `ms` milliseconds, up to 3000 (400 with ShortWindows);
    // cheap for short windows.
    double WindowLoudness(unsigned ms) const;

private:
    void* FState = nullptr;  // libebur128's state, for everything but the true peak
    unsigned FRate;
    unsigned FChannels;
    TScope FScope;
    std::unique_ptr<TTruePeak> FTruePeak;
};

// dB of an amplitude; minus infinity for 0.
double AmplitudeToDecibel(double amplitude);

class TLoudnessWorker {
public:
    static constexpr std::size_t kBlockFrames = 512;

    TLoudnessWorker();
    ~TLoudnessWorker();
    TLoudnessWorker(const TLoudnessWorker&) = delete;
    TLoudnessWorker& operator=(const TLoudnessWorker&) = delete;

    // Audio thread: hands one block of 512 frames over while Enabled. Never waits,
    // allocates or locks; a block that finds the ring full is dropped and counted.
    void Push(const double* left, const double* right, std::uint32_t sampleRate);

    // Blocks are handed over only while this is on (the meter's loudness mode).
    std::atomic<bool> Enabled{false};

    // Integrated value, range and peaks start anew with the next block measured.
    void RequestReset() { FResetRequested.store(true, std::memory_order_release); }

    // The values as of the last 100 ms of audio measured (or the last reset), each whole.
    TLoudnessReading Reading() const;
    // The largest true peak of each channel (amplitude) since the last call; 0 for none.
    void TakeRecentTruePeaks(double& left, double& right);

    std::uint64_t MeasuredBlocks() const { return FMeasured.load(std::memory_order_acquire); }
    std::uint64_t HandedBlocks() const { return FHanded.load(std::memory_order_acquire); }
    std::uint64_t DroppedBlocks() const { return FDropped.load(std::memory_order_relaxed); }

private:
    struct TBlock {
        float Frames[2 * kBlockFrames];
        std::uint32_t Rate;
    };

    void Run();
    void Publish(const TLoudnessMeter& meter);

    // 64 blocks: 0.7 s of audio at 44100 Hz that the worker may lag behind.
    TSpscRing<TBlock, 64> FRing;
    sem_t FWake;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FResetRequested{false};
    std::atomic<std::uint64_t> FHanded{0}, FMeasured{0}, FDropped{0};
    std::atomic<double> FMomentary, FShortTerm, FIntegrated, FRange;
    std::atomic<double> FTruePeakL, FTruePeakR, FSamplePeakL, FSamplePeakR;
    std::atomic<double> FRecentPeakL{0.0}, FRecentPeakR{0.0};
    std::thread FThread;
};
