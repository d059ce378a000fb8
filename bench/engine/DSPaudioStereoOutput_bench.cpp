// The output stage of one block: the gain held, and the gain ramping to a new volume
// (the ramp's extra work against the pass's 11.6 ms budget).
#include "engine/DSPaudioStereoOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// range(0): 1 while the volume changes on every block (the ramp never settles).
void BM_OutputStage(benchmark::State& state) {
    TDSPAudioStereoOutput output(nullptr);
    output.SetVolumeDB(-6);
    double l[kBlockFrames], r[kBlockFrames];
    bool low = false;
    // Both variants refill the block (the same small cost in each).
    for (auto _ : state) {
        std::fill_n(l, kBlockFrames, 0.25);
        std::fill_n(r, kBlockFrames, -0.25);
        if (state.range(0) != 0) output.SetVolumeDB((low = !low) ? -40 : 0);
        output.OutputStage(l, r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_OutputStage)->ArgName("ramping")->Arg(0)->Arg(1)->Repetitions(5)->ComputeStatistics("min", Min);
BENCHMARK_MAIN();
