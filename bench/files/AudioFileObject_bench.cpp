// Loading whole files: decoding plus conversion to the stream rate, per file.
#include "files/AudioFileObject.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The directory is named by process id, so two runs at once never share or delete each other's
// files; it is created once, during static initialization, before any benchmark runs.
const fs::path BenchDirPath = [] {
    fs::path d = fs::temp_directory_path() / ("wavory-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}();

// Declared after the path so that it runs before the path goes.
struct Cleanup {
    // The error_code overload is used so that a failed removal at exit reports nothing and cannot
    // throw during static destruction.
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(BenchDirPath, ec);
    }
} cleanup;

const fs::path& BenchDir() { return BenchDirPath; }

// A 60 s stereo 16-bit WAV of two tones at `rate`.
fs::path ToneWav(int rate, const std::string& name) {
    // The file is written only once per run and then reused, so a second benchmark asking for the
    // same name reads the same WAV.
    const fs::path path = BenchDir() / name;
    if (fs::exists(path)) return path;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An empty path tells the caller the write failed, and BM_Wav48000To44100_60s skips on it.
    if (f == nullptr) return {};
    // At 48000 Hz this is 2,880,000 frames, and so 5,760,000 interleaved doubles held in memory.
    const sf_count_t frames = 60 * static_cast<sf_count_t>(rate);
    std::vector<double> x(2 * static_cast<std::size_t>(frames));
    for (sf_count_t n = 0; n < frames; ++n) {
        x[2 * n] = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / rate);
        x[2 * n + 1] = 0.25 * std::sin(2.0 * std::numbers::pi * 1500.0 * n / rate);
    }
    sf_writef_double(f, x.data(), frames);
    sf_close(f);
    return path;
}

void Load(benchmark::State& state, const fs::path& path, std::uint32_t target) {
    // One object is reused, so every iteration after the first loads into an object that already
    // holds the previous load.
    TSimpleAudioFile file;
    for (auto _ : state) {
        if (file.LoadFile(path.string(), target) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(file.Data.SampleData.data());
    }
    // The counter is taken from the last load only.
    state.counters["frames"] = static_cast<double>(file.Data.SampleBytes / 4);
}

void BM_Wav48000To44100_60s(benchmark::State& state) {
    const fs::path path = ToneWav(48000, "tone-48000.wav");
    if (path.empty()) {
        state.SkipWithError("cannot write the WAV file");
        return;
    }
    Load(state, path, 44100);
}

void BM_Wav44100Unconverted_60s(benchmark::State& state) { Load(state, ToneWav(44100, "tone-44100.wav"), 44100); }

// The MP3 is encoded from the 44100 Hz WAV; an empty path, returned when lame is absent or fails,
// makes both MP3 benchmarks skip.
fs::path Mp3() {
    const fs::path mp3 = BenchDir() / "tone-44100.mp3";
    if (fs::exists(mp3)) return mp3;
    if (std::system("command -v lame >/dev/null 2>&1") != 0) return {};
    const std::string cmd = "lame --quiet -b 192 '" + ToneWav(44100, "tone-44100.wav").string() + "' '" + mp3.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return mp3;
}

void BM_Mp3_44100_60s(benchmark::State& state) {
    const fs::path path = Mp3();
    if (path.empty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    Load(state, path, 44100);
}

void BM_Mp3_44100To48000_60s(benchmark::State& state) {
    const fs::path path = Mp3();
    if (path.empty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    // The same MP3 loaded at 44100 and at 48000 separates decoding time from the cost of
    // converting the rate.
    Load(state, path, 48000);
}

}  // namespace

// Each iteration decodes a whole minute, so three fixed iterations keep the runtime bounded.
BENCHMARK(BM_Wav48000To44100_60s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Wav44100Unconverted_60s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp3_44100_60s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp3_44100To48000_60s)->Unit(benchmark::kMillisecond)->Iterations(3);
