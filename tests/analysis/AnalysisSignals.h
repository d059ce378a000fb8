// Generated signals with known answers for the analysers' tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

inline std::vector<float> Sine(double hz, double dbfs, std::size_t n, double rate = 44100.0, double phase = 0.0) {
    const double a = std::pow(10.0, dbfs / 20.0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase));
    return x;
}

inline std::vector<float> Sum(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

inline std::vector<float> Scaled(std::vector<float> a, float g) {
    for (float& v : a) v *= g;
    return a;
}

// Uniform white noise in -1..1 from a fixed seed.
inline std::vector<float> WhiteNoise(std::size_t n, std::uint32_t seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<double>(seed) / 2147483648.0 - 1.0);
    }
    return x;
}

// Periodic pink noise: every frequency of a period of `period` frames (a power of two)
// from 10 Hz to Nyquist at power proportional to 1/f with random phases, so each
// fractional-octave band holds the same energy within the count of its frequencies.
// Scaled to an RMS of `rms`; `frames` frames repeat the period.
inline std::vector<float> PeriodicPink(std::size_t frames, std::size_t period, double rate, double rms, std::uint32_t seed) {
    std::vector<std::complex<double>> spectrum(period / 2 + 1);
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(period);
        seed = seed * 1664525u + 1013904223u;
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(seed) / 4294967296.0;
        if (f >= 10.0) spectrum[k] = std::polar(1.0 / std::sqrt(f), phase);
    }
    // The inverse transform, done the slow way once per test: an iterative radix-2 FFT.
    std::vector<std::complex<double>> x(period);
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        x[k] = spectrum[k];
        if (k < period / 2) x[period - k] = std::conj(spectrum[k]);
    }
    for (std::size_t i = 1, j = 0; i < period; ++i) {
        std::size_t bit = period >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= period; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, 2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < period; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    double sum = 0.0;
    for (const auto& v : x) sum += v.real() * v.real();
    const double g = rms / std::sqrt(sum / static_cast<double>(period));
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(g * x[i % period].real());
    return out;
}

// A logarithmic sweep from f0 to f1 over n frames.
inline std::vector<float> LogSweep(double f0, double f1, std::size_t n, double rate, double dbfs) {
    const double a = std::pow(10.0, dbfs / 20.0);
    const double T = static_cast<double>(n) / rate, k = std::log(f1 / f0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * f0 * T / k * (std::exp(t * k / T) - 1.0)));
    }
    return x;
}

// Feeds an analyser in blocks of 512 frames, as the tap hands them over.
template <class A>
void FeedBlocks(A& analyser, const std::vector<float>& left, const std::vector<float>& right) {
    if (left.size() != right.size()) throw std::logic_error("channels of different lengths");
    for (std::size_t i = 0; i < left.size(); i += 512) {
        const std::size_t n = std::min<std::size_t>(512, left.size() - i);
        analyser.AddFrames(left.data() + i, right.data() + i, n);
    }
}
