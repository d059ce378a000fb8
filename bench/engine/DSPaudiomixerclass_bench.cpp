// One processing pass of the mixer: 512 frames, every object working.
// The budget per pass is one block: 512 / 44100 s = 11.6 ms.
#include "engine/DSPaudiomixerclass.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_MixerPass(benchmark::State& state) {
    TStreamFormat stream;
    stream.PA_NumInputChannels = 2;
    stream.PA_NumOutputChannels = static_cast<int>(state.range(0));
    stream.PA_ActiveStereoOutput = 1;
    TDSPAudioMixer mixer(&stream);
    mixer.AfterConstruction();
    for (auto& o : mixer.AudioObjects.Items) o->SetMuted(false);
    std::vector<float> in(2 * kBlockFrames, 0.25f), out(static_cast<std::size_t>(kBlockFrames * state.range(0)));
    for (auto _ : state) {
        mixer.ProcessAudio(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MixerPass)->Arg(2)->Arg(8);
