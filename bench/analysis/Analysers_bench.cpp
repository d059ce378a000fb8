// Each analyser's work per block of 512 stereo frames (what the analyser's worker does
// for every block the tap hands over), and the audio thread's part: handing one over.
#include "analysis/AnalysisTap.h"
#include "analysis/Goniometer.h"
#include "analysis/LoudnessHistory.h"
#include "analysis/OctaveBands.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrumAnalyser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// On a machine shared with other work the fastest repetition is the fairest figure.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct TSignal {
    std::vector<float> L, R;
    TSignal() : L(512 * 64), R(512 * 64) {
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < L.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed) / 4294967296.0f - 0.5f;
            L[i] = 0.3f * std::sin(0.142f * static_cast<float>(i)) + 0.1f * noise;
            R[i] = 0.3f * std::sin(0.151f * static_cast<float>(i)) - 0.1f * noise;
        }
    }
};
const TSignal& Signal() {
    static const TSignal s;
    return s;
}

// Feeds `analyser` block after block of the signal, one block per iteration.
template <class A>
void PerBlock(benchmark::State& state, A& analyser) {
    const TSignal& s = Signal();
    std::size_t at = 0;
    for (auto _ : state) {
        analyser.AddFrames(s.L.data() + at, s.R.data() + at, 512);
        at = (at + 512) % s.L.size();
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

void BM_SpectrumPerBlock(benchmark::State& state) {
    TSpectrumSettings settings;
    settings.Size = static_cast<int>(state.range(0));
    settings.Overlap = 0.75;
    settings.Averaging = TAveraging::Exponential;
    settings.Channel = TChannelChoice::Both;
    TSpectrumAnalyser a(44100.0, settings);
    PerBlock(state, a);
}
BENCHMARK(BM_SpectrumPerBlock)->Arg(1024)->Arg(8192)->Arg(32768)->ComputeStatistics("min", Min);

// One column per block: the spectrogram's whole cost at a column every 11.6 ms.
void BM_SpectrogramPerBlock(benchmark::State& state) {
    TSpectrogramSettings settings;
    settings.Size = static_cast<int>(state.range(0));
    settings.Step = 512;
    settings.Channel = TChannelChoice::Mid;
    TSpectrogram a(44100.0, settings);
    PerBlock(state, a);
}
BENCHMARK(BM_SpectrogramPerBlock)->Arg(8192)->Arg(32768)->ComputeStatistics("min", Min);

// Mapping and colouring one column of 32768 points onto 600 rows of the picture.
void BM_SpectrogramPaintColumn(benchmark::State& state) {
    TSpectrogram a(44100.0, {32768, TWindowKind::Hann, TChannelChoice::Mid, 512, 4});
    const TSignal& s = Signal();
    a.AddFrames(s.L.data(), s.R.data(), s.L.size());
    TSpectrogramScale scale;
    scale.Frequency = {state.range(0) != 0, 20.0, 22050.0};
    const TRowMap map(a.Bins(), a.BinHz(), scale, 600);
    std::vector<std::uint32_t> pixels(600);
    for (auto _ : state) {
        map.Paint(a.Column(a.Columns() - 1), pixels.data(), 1);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SpectrogramPaintColumn)->Arg(1)->Arg(0)->ComputeStatistics("min", Min);

void BM_ThirdOctavePerBlock(benchmark::State& state) {
    TThirdOctaveAnalyser a(44100.0, {state.range(0) ? TChannelChoice::Both : TChannelChoice::Mid, 1.0, 10.0});
    PerBlock(state, a);
}
BENCHMARK(BM_ThirdOctavePerBlock)->Arg(0)->Arg(1)->ComputeStatistics("min", Min);

void BM_GoniometerPerBlock(benchmark::State& state) {
    TGoniometer a(44100.0);
    PerBlock(state, a);
}
BENCHMARK(BM_GoniometerPerBlock)->ComputeStatistics("min", Min);

void BM_LoudnessHistoryPerBlock(benchmark::State& state) {
    TLoudnessHistory a(44100, 10.0);
    PerBlock(state, a);
}
BENCHMARK(BM_LoudnessHistoryPerBlock)->ComputeStatistics("min", Min);

// The audio thread's part: one block of the mix (doubles) into the tap, read back at once.
void BM_TapPush(benchmark::State& state) {
    TAnalysisTap tap;
    tap.Enabled = true;
    std::vector<double> l(512, 0.25), r(512, -0.25);
    for (auto _ : state) {
        tap.Push(l.data(), r.data(), 512, 44100);
        tap.Release();
    }
}
BENCHMARK(BM_TapPush)->ComputeStatistics("min", Min);

// Making a transform's plan (on the worker, whenever size or window change).
void BM_PlanTransform(benchmark::State& state) {
    for (auto _ : state) {
        TFrameTransform t({static_cast<int>(state.range(0)), TWindowKind::BlackmanHarris, TChannelChoice::Both, 512});
        benchmark::DoNotOptimize(&t);
    }
}
BENCHMARK(BM_PlanTransform)->Arg(8192)->Arg(32768)->ComputeStatistics("min", Min);

}  // namespace
