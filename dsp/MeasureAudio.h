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

class TAudioMeasurement {
public:
    static constexpr int kBlockSamples = 512;
    static constexpr int kHistory = 86;

    // mode 0 Peak, 1 QPPM, on the two channels' blocks of 512 samples (either may be
    // null: nothing is measured, the levels fall). intervalMs: the caller's tick.
    // Without AutoFallback a tick without a measured block leaves report untouched.
    void Measure(std::uint8_t mode, std::uint32_t intervalMs, TAudioLevelReport& report, const double* left,
                 const double* right);

    bool AutoFallback = false;

private:
    void MeasurePeak(const double* left, const double* right);
    void MeasureQPPM(const double* left, const double* right);
    void Report(std::uint32_t intervalMs, TAudioLevelReport& report);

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
