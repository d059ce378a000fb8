// Decoding each format the player reads: the time to open a file (sniffing its
// content and reading its header, what a refusal or the first sound waits for) and
// the time to decode a minute of it, beside the minute it plays for.
#include "files/AudioDecoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path Dir = [] {
    fs::path d = fs::temp_directory_path() / ("wavory-decoder-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}();

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
} cleanup;

// A minute of stereo music-like sound at 44100 Hz, in the format of `ext`, made as its users make it.
fs::path Minute(const std::string& ext) {
    const fs::path wav = Dir / "minute.wav";
    if (!fs::exists(wav))
        std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() +
                     "' synth 60 pinknoise vol 0.3 >/dev/null 2>&1").c_str());
    if (ext == "wav") return wav;
    const fs::path out = Dir / ("minute." + ext);
    if (fs::exists(out)) return out;
    std::string cmd = ext == "mp3"    ? "lame --quiet -b 192 '" + wav.string() + "' '" + out.string() + "'"
                      : ext == "opus" ? "opusenc --quiet '" + wav.string() + "' '" + out.string() + "'"
                                      : "sox '" + wav.string() + "' '" + out.string() + "'";
    std::system((cmd + " >/dev/null 2>&1").c_str());
    return out;
}

void Open(benchmark::State& state, const std::string& ext) {
    const std::string path = Minute(ext).string();
    std::string reason;
    for (auto _ : state) {
        auto decoder = OpenAudioDecoder(path, reason);
        if (!decoder) {
            state.SkipWithError(reason.c_str());
            break;
        }
        benchmark::DoNotOptimize(decoder.get());
    }
}

void DecodeMinute(benchmark::State& state, const std::string& ext) {
    const std::string path = Minute(ext).string();
    std::vector<float> chunk(2 * 4096);
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::string reason;
        auto decoder = OpenAudioDecoder(path, reason);
        if (!decoder) {
            state.SkipWithError(reason.c_str());
            break;
        }
        chunk.resize(decoder->Facts().Channels * 4096);
        frames = 0;
        for (std::int64_t n; (n = decoder->Read(chunk.data(), 4096)) > 0;) frames += n;
    }
    state.counters["audio_seconds"] = static_cast<double>(frames) / 48000.0 * (ext == "opus" ? 1.0 : 48000.0 / 44100.0);
}

}  // namespace

#define WAVORY_FORMAT(ext)                                                                          \
    BENCHMARK_CAPTURE(Open, ext, #ext)->Unit(benchmark::kMicrosecond);                              \
    BENCHMARK_CAPTURE(DecodeMinute, ext, #ext)->Unit(benchmark::kMillisecond)->Iterations(3);

WAVORY_FORMAT(wav)
WAVORY_FORMAT(aiff)
WAVORY_FORMAT(flac)
WAVORY_FORMAT(ogg)
WAVORY_FORMAT(opus)
WAVORY_FORMAT(mp3)

BENCHMARK_MAIN();
