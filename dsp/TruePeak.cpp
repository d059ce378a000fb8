#include "dsp/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr unsigned kTaps = 49;
// Coefficients smaller than this are left out, as the loudness library leaves them out.
constexpr double kAlmostZero = 1e-6;

// Eight floats, one AVX register or two SSE ones.
typedef float TLanes __attribute__((vector_size(32)));

// The largest magnitude of the interpolated stretch of `n` input samples at x[0..n),
// x[-history..0) being the samples before them. Eight outputs at a time stay in
// registers while the taps run over them; built for AVX2 as well, where the processor has it.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime is not up yet when the loader runs the clones' resolver.
#define WAVORY_AVX2_CLONES
#else
#define WAVORY_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
WAVORY_AVX2_CLONES
float StretchPeak(const std::vector<std::vector<TTap>>& phases, const float* x, std::size_t n) {
    constexpr std::size_t kLanes = sizeof(TLanes) / sizeof(float);
    TLanes peaks = {};
    float peak = 0.0f;
    for (const std::vector<TTap>& phase : phases) {
        std::size_t i = 0;
        for (; i + kLanes <= n; i += kLanes) {
            TLanes sum = {};
            for (const TTap& tap : phase) {
                TLanes in;
                std::memcpy(&in, x + i - tap.Delay, sizeof in);
                sum += tap.Coefficient * in;
            }
            const TLanes magnitude = sum < 0 ? -sum : sum;
            peaks = peaks > magnitude ? peaks : magnitude;
        }
        for (; i < n; ++i) {
            float sum = 0.0f;
            for (const TTap& tap : phase) sum += tap.Coefficient * *(x + i - tap.Delay);
            peak = std::max(peak, std::fabs(sum));
        }
    }
    for (std::size_t j = 0; j < kLanes; ++j) peak = std::max(peak, peaks[j]);
    return peak;
}

}  // namespace

TTruePeak::TTruePeak(unsigned sampleRate, unsigned channels)
    : FChannels(channels), FFactor(sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1) {
    FPhases.resize(FFactor);
    if (FFactor == 1) {
        FPhases[0].push_back({0, 1.0f});
        FHistory = 0;
    } else {
        // Tap j of the interpolator feeds output phase j % factor from the input j / factor samples back.
        const double pi = std::numbers::pi;
        for (unsigned j = 0; j < kTaps; ++j) {
            const double m = static_cast<double>(j) - (kTaps - 1) / 2.0;
            double c = std::fabs(m) > kAlmostZero ? std::sin(m * pi / FFactor) / (m * pi / FFactor) : 1.0;
            c *= 0.5 * (1.0 - std::cos(2.0 * pi * j / (kTaps - 1)));
            if (std::fabs(c) > kAlmostZero) FPhases[j % FFactor].push_back({j / FFactor, static_cast<float>(c)});
        }
        FHistory = (kTaps - 1) / FFactor;
    }
    FMemory.assign(static_cast<std::size_t>(FChannels) * FHistory, 0.0f);
    FInput.assign(FHistory + kStretch, 0.0f);
    FPeak.assign(FChannels, 0.0);
    FLastPeak.assign(FChannels, 0.0);
}

void TTruePeak::Reset() {
    std::fill(FMemory.begin(), FMemory.end(), 0.0f);
    std::fill(FPeak.begin(), FPeak.end(), 0.0);
    std::fill(FLastPeak.begin(), FLastPeak.end(), 0.0);
}

void TTruePeak::AddFrames(const float* interleaved, std::size_t frames) {
    std::fill(FLastPeak.begin(), FLastPeak.end(), 0.0);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kStretch, frames - done);
        for (unsigned c = 0; c < FChannels; ++c) {
            float* __restrict x = FInput.data();
            float* memory = FMemory.data() + static_cast<std::size_t>(c) * FHistory;
            std::copy(memory, memory + FHistory, x);
            const float* source = interleaved + done * FChannels + c;
            for (std::size_t i = 0; i < n; ++i) x[FHistory + i] = source[i * FChannels];
            const float peak = StretchPeak(FPhases, x + FHistory, n);
            std::copy(x + n, x + n + FHistory, memory);
            FLastPeak[c] = std::max(FLastPeak[c], static_cast<double>(peak));
        }
        done += n;
    }
    for (unsigned c = 0; c < FChannels; ++c) FPeak[c] = std::max(FPeak[c], FLastPeak[c]);
}
