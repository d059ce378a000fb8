// The stereo picture: the recent samples as points of the goniometer (mono upright,
// opposite phase level), with the phase correlation and the balance of the channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TGonioSettings {
    double Persistence = 0.25;  // seconds a point stays visible, up to kMaxPersistence
    bool AutoGain = true;       // scale the picture to the recent peak
    double FixedGainDb = 0.0;   // otherwise: full scale at the edge, raised by this much
    double IntegrationTime = 0.3;  // seconds over which correlation and balance are integrated
    bool operator==(const TGonioSettings&) const = default;
};

// A point of the picture: x = (R - L) / 2, y = (L + R) / 2, so that full-scale mono
// reaches (0, 1) and full-scale left alone (-1/2, 1/2): every sample lies within the
// square |x| + |y| <= 1.
struct TGonioPoint {
    float X, Y;
};

// The values beside the picture.
struct TStereoData {
    double Correlation = 0.0, Balance = 0.0, BalanceDb = 0.0;
};

class TGoniometer {
public:
    static constexpr double kMaxPersistence = 2.0;

    explicit TGoniometer(double sampleRate = 44100.0, const TGonioSettings& settings = {});

    const TGonioSettings& Settings() const { return FSettings; }
    void SetSettings(const TGonioSettings& settings);
    double SampleRate() const { return FRate; }
    void SetSampleRate(double rate);
    void Reset();

    void AddFrames(const float* left, const float* right, std::size_t n);

    // -1 (opposite phase) ... +1 (mono); 0 while either channel is silent.
    double Correlation() const;
    // -1 (left alone) ... +1 (right alone), from the channels' energies; 0 in silence.
    double Balance() const;
    // Right over left in dB (positive: right louder); 0 in silence.
    double BalanceDb() const;
    TStereoData Data() const { return {Correlation(), Balance(), BalanceDb()}; }
    // What the points are multiplied by to be drawn: 1 / the recent peak (auto), or the fixed gain.
    double Gain() const;

    // Points written since the reset; the last Persistence seconds of them are kept.
    std::uint64_t Written() const { return FWritten; }
    // Appends the points from `from` (counted from the reset; older ones are gone) to the
    // newest, oldest first; returns the index of the first point appended.
    std::uint64_t CopyPoints(std::uint64_t from, std::vector<TGonioPoint>& out) const;
    // The number of points the persistence keeps.
    std::size_t Persisting() const;

private:
    double FRate;
    TGonioSettings FSettings;
    std::vector<TGonioPoint> FPoints;  // a ring of kMaxPersistence seconds
    std::uint64_t FWritten = 0;
    double FLR = 0, FLL = 0, FRR = 0;  // exponentially integrated products
    double FKeep = 0;                  // per-sample factor of the integration
    double FPeak = 0;                  // recent peak of |L|, |R|, released slowly
    double FRelease = 0;               // per-sample factor of the peak's release
};
