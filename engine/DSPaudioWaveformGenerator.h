#pragma once

#include "engine/DSPAudioObjects.h"

#include <atomic>

// The test-tone source: a sine of the chosen frequency and level, added to both
// channels after the filter stage.
class TAudioWaveformGenerator : public TCustomAudioObject {
public:
    explicit TAudioWaveformGenerator(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TAudioWaveformGenerator"; }

    // sampleRate: the stream's rate.
    void ProcessTone(double* mixL, double* mixR, std::uint32_t sampleRate);
    void Process(double* mixL, double* mixR, std::uint32_t rate) override {
        if (!Muted()) ProcessTone(mixL, mixR, rate);
    }
    bool NeedsStream() const override { return !Muted(); }

    std::uint32_t Frequency() const;
    void SetFrequency(std::uint32_t value) { FrequencyValue.store(value); }

    double ToneBuffer[kBlockFrames] = {};
    std::atomic<double> FrequencyValue{997.0};
    std::uint64_t SampleCounter = 0;
    std::uint32_t SampleRate = 44100;
    std::atomic<std::uint16_t> GeneratorVolume{16};
};
