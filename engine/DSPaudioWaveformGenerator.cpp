#include "engine/DSPaudioWaveformGenerator.h"

#include "platform/SupportRoutines.h"

#include <cmath>
#include <numbers>

TAudioWaveformGenerator::TAudioWaveformGenerator(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otWaveformGenerator;
    CanRecord = true;
    Volume = 128;
}

std::uint32_t TAudioWaveformGenerator::Frequency() const {
    return static_cast<std::uint32_t>(RoundLimited(FrequencyValue.load(), 0, UINT32_MAX));
}

void TAudioWaveformGenerator::ProcessTone(double* mixL, double* mixR, std::uint32_t sampleRate) {
    SampleRate = sampleRate ? sampleRate : 44100;
    const double f = FrequencyValue.load(std::memory_order_relaxed);
    const long double w = 2.0L * std::numbers::pi_v<long double> * f;
    const long double level = GeneratorVolume.load(std::memory_order_relaxed) * (1.0L / 128.0L);
    // For a whole-number frequency the sine repeats every SampleRate samples: reducing
    // the counter keeps the angle small, so the tone stays exact over any run time.
    const bool whole = f == std::floor(f);
    for (int k = 0; k < kBlockFrames; ++k) {
        const std::uint64_t n = whole ? SampleCounter % SampleRate : SampleCounter;
        const long double x = static_cast<long double>(n) * w / SampleRate;
        ToneBuffer[k] = static_cast<float>(std::sin(x) * level);
        ++SampleCounter;
    }
    RecordBlock(ToneBuffer, ToneBuffer);
    if (Muted()) return;
    ComputeLevels(ToneBuffer, ToneBuffer);
    for (int k = 0; k < kBlockFrames; ++k) {
        mixL[k] += ToneBuffer[k];
        mixR[k] += ToneBuffer[k];
    }
}
