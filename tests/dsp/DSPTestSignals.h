// Signals and measurements shared by the DSP tests.
#pragma once

#include "dsp/DSPControl.h"
#include "support/TestAudio.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

constexpr double TestRate = 44100.0;
constexpr int TestBlock = 512;
constexpr int MeasureBlocks = 16;  // 8192 samples: 5.38 Hz bins

// The nearest frequency with a whole number of cycles in the measurement window.
inline double BinFrequency(double frequency) {
    const double bin = TestRate / (MeasureBlocks * TestBlock);
    return std::max(1.0, std::round(frequency / bin)) * bin;
}

// Steady-state gain of `filter` for a sine of `frequency` (use BinFrequency),
// fed block by block through ProcessArray after `settleBlocks` blocks.
inline double MeasuredGain(TDSPControl& filter, double frequency, int settleBlocks = 100) {
    const double amplitude = 0.25;
    const double w = 2.0 * std::numbers::pi * frequency / TestRate;
    std::vector<double> out;
    double block[TestBlock];
    long n = 0;
    for (int b = 0; b < settleBlocks + MeasureBlocks; ++b) {
        for (int i = 0; i < TestBlock; ++i, ++n) block[i] = amplitude * std::sin(w * static_cast<double>(n));
        filter.ProcessArray(block);
        if (b >= settleBlocks) out.insert(out.end(), block, block + TestBlock);
    }
    return ToneAmplitude(out, frequency, TestRate) / amplitude;
}

// Deterministic white noise in -1..1.
inline std::vector<double> Noise(std::size_t count, unsigned seed = 12345) {
    std::vector<double> x(count);
    std::uint32_t s = seed;
    for (double& v : x) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<double>(s) / 2147483648.0 - 1.0;
    }
    return x;
}

// A filter configured as the multi-filter configures one, then given its three
// parameters (0.5, the class default, leaves Bandwidth as it is).
template <class T>
inline std::unique_ptr<T> Configured(double frequency, double resonance, double bandwidth = 0.5) {
    auto f = std::make_unique<T>();
    f->UpdateDSPXState(f->State());
    f->Reset();
    f->Recalculate();
    f->SetFrequency(frequency);
    f->SetResonance(resonance);
    f->SetBandwidth(bandwidth);
    return f;
}

// The response to an impulse of `height`, `blocks` blocks long.
inline std::vector<double> Impulse(TDSPControl& f, int blocks, double height = 1.0) {
    std::vector<double> x(static_cast<std::size_t>(blocks) * 512, 0.0);
    x[0] = height;
    for (int b = 0; b < blocks; ++b) f.ProcessArray(x.data() + 512 * b);
    return x;
}

inline double Energy(const std::vector<double>& x, std::size_t from) {
    double e = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) e += x[i] * x[i];
    return e;
}
