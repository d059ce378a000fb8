// True peak per ITU-R BS.1770-4: the largest magnitude of the signal between its
// samples, found by oversampling 4x (2x from 96 kHz, not at all from 192 kHz) with a
// 49-tap Hann-windowed sinc, the interpolator libebur128 uses, computed a channel and
// a stretch of frames at a time so that the compiler vectorises it (libebur128's own
// runs sample by sample and costs most of a loudness measurement).
#pragma once

#include <cstddef>
#include <vector>

struct TTap {
    unsigned Delay;  // in input samples
    float Coefficient;
};

class TTruePeak {
public:
    TTruePeak(unsigned sampleRate, unsigned channels);

    // Peaks and the interpolator's memory start anew.
    void Reset();
    void AddFrames(const float* interleaved, std::size_t frames);

    // Largest magnitude of a channel since the last reset, and in the last AddFrames.
    double Peak(unsigned channel) const { return channel < FChannels ? FPeak[channel] : 0.0; }
    double LastPeak(unsigned channel) const { return channel < FChannels ? FLastPeak[channel] : 0.0; }

    unsigned Factor() const { return FFactor; }

private:
    static constexpr std::size_t kStretch = 1024;

    unsigned FChannels;
    unsigned FFactor;
    unsigned FHistory;                       // input samples each output depends on besides the newest
    std::vector<std::vector<TTap>> FPhases;  // the taps of each output phase
    std::vector<float> FMemory;              // per channel the last FHistory input samples, oldest first
    std::vector<float> FInput;               // FHistory + kStretch samples of one channel
    std::vector<double> FPeak, FLastPeak;
};
