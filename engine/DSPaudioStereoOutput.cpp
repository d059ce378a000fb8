/*
 * The output stage clears a muted mix, or records the mix before its gain. It then scales the mix,
 * ramping per sample toward the volume the GUI set.
 */
#include "engine/DSPaudioStereoOutput.h"

#include <algorithm>
#include <cmath>

TDSPAudioStereoOutput::TDSPAudioStereoOutput(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otStereoOutput;
    CanRecord = true;
    Volume = 128;
}

double TDSPAudioStereoOutput::GainOfDB(double dB) {
    if (std::isnan(dB)) return 1.0;
    // Positive dB is held at unity, so the volume never amplifies.
    if (dB >= 0) return 1.0;
    // Example: -6 dB gives about 0.501.
    return std::pow(10.0, dB / 20);  // -infinity gives 0
}

void TDSPAudioStereoOutput::SetVolumeDB(double dB) {
    if (std::isnan(dB)) return;
    FVolumeDB = std::min(dB, 0.0);
    FTargetGain.store(GainOfDB(FVolumeDB), std::memory_order_relaxed);
}

void TDSPAudioStereoOutput::ClearMix(double* mixL, double* mixR) {
    std::fill_n(mixL, kBlockFrames, 0.0);
    std::fill_n(mixR, kBlockFrames, 0.0);
}

void TDSPAudioStereoOutput::OutputStage(double* mixL, double* mixR) {
    RecordBlock(mixL, mixR);  // the mix before the output gain
    if (Muted()) return;
    const double base = Volume / 128.0;
    const double target = FTargetGain.load(std::memory_order_relaxed);
    double gain = FCurrentGain.load(std::memory_order_relaxed);
    // Steady state uses one factor per block. A changed target ramps instead: from 1.0 to 0.5
    // takes 1024 samples, which is two blocks.
    if (gain == target) {
        const double g = base * gain;
        for (int k = 0; k < kBlockFrames; ++k) {
            mixL[k] *= g;
            mixR[k] *= g;
        }
    } else {
        for (int k = 0; k < kBlockFrames; ++k) {
            gain = gain < target ? std::min(target, gain + kRampIncrement) : std::max(target, gain - kRampIncrement);
            mixL[k] *= base * gain;
            mixR[k] *= base * gain;
        }
        // The gain reached is stored so that the next block resumes the ramp where this one ended.
        FCurrentGain.store(gain, std::memory_order_relaxed);
    }
    // Levels are measured after the gain, on what the device will get.
    ComputeLevels(mixL, mixR);
}
