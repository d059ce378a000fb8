#pragma once

#include "engine/DSPAudioObjects.h"

class TDSPAudioStereoInput : public TCustomAudioObject {
public:
    explicit TDSPAudioStereoInput(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TDSPAudioStereoInput"; }
    // block: 512 interleaved stereo float frames.
    int ReadInput(const float* block);
    void AddToMix(double* mixL, double* mixR);
};
