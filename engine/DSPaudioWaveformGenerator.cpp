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
    const double level = GeneratorVolume.load(std::memory_order_relaxed) * (1.0 / 128.0);
    const double radiansPerUnit = 2.0 * std::numbers::pi / SampleRate;
    if (f == std::floor(f) && f >= 0.0 && f < 4294967296.0) {
        // The phase counted in quarter units of 1/SampleRate cycle is 4 n f mod 4 SampleRate:
        // exact in integers over any run time. Folded into the first quarter wave, the sine is
        // taken of an angle of at most pi/2, and zeros and crests come out exact.
        const std::uint64_t rate = SampleRate, half = 2 * rate, period = 4 * rate;
        const double radiansPerQuarterUnit = std::numbers::pi / static_cast<double>(half);
        const std::uint64_t step = 4 * (static_cast<std::uint64_t>(f) % rate);
        std::uint64_t u = 4 * ((SampleCounter % rate) * (step / 4) % rate);
        for (int k = 0; k < kBlockFrames; ++k) {
            std::uint64_t v = u;
            double sign = level;
            if (v >= half) v -= half, sign = -level;
            if (v > rate) v = half - v;
            ToneBuffer[k] = static_cast<float>(std::sin(radiansPerQuarterUnit * static_cast<double>(v)) * sign);
            u += step;
            if (u >= period) u -= period;
        }
    } else {
        // A fractional frequency: the block's first phase reduced once, the rest stepped from it.
        const long double start = std::fmod(static_cast<long double>(SampleCounter) * f, SampleRate);
        const double step = std::fmod(f, static_cast<double>(SampleRate));
        for (int k = 0; k < kBlockFrames; ++k) {
            const double units = static_cast<double>(start) + step * k;
            ToneBuffer[k] = static_cast<float>(std::sin(radiansPerUnit * units) * level);
        }
    }
    SampleCounter += kBlockFrames;
    RecordBlock(ToneBuffer, ToneBuffer);
    if (Muted()) return;
    ComputeLevels(ToneBuffer, ToneBuffer);
    for (int k = 0; k < kBlockFrames; ++k) {
        mixL[k] += ToneBuffer[k];
        mixR[k] += ToneBuffer[k];
    }
}
