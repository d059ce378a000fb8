// Loudness and peaks of whole programmes: a file measured from its first frame to its
// last by the loudness meter the window uses, and several files taken together (an
// album), whose integrated loudness and range gate the blocks of all of them at once.
#pragma once

#include "dsp/LoudnessMeter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

// The 400 ms gating blocks and the 3 s short-term blocks of a programme, counted in
// 0.1 LU bins from -70 LUFS up as the meter's library counts them, so that the blocks
// of several files add up to the album's in constant memory. Each bin of gating blocks
// also sums their energies: the integrated loudness is their exact mean, where the
// library's bins alone would round it by up to 0.05 LU.
class TLoudnessBlocks {
public:
    static constexpr std::size_t kBins = 1000;

    // Mean-square energies (K-weighted and channel-weighted); blocks below the absolute
    // gate of -70 LUFS are not counted.
    void AddGatingBlock(double energy);
    void AddShortTermBlock(double energy);
    void Add(const TLoudnessBlocks& other);

    // BS.1770-4 integrated loudness (LUFS); minus infinity when no block passes the gates.
    double Integrated() const;
    // EBU Tech 3342 loudness range (LU); 0 for fewer blocks than it needs.
    double Range() const;

private:
    std::array<std::uint64_t, kBins> FGating{};
    std::array<double, kBins> FGatingEnergy{};
    std::array<std::uint64_t, kBins> FShortTerm{};
};

// What a programme measures. Levels in LUFS and LU, peaks in dB of the loudest
// channel; minus infinity where nothing was measured (or the gates let nothing through).
struct TProgrammeLoudness {
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();

    double Integrated = -kInfinity;
    double Range = 0.0;
    double MaxMomentary = -kInfinity;
    double MaxShortTerm = -kInfinity;
    double TruePeak = -kInfinity;    // dBTP
    double SamplePeak = -kInfinity;  // dBFS
    double TruePeakAmplitude = 0.0;
    double SamplePeakAmplitude = 0.0;
    double Seconds = 0.0;
};

// ReplayGain 2.0: the gain (dB) that brings a programme to -18 LUFS; NaN for one
// that has no integrated loudness (silence).
constexpr double kReplayGainReference = -18.0;
double ReplayGain(double integrated);

// One file (or stream) measured from start to end: the meter's library filters and
// sums the 100 ms sub-blocks, the blocks here gate them.
class TFileLoudness {
public:
    TFileLoudness(unsigned sampleRate, unsigned channels);

    void AddFrames(const float* interleaved, std::size_t frames);

    // As of the frames added so far.
    TProgrammeLoudness Result() const;
    const TLoudnessBlocks& Blocks() const { return FBlocks; }

private:
    void EndOfSubBlock();

    TLoudnessMeter FMeter;
    // The library steps its blocks every 100 ms of frames, rounded so.
    std::size_t FSubBlockFrames;
    std::size_t FUntilSubBlockEnd;
    std::uint64_t FFrames = 0;
    std::uint64_t FSubBlocks = 0;
    // The energies of the last 30 sub-blocks of 100 ms (a short-term window), newest at FNewest.
    std::array<double, 30> FRecent{};
    std::size_t FNewest = 0;
    double FMaxMomentaryEnergy = 0.0;
    double FMaxShortTermEnergy = 0.0;
    TLoudnessBlocks FBlocks;
};

// Several programmes taken together: the gates see the blocks of all of them, the
// peaks and maxima are the largest of any, the length the sum.
class TAlbumLoudness {
public:
    void Add(const TProgrammeLoudness& file, const TLoudnessBlocks& blocks);
    TProgrammeLoudness Result() const;
    std::size_t Files() const { return FFiles; }

private:
    TLoudnessBlocks FBlocks;
    TProgrammeLoudness FTotal;
    std::size_t FFiles = 0;
};
