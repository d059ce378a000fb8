#pragma once

#include "engine/DSPAudioObjects.h"

class TDSPAudioStereoOutput : public TCustomAudioObject {
public:
    explicit TDSPAudioStereoOutput(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TDSPAudioStereoOutput"; }
    void ClearMix(double* mixL, double* mixR);
    void OutputStage(double* mixL, double* mixR);
};
