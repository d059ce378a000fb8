// The loudness worker's work per block of 512 stereo frames (K-weighting, gating
// histogram, 4x oversampled true peak, then every value read), and the pass's part:
// handing a block over.
#include "dsp/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// On a machine shared with other work the fastest repetition is the fairest figure.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_LoudnessPerBlock(benchmark::State& state) {
    const unsigned rate = static_cast<unsigned>(state.range(0));
    std::vector<float> block(2 * 512);
    for (int k = 0; k < 512; ++k) block[2 * k] = block[2 * k + 1] = static_cast<float>(0.1 * std::sin(0.142 * k));
    TLoudnessMeter meter(rate);
    const unsigned every = (rate / 10 + 511) / 512;  // the worker reads the values every 100 ms
    unsigned n = 0;
    for (auto _ : state) {
        meter.AddFrames(block.data(), 512);
        if (++n % every == 0) {
            const TLoudnessReading r = meter.Reading();
            benchmark::DoNotOptimize(r);
        }
    }
}
BENCHMARK(BM_LoudnessPerBlock)->Arg(44100)->Arg(48000)->ComputeStatistics("min", Min);

void BM_LoudnessAddFrames(benchmark::State& state) {
    std::vector<float> block(2 * 512);
    for (int k = 0; k < 512; ++k) block[2 * k] = block[2 * k + 1] = static_cast<float>(0.1 * std::sin(0.142 * k));
    TLoudnessMeter meter(44100);
    for (auto _ : state) meter.AddFrames(block.data(), 512);
}
BENCHMARK(BM_LoudnessAddFrames)->ComputeStatistics("min", Min);

void BM_LoudnessReading(benchmark::State& state) {
    std::vector<float> block(2 * 512, 0.1f);
    TLoudnessMeter meter(44100);
    for (int b = 0; b < 1000; ++b) meter.AddFrames(block.data(), 512);
    for (auto _ : state) {
        const TLoudnessReading r = meter.Reading();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LoudnessReading)->ComputeStatistics("min", Min);

// Timed by hand over bursts of 32 blocks, the worker draining the ring between them.
void BM_LoudnessHandOver(benchmark::State& state) {
    std::vector<double> l(512, 0.1), r(512, -0.1);
    TLoudnessWorker worker;
    worker.Enabled = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 32; ++i) worker.Push(l.data(), r.data(), 44100);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / 32);
        while (worker.MeasuredBlocks() != worker.HandedBlocks()) std::this_thread::yield();
    }
    state.counters["dropped"] = static_cast<double>(worker.DroppedBlocks());
}
BENCHMARK(BM_LoudnessHandOver)->UseManualTime()->Iterations(300)->ComputeStatistics("min", Min);

}  // namespace
