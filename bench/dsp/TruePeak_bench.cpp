// The true peak of 512 stereo frames at 48 kHz (4x oversampling): ours beside
// libebur128's, which runs the same interpolator sample by sample.
#include "dsp/TruePeak.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Reported as the "min" statistic: the fastest repetition, the fairest figure on a shared machine.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Interleaved stereo, 512 frames in 1024 floats: even indices are left at 0.5, odd indices right
// at 0.4.
std::vector<float> Block() {
    std::vector<float> block(2 * 512);
    for (int k = 0; k < 512; ++k) {
        block[2 * k] = static_cast<float>(0.5 * std::sin(0.142 * k));
        block[2 * k + 1] = static_cast<float>(0.4 * std::sin(0.311 * k));
    }
    return block;
}

void BM_TruePeak(benchmark::State& state) {
    const std::vector<float> block = Block();
    // The meter keeps its state between iterations, so each call adds one more block to a running
    // stream.
    TTruePeak peak(48000, 2);
    for (auto _ : state) {
        peak.AddFrames(block.data(), 512);
        benchmark::DoNotOptimize(peak.LastPeak(0));
    }
}
BENCHMARK(BM_TruePeak)->ComputeStatistics("min", Min);

void BM_TruePeakLibebur128(benchmark::State& state) {
    const std::vector<float> block = Block();
    // Same rate, channel count and blocks as ours; this mode asks libebur128 for true peak only.
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
    for (auto _ : state) {
        ebur128_add_frames_float(st, block.data(), 512);
        double p = 0;
        // Reads channel 0's peak over the block just added, the counterpart of LastPeak(0).
        ebur128_prev_true_peak(st, 0, &p);
        benchmark::DoNotOptimize(p);
    }
    // ebur128_destroy takes the pointer's address and frees the state.
    ebur128_destroy(&st);
}
BENCHMARK(BM_TruePeakLibebur128)->ComputeStatistics("min", Min);

}  // namespace
