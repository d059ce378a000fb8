// One meter report (measure both channels' 512 samples and report), per mode.
#include "dsp/MeasureAudio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_Measure(benchmark::State& state) {
    std::vector<double> l(512), r(512);
    // Left is a sine at 0.5 and right a cosine at 0.3, so the two channels report different
    // levels.
    for (int i = 0; i < 512; ++i) l[i] = 0.5 * std::sin(0.1 * i), r[i] = 0.3 * std::cos(0.07 * i);
    TAudioMeasurement m;
    m.AutoFallback = true;
    TAudioLevelReport report;
    for (auto _ : state) {
        // range(0) is passed as the mode, 0 or 1 as registered below; the one report is reused and
        // filled again on every iteration.
        m.Measure(static_cast<std::uint8_t>(state.range(0)), 11, report, l.data(), r.data());
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_Measure)->Arg(0)->Arg(1)->ArgNames({"qppm"});

}  // namespace
