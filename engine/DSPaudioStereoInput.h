/*
 * The stereo input fills its buffers on every pass. Process adds them to the mix only when the
 * input is unmuted, and an unmuted input asks for the stream to run.
 */
#pragma once

#include "engine/DSPAudioObjects.h"

class TDSPAudioStereoInput : public TCustomAudioObject {
public:
    explicit TDSPAudioStereoInput(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TDSPAudioStereoInput"; }
    // block: 512 interleaved stereo float frames.
    int ReadInput(const float* block);
    void AddToMix(double* mixL, double* mixR);

    void ReadStreamInput(const float* block) override { ReadInput(block); }
    void Process(double* mixL, double* mixR, std::uint32_t) override {
        if (!Muted()) AddToMix(mixL, mixR);
    }
    bool NeedsStream() const override { return !Muted(); }
};
