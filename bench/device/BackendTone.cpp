// Plays a sine through one of the device backends, for timing and endurance runs
// against a private server (bench/device/backend-gaps.sh, first_sound).
//
//   backend_tone [--backend pipewire|jack|portaudio] [--seconds S] [--frequency HZ]
//                [--output ID] [--input ID] [--latency FRAMES]
//
// Prints to standard error, in milliseconds since the process started: when the
// backend was open, when it was started, when the first block was computed, and
// every event of the backend (server lost and back, devices). Ends after the
// given time (default: never) or on SIGTERM/SIGINT, with a summary line.
#include "device/AudioBackend.h"
#include "device/BackendFactory.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::atomic<bool> quit{false};

// Milliseconds since the process started (from /proc: the kernel's start time).
double SinceStartMs() {
    static const double startSeconds = [] {
        std::ifstream stat("/proc/self/stat");
        std::string field;
        for (int i = 0; i < 22 && stat >> field; ++i) {
        }
        return std::atof(field.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 - startSeconds) * 1000.0;
}

// The tone at the stream's rate, read when the first block is due.
class TTone : public TAudioStreamProcessor {
public:
    TTone(const TStreamFormat& format, double frequency) : FFormat(format), FFrequency(frequency) {}
    void ProcessAudio(const float*, float* output) override {
        if (FStep == 0) FStep = 2 * M_PI * FFrequency / FFormat.PA_SampleRate.load();
        const int channels = FFormat.PA_NumOutputChannels.load();
        for (int f = 0; f < 512; ++f) {
            const float v = static_cast<float>(0.5 * std::sin(FPhase));
            FPhase = std::fmod(FPhase + FStep, 2 * M_PI);
            for (int c = 0; c < channels; ++c) output[f * channels + c] = c < 2 ? v : 0.0f;
        }
        if (FirstBlockMs.load() < 0) FirstBlockMs.store(SinceStartMs());
    }
    std::atomic<double> FirstBlockMs{-1.0};

private:
    const TStreamFormat& FFormat;
    const double FFrequency;
    double FPhase = 0, FStep = 0;
};

}  // namespace

int main(int argc, char** argv) {
    SinceStartMs();
    TBackendKind kind = TBackendKind::PipeWire;
    double seconds = 0, frequency = 997;
    TBackendConfig config;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--backend")
            kind = value == "jack" ? TBackendKind::Jack : value == "portaudio" ? TBackendKind::PortAudio : TBackendKind::PipeWire;
        else if (option == "--seconds")
            seconds = std::atof(value.c_str());
        else if (option == "--frequency")
            frequency = std::atof(value.c_str());
        else if (option == "--output")
            config.Output = value;
        else if (option == "--input")
            config.Input = value, config.WithInput = true;
        else if (option == "--latency")
            config.LatencyFrames = static_cast<std::uint32_t>(std::atoi(value.c_str()));
        else
            return std::fprintf(stderr, "unknown option %s\n", option.c_str()), 2;
    }
    std::signal(SIGTERM, [](int) { quit = true; });
    std::signal(SIGINT, [](int) { quit = true; });

    auto backend = CreateAudioBackend(kind);
    TTone tone(backend->Format(), frequency);
    if (backend->Open(config, &tone) != 0) {
        std::fprintf(stderr, "open failed: %s\n", backend->LastError().c_str());
        return 1;
    }
    const double openMs = SinceStartMs();
    if (backend->Start() != 0) {
        std::fprintf(stderr, "start failed: %s\n", backend->LastError().c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: open %.1f ms, started %.1f ms, rate %u\n", BackendName(kind), openMs, SinceStartMs(),
                 backend->Format().PA_SampleRate.load());
    bool told = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!quit && (seconds <= 0 || std::chrono::steady_clock::now() < until)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!told && tone.FirstBlockMs.load() >= 0) {
            std::fprintf(stderr, "first block %.1f ms\n", tone.FirstBlockMs.load());
            told = true;
        }
        for (const auto& e : backend->TakeEvents())
            std::fprintf(stderr, "%.1f ms: %s %s\n", SinceStartMs(), BackendEventName(e.Kind), e.Endpoint.c_str());
    }
    const auto& s = backend->Stats();
    std::fprintf(stderr, "cycles %llu, blocks %llu, last cycle %u frames, load %.3f\n",
                 static_cast<unsigned long long>(s.Cycles.load()), static_cast<unsigned long long>(s.Blocks.load()),
                 s.CycleFrames.load(), s.CpuLoad.load());
    backend->Close();
    return 0;
}
