#include "engine/DSPaudioStereoOutput.h"

#include <algorithm>

TDSPAudioStereoOutput::TDSPAudioStereoOutput(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otStereoOutput;
    CanRecord = true;
    Volume = 128;
}

void TDSPAudioStereoOutput::ClearMix(double* mixL, double* mixR) {
    std::fill_n(mixL, kBlockFrames, 0.0);
    std::fill_n(mixR, kBlockFrames, 0.0);
}

void TDSPAudioStereoOutput::OutputStage(double* mixL, double* mixR) {
    RecordBlock(mixL, mixR);  // the mix before the output gain
    if (Muted()) return;
    const double gain = Volume / 128.0;
    for (int k = 0; k < kBlockFrames; ++k) {
        mixL[k] *= gain;
        mixR[k] *= gain;
    }
    ComputeLevels(mixL, mixR);
}
