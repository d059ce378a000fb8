// What turning a server's cycles into 512-frame blocks costs on the real-time
// thread: the adapter's copies around an empty pass, per cycle, for block sizes
// that are and are not multiples of 512.
#include "device/BlockAdapter.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_BlockAdapterCycle(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    TBlockAdapter adapter;
    adapter.Prepare(2, 2, 8192);
    std::vector<float> in(2 * frames, 0.25f), out(2 * frames);
    for (auto _ : state) {
        adapter.Run(in.data(), out.data(), frames, [](const float* i, float* o) { benchmark::DoNotOptimize(o[0] = i[0]); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_BlockAdapterCycle)->Arg(256)->Arg(480)->Arg(512)->Arg(1024)->Arg(2048);
