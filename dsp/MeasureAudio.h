// Reduces the last played block to levels for the meters: block peak, or block RMS
// plus 3 dB ("QPPM") with a held level that averages about one second.
#pragma once

#include <cstdint>

// Levels in tenths of a decibel relative to 16-bit full scale.
struct TAudioLevelReport {
    std::int32_t LevelL = 0;
    std::int32_t LevelR = 0;
    std::int32_t HoldL = 0;
    std::int32_t HoldR = 0;
};

// What one block of 512 samples per channel contributes to the meters: the largest
// magnitude and the sum of squares (full scale 1.0) per channel.
struct TBlockSummary {
    double PeakL = 0.0, PeakR = 0.0;
    double EnergyL = 0.0, EnergyR = 0.0;
};

// Non-finite samples count as 0.
TBlockSummary SummarizeBlock(const double* left, const double* right);

class TAudioMeasurement {
public:
    static constexpr int kBlockSamples = 512;
    static constexpr int kHistory = 86;

    // mode 0 Peak, 1 QPPM, on the two channels' blocks of 512 samples (either may be
    // null: nothing is measured, the levels fall). intervalMs: the caller's tick.
    // Without AutoFallback a tick without a measured block leaves report untouched.
    void Measure(std::uint8_t mode, std::uint32_t intervalMs, TAudioLevelReport& report, const double* left,
                 const double* right);

    // The split of Measure for a meter fed with every block: each block's summary
    // in order, then one report per tick over all of them.
    void AddBlock(std::uint8_t mode, const TBlockSummary& block);
    void Report(std::uint32_t intervalMs, TAudioLevelReport& report);

    bool AutoFallback = false;

private:
    void MeasurePeak(const TBlockSummary& block);
    void MeasureQPPM(const TBlockSummary& block);

    // Levels are kept as tenths of a dB plus 960, so that silence is -3 and full scale 960.
    float SumL = -963.0f, SumR = 0.0f;
    float HoldL = -963.0f, HoldR = -963.0f;
    std::uint32_t Count = 0;
    float LevelL = 0.0f, LevelR = 0.0f;
    float PrevHoldL = 0.0f, PrevHoldR = 0.0f;
    double PeakAmpL = 0.0, PeakAmpR = 0.0;
    long double EnergyL[kHistory] = {};
    long double EnergyR[kHistory] = {};
};
