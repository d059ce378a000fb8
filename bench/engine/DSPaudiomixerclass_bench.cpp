// One processing pass of the mixer: 512 frames, every object working, the filter
// stage's low cut, low boost and three-band equaliser on, the level meter's tap fed.
// The budget per pass is one block: 512 / 44100 s = 11.6 ms.
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudiomixerclass.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// On a machine shared with other work the fastest repetition is the fairest figure.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// range(0): output channels; range(1): 1 with the loudness hand-over on.
void BM_MixerPass(benchmark::State& state) {
    TStreamFormat stream;
    stream.PA_NumInputChannels = 2;
    stream.PA_NumOutputChannels = static_cast<int>(state.range(0));
    stream.PA_ActiveStereoOutput = 1;
    TDSPAudioMixer mixer(&stream);
    mixer.AfterConstruction();
    for (auto& o : mixer.AudioObjects.Items) o->SetMuted(false);
    mixer.SetEnableLowCut(true);
    mixer.SetEnableLowBoost(true);
    mixer.SetEnableThreeBandEQ(true);
    mixer.SetThreeBandEQLowValue(3.0);
    mixer.SetThreeBandEQMidValue(-2.0);
    mixer.SetThreeBandEQHighValue(4.0);
    mixer.MeterTap.Loudness.Enabled = state.range(1) != 0;
    std::vector<float> in(2 * kBlockFrames, 0.25f), out(static_cast<std::size_t>(kBlockFrames * state.range(0)));
    TBlockSummary drained;
    for (auto _ : state) {
        mixer.ProcessAudio(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        while (mixer.MeterTap.NextBlock(drained)) {
        }
    }
    state.counters["loudness_dropped"] = static_cast<double>(mixer.MeterTap.Loudness.DroppedBlocks());
}
BENCHMARK(BM_MixerPass)->Args({2, 0})->Args({2, 1})->Args({8, 1})->ArgNames({"out", "loudness"})->ComputeStatistics("min", Min);

// The generator's step alone, beside the extended-precision sines it used to take.
void BM_GeneratorTone(benchmark::State& state) {
    TAudioWaveformGenerator g(nullptr);
    std::vector<double> l(kBlockFrames), r(kBlockFrames);
    for (auto _ : state) {
        g.ProcessTone(l.data(), r.data(), 44100);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_GeneratorTone)->ComputeStatistics("min", Min);

void BM_GeneratorToneExtendedSines(benchmark::State& state) {
    double tone[kBlockFrames];
    std::uint64_t counter = 0;
    const long double w = 2.0L * std::numbers::pi_v<long double> * 997.0;
    for (auto _ : state) {
        for (int k = 0; k < kBlockFrames; ++k, ++counter)
            tone[k] = static_cast<float>(std::sin(static_cast<long double>(counter % 44100) * w / 44100) * (16.0L / 128));
        benchmark::DoNotOptimize(tone);
    }
}
BENCHMARK(BM_GeneratorToneExtendedSines)->ComputeStatistics("min", Min);

// The file player's step with a feed that always has a block: the gain off (range 0),
// or a track's ReplayGain with the preamp and the peak (range 1), and with a new track
// starting in every block (range 2: two segments, each with its own gain).
void BM_FilePlayerStep(benchmark::State& state) {
    TTrackFeed feed;
    TAudioFilePlayer player(nullptr);
    player.SetFeed(&feed);
    player.SetReplayGain({state.range(0) == 0 ? TReplayGainMode::Off : TReplayGainMode::Track, 3.0, 0.0, true});
    TTrackFeed::TMarker marker;
    marker.Epoch = feed.NewEpoch();
    marker.Track = 1;
    marker.Gain.TrackGainDb = -6.5f;
    marker.Gain.TrackPeak = 0.9f;
    feed.PushMarker(marker);
    feed.Playing = true;
    std::vector<float> block(2 * kBlockFrames, 0.25f);
    std::vector<double> l(kBlockFrames), r(kBlockFrames);
    std::uint32_t track = 1;
    for (auto _ : state) {
        if (state.range(0) == 2) {
            marker.Kind = TTrackFeed::TMarkerKind::Next;
            marker.Track = ++track;
            marker.Frame = feed.WriteFrame() + kBlockFrames / 2;
            feed.PushMarker(marker);
        }
        feed.Write(block.data(), kBlockFrames);
        player.PlayBlock(l.data(), r.data());
        benchmark::DoNotOptimize(l.data());
        DispatchPostedMessages();
    }
}
BENCHMARK(BM_FilePlayerStep)->Arg(0)->Arg(1)->Arg(2)->ArgName("gain")->ComputeStatistics("min", Min);

}  // namespace
