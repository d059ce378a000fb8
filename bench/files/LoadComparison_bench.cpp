// Loading 5-minute files side by side with the command-line tools that do the
// same work: sox for WAV decoding plus very-high-quality conversion, mpg123 for MP3
// decoding. Each load also runs once in a child process to measure its peak
// resident memory against the file's size. The play path's own work (decode and
// convert to float a chunk at a time, as the track loader does) is timed beside sox
// converting to float.
#include "files/AudioFileObject.h"
#include "files/TrackDecoder.h"
#include "platform/MessageBox.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path Dir = [] {
    fs::path d = fs::temp_directory_path() / ("wavory-compare-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}();
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
} cleanup;

constexpr int kSeconds = 300;

fs::path Wav(int rate) {
    const fs::path path = Dir / ("tone-" + std::to_string(rate) + ".wav");
    if (fs::exists(path)) return path;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> block(2 * 4096);
    for (std::int64_t n = 0; n < std::int64_t{kSeconds} * rate; n += 4096) {
        for (int i = 0; i < 4096; ++i) {
            const double t = static_cast<double>(n + i) / rate;
            block[2 * i] = static_cast<short>(12000 * std::sin(2 * std::numbers::pi * 440 * t));
            block[2 * i + 1] = static_cast<short>(9000 * std::sin(2 * std::numbers::pi * 1234 * t));
        }
        sf_writef_short(f, block.data(), 4096);
    }
    sf_close(f);
    return path;
}

fs::path Mp3() {
    const fs::path path = Dir / "tone.mp3";
    if (!fs::exists(path))
        std::system(("lame --quiet -b 192 '" + Wav(44100).string() + "' '" + path.string() + "'").c_str());
    return path;
}

// Peak resident memory (bytes) of a child process that loads the file once.
double PeakLoadMemory(const fs::path& file, std::uint32_t rate) {
    const pid_t pid = fork();
    if (pid == 0) {
        TSimpleAudioFile loader;
        _exit(loader.LoadFile(file.string(), rate) == 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void Load(benchmark::State& state, const fs::path& file, std::uint32_t rate) {
    SetMessageHandler([](TMessageKind, const std::string&) {});
    for (auto _ : state) {
        TSimpleAudioFile loader;
        if (loader.LoadFile(file.string(), rate) != 0) state.SkipWithError("load failed");
    }
    state.counters["peak_MiB"] = PeakLoadMemory(file, rate) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The tool's wall time per run, and its processor time as the counter cpu_s.
void Tool(benchmark::State& state, const std::string& command) {
    const double before = ChildrenCpuSeconds();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    state.counters["cpu_s"] = (ChildrenCpuSeconds() - before) / static_cast<double>(state.iterations());
}

// What the track loader does with a file at another rate: every chunk decoded and converted to float.
void PlayPath(benchmark::State& state, const fs::path& file, std::uint32_t rate) {
    std::int64_t frames = 0;
    for (auto _ : state) {
        TTrackDecoder decoder;
        std::string reason;
        if (!decoder.Open(file.string(), rate, reason)) {
            state.SkipWithError(reason.c_str());
            break;
        }
        std::vector<float> chunk;
        frames = 0;
        while (!decoder.Done()) {
            chunk.clear();
            decoder.Next(chunk, reason);
            frames += static_cast<std::int64_t>(chunk.size() / 2);
        }
        benchmark::DoNotOptimize(chunk.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_Wavory_Wav48kTo44100_5min(benchmark::State& state) { Load(state, Wav(48000), 44100); }
void BM_Sox_Wav48kTo44100_5min(benchmark::State& state) {
    Tool(state, "sox '" + Wav(48000).string() + "' -r 44100 '" + (Dir / "sox-out.wav").string() + "' rate -v");
}
void BM_Wavory_PlayPath_Wav48kTo44100Float_5min(benchmark::State& state) { PlayPath(state, Wav(48000), 44100); }
void BM_Sox_Wav48kTo44100Float_5min(benchmark::State& state) {
    Tool(state, "sox '" + Wav(48000).string() + "' -t raw -e floating-point -b 32 /dev/null rate -v 44100");
}
void BM_Wavory_Mp3Decode_5min(benchmark::State& state) { Load(state, Mp3(), 44100); }
void BM_Mpg123_Mp3Decode_5min(benchmark::State& state) {
    Tool(state, "mpg123 -q -w '" + (Dir / "mpg123-out.wav").string() + "' '" + Mp3().string() + "'");
}

}  // namespace

BENCHMARK(BM_Wavory_Wav48kTo44100_5min)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Sox_Wav48kTo44100_5min)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Wavory_PlayPath_Wav48kTo44100Float_5min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sox_Wav48kTo44100Float_5min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Wavory_Mp3Decode_5min)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Mpg123_Mp3Decode_5min)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
