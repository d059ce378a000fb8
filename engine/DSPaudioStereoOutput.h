#pragma once

#include "engine/DSPAudioObjects.h"

#include <atomic>
#include <limits>

class TDSPAudioStereoOutput : public TCustomAudioObject {
public:
    // The gain moves toward a new volume by at most this much per sample (a full
    // swing takes 2048 samples, about 46 ms at 44100 Hz): no zipper noise.
    static constexpr double kRampIncrement = 1.0 / 2048;
    static constexpr double kSilenceDB = -std::numeric_limits<double>::infinity();

    explicit TDSPAudioStereoOutput(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TDSPAudioStereoOutput"; }
    void ClearMix(double* mixL, double* mixR);
    void OutputStage(double* mixL, double* mixR);
    void Process(double* mixL, double* mixR, std::uint32_t) override {
        if (Muted())
            ClearMix(mixL, mixR);
        else
            OutputStage(mixL, mixR);
    }

    // The volume of what the device plays, in dB from -infinity to 0 (higher values
    // count as 0, NaN changes nothing). GUI thread; the pass ramps to it.
    void SetVolumeDB(double dB);
    double VolumeDB() const { return FVolumeDB; }
    // The gain the pass ramps to, and the one it reached at the end of its last block.
    double TargetGain() const { return FTargetGain.load(std::memory_order_relaxed); }
    double CurrentGain() const { return FCurrentGain.load(std::memory_order_relaxed); }

    // The linear gain of a volume in dB (0 for -infinity).
    static double GainOfDB(double dB);

private:
    double FVolumeDB = 0.0;
    std::atomic<double> FTargetGain{1.0};
    std::atomic<double> FCurrentGain{1.0};
};
