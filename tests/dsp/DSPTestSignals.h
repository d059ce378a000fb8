// Signals and measurements shared by the DSP tests.
#pragma once

#include "dsp/DSPControl.h"
#include "support/TestAudio.h"

#include <cmath>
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
