// Cost of the filters per sample in 512-sample blocks, and of the mixer's filter
// stage (low cut, low boost, three-band equaliser, both channels).
#include "dsp/DSP3BandEQ.h"
#include "dsp/DSPMultiFilter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using TBlock = std::array<double, DSPBlockLength>;

// Steps a linear congruential state modulo 2^32 (unsigned overflow wraps); dividing by 2^31 and
// taking 1 maps it to [-1, 1), halved to [-0.5, 0.5), and a different seed gives each channel its
// own noise.
TBlock NoiseBlock(std::uint32_t seed) {
    TBlock b;
    for (double& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5 * (static_cast<double>(seed) / 2147483648.0 - 1.0);
    }
    return b;
}

// kIsRate divides the total by the elapsed seconds and kInvert turns samples per second into
// seconds per sample: 512 samples in 1 µs read as about 1.95 ns per sample.
benchmark::Counter PerSample(benchmark::State& state, double samplesPerIteration) {
    return benchmark::Counter(samplesPerIteration * static_cast<double>(state.iterations()),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Refilling the block each time keeps the input ordinary noise; this is that copy alone.
void BM_CopyOnly(benchmark::State& state) {
    const TBlock source = NoiseBlock(1);
    TBlock block;
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), sizeof block);
        // DoNotOptimize and ClobberMemory keep the copy from being dropped as a store nobody
        // reads.
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = PerSample(state, DSPBlockLength);
}
BENCHMARK(BM_CopyOnly);

void BM_FilterType(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    // The filter is built from its type number; DenseRange below runs every type from 0 to
    // FilterTypeCount - 1, and the label gives each its catalogue name.
    TDSPMultiFilter filter(static_cast<std::int16_t>(type));
    filter.Enabled = true;
    const TBlock source = NoiseBlock(1);
    TBlock block;
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), sizeof block);
        filter.ProcessArray(block.data());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(CatalogueClassName(type));
    state.counters["per_sample"] = PerSample(state, DSPBlockLength);
}
BENCHMARK(BM_FilterType)->DenseRange(0, FilterTypeCount - 1);

// The filter stage as the mixer runs it: every stage enabled, both channels.
void BM_FilterStageStereo(benchmark::State& state) {
    // Each channel has its own filter objects, so the state carried from block to block is never
    // shared between left and right.
    TDSPMultiFilter lowCutL(21), lowCutR(21), lowBoostL(27), lowBoostR(27);
    for (TDSPMultiFilter* boost : {&lowBoostL, &lowBoostR}) boost->Filter()->SetResonance(0.3);
    lowBoostL.SetFrequency(1000);
    lowBoostR.SetFrequency(1000);
    TDSP3BandEQ eqL, eqR;
    // Both equalisers get the same settings, so the two channels cost the same.
    for (TDSP3BandEQ* eq : {&eqL, &eqR}) {
        eq->SetQ(0.5);
        eq->SetHighGain(3);
        eq->SetMidGain(-3);
        eq->SetLowGain(3);
        eq->SetFrequency(200);
    }
    for (TDSPMultiFilter* f : {&lowCutL, &lowCutR, &lowBoostL, &lowBoostR}) f->Enabled = true;
    eqL.Enabled = eqR.Enabled = true;

    const TBlock sourceL = NoiseBlock(1), sourceR = NoiseBlock(2);
    TBlock mixL, mixR;
    for (auto _ : state) {
        // Each pass refills both channels and runs low cut, low boost and equaliser on each, in
        // that order.
        std::memcpy(mixL.data(), sourceL.data(), sizeof mixL);
        std::memcpy(mixR.data(), sourceR.data(), sizeof mixR);
        lowCutL.ProcessArray(mixL.data());
        lowCutR.ProcessArray(mixR.data());
        lowBoostL.ProcessArray(mixL.data());
        lowBoostR.ProcessArray(mixR.data());
        eqL.ProcessArray(mixL.data());
        eqR.ProcessArray(mixR.data());
        benchmark::DoNotOptimize(mixL.data());
        benchmark::DoNotOptimize(mixR.data());
        benchmark::ClobberMemory();
    }
    // One frame is a left and a right sample, so this counter gives the time per stereo frame.
    state.counters["per_frame"] = PerSample(state, DSPBlockLength);
}
BENCHMARK(BM_FilterStageStereo);

}  // namespace
