// Loudness over the last minutes: momentary and short-term values every 100 ms of
// audio beside the integrated value so far, measured by the level meter's own
// loudness measurement, so that every view and the command line give the same numbers.
#pragma once

#include "dsp/LoudnessMeter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The loudness a delivery is measured against.
enum class TLoudnessTarget { EbuR128, Streaming14, Streaming16 };
double TargetLufs(TLoudnessTarget target);  // -23, -14, -16
const char* TargetName(TLoudnessTarget target);

struct TLoudnessPoint {
    double Seconds;     // audio time since the reset, at the end of the 100 ms
    float Momentary;    // LUFS; minus infinity where nothing was measured yet
    float ShortTerm;
    float Integrated;   // so far
};

class TLoudnessHistory {
public:
    static constexpr double kStepSeconds = 0.1;

    // minutes: how much history is kept (10 minutes: 6000 points).
    explicit TLoudnessHistory(unsigned sampleRate = 44100, double minutes = 10.0);

    unsigned SampleRate() const { return FMeter.SampleRate(); }
    // Another rate starts anew.
    void SetSampleRate(unsigned rate);
    void Reset();

    void AddFrames(const float* left, const float* right, std::size_t n);

    // Points measured since the reset; the last Capacity() are kept.
    std::uint64_t Count() const { return FCount; }
    std::size_t Capacity() const { return FPoints.size(); }
    std::size_t Kept() const { return static_cast<std::size_t>(std::min<std::uint64_t>(FCount, FPoints.size())); }
    // Point i of the kept ones, 0 the oldest.
    const TLoudnessPoint& Point(std::size_t i) const;

    // The kept points, oldest first.
    std::vector<TLoudnessPoint> Points() const;
    // Every value as of the last point (integrated, range, peaks); nothing before it.
    const TLoudnessReading& Reading() const { return FReading; }
    // The kept points, oldest first, into `out` (its memory reused).
    void CopyPoints(std::vector<TLoudnessPoint>& out) const;

private:
    TLoudnessMeter FMeter;
    std::vector<TLoudnessPoint> FPoints;
    std::uint64_t FCount = 0;
    std::uint64_t FFrames = 0;        // since the reset
    std::uint64_t FNextStep;          // the frame count of the next point
    std::vector<float> FInterleaved;  // one chunk for the measurement
    // Energies of the last 30 stretches of 100 ms: the momentary value is the mean of the
    // newest 4, the short-term value of all, without summing 3 s of audio every 100 ms.
    std::array<double, 30> FRecent{};
    std::size_t FNewest = 0;
    TLoudnessReading FReading;
};
