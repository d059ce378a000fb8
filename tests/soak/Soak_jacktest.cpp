// A long run of the whole program on a private JACK server under Xvfb: the main
// window plays a looping play list, the generator sounds, the views switch, and the
// output and the player are recorded throughout. At the end: no mixer pass cost more
// than a quarter of its block in processor time where the machine did not stall,
// every block the device missed is explained by a late or held-up audio thread,
// resident memory stayed flat after the warm-up, and both recordings hold exactly
// what the mixer produced. Run by scripts/soak.sh (WAVORY_SOAK_SECONDS, default 600).
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "engine/DSPaudiofileplayer.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "gui/PortaudioAPIselector.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/HeapSettings.h"
#include "support/TestAudio.h"
#include "threads/RecordAudioThread.h"
#include "threads/WaveRecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <numbers>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlockSamples = 2 * kBlockFrames;  // one interleaved stereo block
constexpr int kViewSwitchMs = 3000;
constexpr int kRssSampleMs = 5000;
constexpr long kRssBoundKB = 2048;

struct TToneFile {
    const char* name;
    int channels;
    double seconds;
    double left, right;  // frequencies (right unused for mono)
};

// Lengths that are no whole number of blocks, and a mono file the loader spreads to both channels.
constexpr TToneFile kPlayList[] = {
    {"a-440-660.wav", 2, 3.0, 440, 660},
    {"b-523-mono.wav", 1, 2.3, 523, 0},
    {"c-330-990.wav", 2, 4.1, 330, 990},
};

// Writes a 16-bit 44100 Hz file of sines at 0.3 (left) and 0.2 (right); returns its samples.
std::vector<std::int16_t> MakeToneFile(const std::string& path, const TToneFile& t) {
    const int frames = static_cast<int>(t.seconds * 44100);
    std::vector<std::int16_t> data(static_cast<std::size_t>(frames * t.channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < t.channels; ++c) {
            const double f = c == 0 ? t.left : t.right;
            const double a = c == 0 ? 0.3 : 0.2;
            data[static_cast<std::size_t>(i * t.channels + c)] =
                static_cast<std::int16_t>(std::lrint(a * 32767 * std::sin(2 * std::numbers::pi * f * i / 44100.0)));
        }
    }
    if (!WriteWav16(path, 44100, t.channels, data)) {
        std::fprintf(stderr, "soak: cannot write %s\n", path.c_str());
        std::exit(2);
    }
    return data;
}

// What the player hands on for one file: its frames as stereo, and straight after
// them the next file's (a play list plays without gaps).
std::vector<float> PlayerBlocks(const std::vector<std::int16_t>& data, int channels) {
    const std::size_t frames = data.size() / static_cast<std::size_t>(channels);
    std::vector<float> out(2 * frames, 0);
    for (std::size_t k = 0; k < frames; ++k) {
        out[2 * k] = data[k * static_cast<std::size_t>(channels)] / 32768.0f;
        out[2 * k + 1] = data[k * static_cast<std::size_t>(channels) + (channels == 2 ? 1 : 0)] / 32768.0f;
    }
    return out;
}

// A recording read back as interleaved float stereo; empty on failure.
std::vector<float> ReadRecording(const fs::path& path, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> data;
    if (info.channels == 2) {
        data.resize(static_cast<std::size_t>(info.frames) * 2);
        data.resize(static_cast<std::size_t>(sf_readf_float(f, data.data(), info.frames)) * 2);
    }
    sf_close(f);
    *rate = info.samplerate;
    return data;
}

// CPU time this process used so far, in seconds.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The machine's one-minute load average: a loaded machine explains late callbacks.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

// The threads that used the most CPU time, by name: "name 12.3 s, ...".
std::string BusiestThreads(std::size_t count) {
    std::vector<std::pair<double, std::string>> threads;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) user = std::atof(field.c_str());
            if (i == 15) system = std::atof(field.c_str());
        }
        threads.emplace_back((user + system) / tick, stat.substr(open + 1, close - open - 1));
    }
    std::sort(threads.rbegin(), threads.rend());
    std::string text;
    for (std::size_t i = 0; i < std::min(count, threads.size()); ++i) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f s", i ? ", " : "", threads[i].second.c_str(), threads[i].first);
        text += part;
    }
    return text;
}

long ResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Runs the mixer's pass and keeps a copy of every mix block as the output recorder
// converts it (before the output gain, which is 1.0 here), into storage allocated up front.
class TMixTap : public TAudioStreamProcessor {
public:
    TMixTap(TDSPAudioMixer& mixer, std::size_t blocks) : FMixer(mixer), FSamples(blocks * kBlockSamples) {
        // Touch every page now: the callback must never fault a fresh page in, nor
        // the resident size grow while the run fills the storage.
        volatile float* p = FSamples.data();
        for (std::size_t i = 0; i < FSamples.size(); i += 1024) p[i] = 0;
    }

    void ProcessAudio(const float* input, float* output) override {
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t cpuStart = ThreadCpuNs();
        FMixer.ProcessAudio(input, output);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const std::int64_t cpuNs = ThreadCpuNs() - cpuStart;
        if (cpuNs > FLongestCpuNs.load(std::memory_order_relaxed)) FLongestCpuNs.store(cpuNs, std::memory_order_relaxed);
        if (cpuNs > kHeavyPassNs) FHeavyPasses.fetch_add(1, std::memory_order_relaxed);
        std::size_t bucket = 0;
        while (bucket + 1 < kPassBuckets.size() && ms >= kPassBuckets[bucket + 1]) ++bucket;
        FPassTimes[bucket].fetch_add(1, std::memory_order_relaxed);
        const std::size_t n = FBlocks.load(std::memory_order_relaxed);
        if ((n + 1) * kBlockSamples > FSamples.size()) {
            FLost.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        float* block = FSamples.data() + n * kBlockSamples;
        for (int k = 0; k < kBlockFrames; ++k) {
            block[2 * k] = static_cast<float>(FMixer.MixBufferL[k]);
            block[2 * k + 1] = static_cast<float>(FMixer.MixBufferR[k]);
        }
        FBlocks.store(n + 1, std::memory_order_release);
    }

    // How long the mixer's passes took: counts from the lower bounds in kPassBuckets (ms).
    static constexpr std::array<double, 7> kPassBuckets{0, 0.25, 0.5, 1, 2, 5, 10};
    std::string PassTimes() const {
        std::string text;
        for (std::size_t i = 0; i < kPassBuckets.size(); ++i) {
            char part[64];
            std::snprintf(part, sizeof part, "%s>=%g ms: %" PRIu64, i ? ", " : "", kPassBuckets[i],
                          FPassTimes[i].load(std::memory_order_relaxed));
            text += part;
        }
        return text;
    }

    // The most processor time one pass took: what the pass itself costs, whatever
    // the machine did to the thread meanwhile.
    double LongestCpuMs() const { return static_cast<double>(FLongestCpuNs.load()) / 1e6; }
    // Passes that took more than a quarter of a 44100 Hz block in processor time. A
    // virtual machine whose host takes the processor away mid-pass may count the time
    // taken away as the thread's own, so these are weighed against the machine's stalls.
    static constexpr std::int64_t kHeavyPassNs = 512LL * 1000000000LL / 44100 / 4;
    std::uint64_t HeavyPasses() const { return FHeavyPasses.load(); }
    std::size_t Blocks() const { return FBlocks.load(std::memory_order_acquire); }
    std::uint64_t Lost() const { return FLost.load(std::memory_order_relaxed); }
    const float* Samples() const { return FSamples.data(); }

private:
    TDSPAudioMixer& FMixer;
    std::vector<float> FSamples;
    std::atomic<std::size_t> FBlocks{0};
    std::atomic<std::uint64_t> FLost{0};
    std::atomic<std::int64_t> FLongestCpuNs{0};
    std::atomic<std::uint64_t> FHeavyPasses{0};
    std::array<std::atomic<std::uint64_t>, kPassBuckets.size()> FPassTimes{};

    static std::int64_t ThreadCpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }
};

// How late the machine wakes a thread of the highest real-time priority we use,
// sampled every millisecond: the floor under every audio thread on this machine.
// A virtual machine whose processors the host takes away shows it here.
class TStallWatch {
public:
    TStallWatch() : FThread([this] { Run(); }) {}
    ~TStallWatch() {
        FStop = true;
        FThread.join();
    }
    bool RealTime() const { return FRealTime; }
    double LongestMs() const { return static_cast<double>(FLongestNs.load()) / 1e6; }
    std::uint64_t Over(int ms) const { return ms >= 10 ? FOver10.load() : FOver5.load(); }

private:
    void Run() {
        sched_param p{};
        p.sched_priority = 80;  // above the JACK server's 70
        FRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!FStop) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, ++next.tv_sec;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::int64_t late = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
            if (late > FLongestNs.load(std::memory_order_relaxed)) FLongestNs.store(late, std::memory_order_relaxed);
            if (late >= 5000000) FOver5.fetch_add(1, std::memory_order_relaxed);
            if (late >= 10000000) FOver10.fetch_add(1, std::memory_order_relaxed);
            if (late > 1000000) next = now;  // after a stall, count it once
        }
    }

    std::atomic<bool> FStop{false};
    std::atomic<bool> FRealTime{false};
    std::atomic<std::int64_t> FLongestNs{0};
    std::atomic<std::uint64_t> FOver5{0}, FOver10{0};
    std::thread FThread;
};

struct TComparison {
    std::size_t compared = 0;
    std::size_t mismatches = 0;
    std::size_t offsetBlocks = 0;  // where in the reference the recording starts
    bool aligned = false;
};

// Compares `rec` with `ref` read from block `start` on (cyclically when `cyclic`),
// counting every differing sample.
std::size_t CountMismatches(const std::vector<float>& rec, const float* ref, std::size_t refSize,
                            std::size_t start, bool cyclic, std::size_t stopAfter) {
    std::size_t bad = 0;
    std::size_t j = start * kBlockSamples;
    for (std::size_t i = 0; i < rec.size(); ++i, ++j) {
        if (j >= refSize) {
            if (!cyclic) return bad + (rec.size() - i);
            j = 0;
        }
        if (rec[i] != ref[j] && ++bad >= stopAfter) return bad;
    }
    return bad;
}

// The block of the reference where the recording starts: the first start that matches
// the whole recording, else the one with the fewest differences in its first second.
TComparison Compare(const std::vector<float>& rec, const float* ref, std::size_t refSize, bool cyclic) {
    TComparison r;
    r.compared = rec.size();
    if (rec.empty() || refSize < kBlockSamples) return r;
    const std::size_t candidates = cyclic ? refSize / kBlockSamples
                                          : (refSize >= rec.size() ? (refSize - rec.size()) / kBlockSamples + 1 : 0);
    std::size_t best = 0, bestBad = SIZE_MAX;
    for (std::size_t s = 0; s < candidates; ++s) {
        if (std::memcmp(rec.data(), ref + s * kBlockSamples,
                        std::min(rec.size(), kBlockSamples) * sizeof(float)) != 0)
            continue;
        if (CountMismatches(rec, ref, refSize, s, cyclic, 1) == 0) {
            r.offsetBlocks = s;
            r.aligned = true;
            return r;
        }
    }
    // Nothing matches throughout: take the start closest over the first second and count its differences.
    if (candidates == 0) {
        r.mismatches = rec.size();
        return r;
    }
    const auto headSize = static_cast<std::ptrdiff_t>(std::min<std::size_t>(rec.size(), 88200));
    const std::vector<float> head(rec.begin(), rec.begin() + headSize);
    for (std::size_t s = 0; s < candidates; ++s) {
        const std::size_t bad = CountMismatches(head, ref, refSize, s, cyclic, bestBad);
        if (bad < bestBad) best = s, bestBad = bad;
    }
    r.offsetBlocks = best;
    r.mismatches = CountMismatches(rec, ref, refSize, best, cyclic, SIZE_MAX);
    return r;
}

fs::path FindRecording(const fs::path& dir, const std::string& prefix) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
    return {};
}

template <class T>
T* FindObject(TDSPAudioMixer& mixer, std::int32_t type) {
    for (auto& o : mixer.AudioObjects.Items)
        if (o->ObjectType == type) return static_cast<T*>(o.get());
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    int seconds = 600;
    if (const char* s = std::getenv("WAVORY_SOAK_SECONDS")) seconds = std::max(10, std::atoi(s));
    const int warmupSeconds = std::min(60, seconds / 2);

    KeepHeapCompact();  // as the program's main does
    QApplication app(argc, argv);
    InstallMessagePump();
    std::vector<std::string> messages;
    SetMessageHandler([&](TMessageKind, const std::string& text) {
        messages.push_back(text);
        std::fprintf(stderr, "soak: message shown: %s\n", text.c_str());
    });

    QTemporaryDir work;
    const fs::path recordings = fs::path(work.path().toStdString()) / "recordings";
    fs::create_directories(recordings);
    SetRecordingFolder(recordings.string());

    std::vector<float> cycle;  // one pass through the play list, as the player hands it on
    std::vector<std::string> names;
    for (const auto& t : kPlayList) {
        const std::string path = (fs::path(work.path().toStdString()) / t.name).string();
        const auto blocks = PlayerBlocks(MakeToneFile(path, t), t.channels);
        cycle.insert(cycle.end(), blocks.begin(), blocks.end());
        names.push_back(path);
    }

    bool ok = true;
    std::vector<std::string> failures;
    auto fail = [&](const char* what) {
        std::printf("FAIL: %s\n", what);
        failures.emplace_back(what);
        ok = false;
    };

    auto window = std::make_unique<TTestMainWindow>();
    window->show();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 10000 && !(window->Engine() && window->Engine()->PAactive() && window->Engine()->AudioIO() &&
                                       window->Engine()->AudioIO()->CallbackCount.load() > 10))
        app.processEvents(QEventLoop::AllEvents, 20);
    TBasicAudioEngine* engine = window->Engine();
    TDSPAudioMixer* mixer = engine ? engine->Mixer() : nullptr;
    if (!engine || !engine->PAactive() || !mixer || !engine->AudioIO() || engine->AudioIO()->CallbackCount.load() <= 10) {
        std::printf("FAIL: the stream did not come up (is the private JACK server running?)\n");
        return 1;
    }
    TPortaudioIO* io = engine->AudioIO();
    // The host interface, chosen as a user does in the audio settings: the JACK host
    // unless WAVORY_SOAK_HOST names another ("ALSA" reaches the server through ALSA's jack plugin).
    const std::string hostWanted = std::getenv("WAVORY_SOAK_HOST") ? std::getenv("WAVORY_SOAK_HOST") : "JACK";
    if (io->HostAPIName().rfind(hostWanted, 0) != 0) {
        int host = -1;
        for (int h = 0; h < io->PA_HostAPIcount(); ++h)
            if (io->GetHostAPIName(h).rfind(hostWanted, 0) == 0) host = h;
        TPortAudioControlPanel* control = window->ControlPanel;
        if (host < 0 || !control) {
            std::printf("FAIL: no host interface named %s\n", hostWanted.c_str());
            return 1;
        }
        control->ConfigureButtonClick();
        TPortaudioAPIselector* selector = control->Selector;
        selector->EditButtonClick();
        app.processEvents();
        selector->HostList->setCurrentIndex(host);
        emit selector->HostList->activated(host);
        selector->EditButtonClick();
        wait.restart();
        while (wait.elapsed() < 1000) app.processEvents(QEventLoop::AllEvents, 20);
        if (io->PA_HostAPI != host || !engine->PAactive() || !io->PA_IsRunning()) {
            std::printf("FAIL: the stream did not restart on %s\n", hostWanted.c_str());
            return 1;
        }
    }
    const std::uint32_t rate = io->PA_SampleRate.load();
    auto* player = FindObject<TAudioFilePlayer>(*mixer, otFilePlayer);
    auto* output = FindObject<TCustomAudioObject>(*mixer, otStereoOutput);
    auto* generator = FindObject<TCustomAudioObject>(*mixer, otWaveformGenerator);
    auto* panel = dynamic_cast<TAudioPlayerPanel*>(mixer->FilePlayer()->GUIobject);
    if (!player || !output || !generator || !panel || !player->GUIobject || !output->GUIobject) {
        std::printf("FAIL: the mixer's player, output or generator strip is missing\n");
        return 1;
    }
    std::printf("Wavory soak: %d s on %s at %u Hz, %zu files in a looping play list, views every %d s\n", seconds,
                io->HostAPIName().c_str(), rate, names.size(), kViewSwitchMs / 1000);
    std::fflush(stdout);

    // Room for the whole run and a minute more; blocks past it are counted, not kept.
    const auto tapBlocks = static_cast<std::size_t>((seconds + 60.0) * rate / kBlockFrames);
    TMixTap tap(*mixer, tapBlocks);
    io->Processor.store(&tap);

    if (auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(generator->GUIobject))
        strip->SetMuteActive(false);
    else
        generator->SetMuted(false);
    engine->SetPlayList(names, 0);
    engine->SetPA_PlayListMode(true);
    panel->RepeatBox->setChecked(true);  // PA_LoopPlayMode
    if (!engine->PA_LoopPlayMode()) fail("the repeat box did not set loop mode");
    if (panel->Start() != 0) fail("the player strip did not start the play list");
    // Float takes: they hold what was played, sample for sample.
    engine->RecordThread()->SetTakeFormat(TTakeFormat::Float32);
    for (auto* o : {static_cast<TCustomAudioObject*>(player), output})
        PostWindowMessage(engine->Mixer()->MixerWindow(), UM_RECORD, static_cast<std::intptr_t>(o->GUIhandle), 1);

    const TStallWatch stalls;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    const std::string load0 = LoadAverage();
    const std::uint64_t callbacks0 = io->CallbackCount.load();
    const std::uint64_t underflows0 = io->UnderflowCount.load();
    const std::uint64_t overflows0 = io->OverflowCount.load();
    const std::uint64_t overruns0 = io->CallbackOverrunCount.load();
    const std::uint64_t late0 = io->LateCallbackCount.load();
    io->LongestCallbackNs = 0;
    io->LongestCallbackGapNs = 0;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

    // With each resident size the heap's bytes in use and free: a leak grows the
    // first, fragmentation the second, memory outside malloc (drivers) neither.
    struct TRssSample {
        double t;
        long kb;
        long heapUsedKB, heapFreeKB;
    };
    auto sample = [](double t) {
        const struct mallinfo2 m = mallinfo2();
        return TRssSample{t, ResidentKB(), static_cast<long>((m.uordblks + m.hblkhd) / 1024),
                          static_cast<long>(m.fordblks / 1024)};
    };
    std::vector<TRssSample> rss;
    rss.reserve(static_cast<std::size_t>(seconds) * 1000 / kRssSampleMs + 16);
    rss.push_back(sample(0.0));

    int view = 0;
    QTimer views;
    QObject::connect(&views, &QTimer::timeout, [&] {
        view = (view + 1) % 4;
        window->RadioGroup1->button(view)->setChecked(true);
        window->RadioGroup1SelectionChanged(view);
    });
    views.start(kViewSwitchMs);
    QTimer sampler;
    double lastReport = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        rss.push_back(sample(elapsed()));
        if (rss.back().t - lastReport >= 59.5) {
            lastReport = rss.back().t;
            const TRssSample& r = rss.back();
            std::printf("  %4.0f s: RSS %ld kB (heap %ld kB used, %ld kB free), callbacks %" PRIu64
                        ", underflows %" PRIu64 ", overflows %" PRIu64 ", load %s\n",
                        r.t, r.kb, r.heapUsedKB, r.heapFreeKB, io->CallbackCount.load() - callbacks0,
                        io->UnderflowCount.load() - underflows0, io->OverflowCount.load() - overflows0,
                        LoadAverage().c_str());
            std::fflush(stdout);
        }
    });
    sampler.start(kRssSampleMs);
    // A loop of our own: quitting the application would close the window first.
    QEventLoop run;
    QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
    run.exec();
    views.stop();
    sampler.stop();

    const double duration = elapsed();
    const std::uint64_t callbacks = io->CallbackCount.load() - callbacks0;
    const std::uint64_t underflows = io->UnderflowCount.load() - underflows0;
    const std::uint64_t overflows = io->OverflowCount.load() - overflows0;
    const std::uint64_t overruns = io->CallbackOverrunCount.load() - overruns0;
    const std::uint64_t late = io->LateCallbackCount.load() - late0;
    const double stallLongestMs = stalls.LongestMs();
    const std::uint64_t stalls5 = stalls.Over(5), stalls10 = stalls.Over(10);
    const double longestMs = static_cast<double>(io->LongestCallbackNs.load()) / 1e6;
    const double longestGapMs = static_cast<double>(io->LongestCallbackGapNs.load()) / 1e6;
    rss.push_back(sample(duration));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const std::string busiest = BusiestThreads(5);
    const std::string load1 = LoadAverage();

    for (auto* o : {static_cast<TCustomAudioObject*>(player), output})
        PostWindowMessage(engine->Mixer()->MixerWindow(), UM_RECORD, static_cast<std::intptr_t>(o->GUIhandle), 0);
    wait.restart();
    while (wait.elapsed() < 300) app.processEvents(QEventLoop::AllEvents, 20);
    mixer->CloseRecordings();
    io->Processor.store(mixer);
    WaitForCallbackIdle();
    const std::uint64_t droppedPlayer = player->Recorder->DroppedBlocks();
    const std::uint64_t droppedOutput = output->Recorder->DroppedBlocks();
    const std::uint64_t droppedMessages = DroppedWindowMessages();
    window->close();
    window.reset();

    // Memory: the half minute after the warm-up against the last half minute, each by
    // its median, so that a large buffer alive at one sampling instant (a file being
    // loaded, a frame of a view) counts as what it is: no growth.
    const auto warm = std::find_if(rss.begin(), rss.end(), [&](const TRssSample& s) { return s.t >= warmupSeconds; });
    auto median = [&](double from, double to) {
        std::vector<long> kb;
        for (const auto& r : rss)
            if (r.t >= from && r.t <= to) kb.push_back(r.kb);
        if (kb.empty()) return -1L;
        std::nth_element(kb.begin(), kb.begin() + static_cast<std::ptrdiff_t>(kb.size() / 2), kb.end());
        return kb[kb.size() / 2];
    };
    const TRssSample warmSample = warm != rss.end() ? *warm : TRssSample{0, -1, 0, 0};
    const double rssWindow = std::min(30.0, (duration - warmupSeconds) / 2);
    const long rssWarm = median(warmupSeconds, warmupSeconds + rssWindow);
    const long rssEnd = median(duration - rssWindow, duration + 1);
    long rssPeak = 0;
    for (auto it = warm; it != rss.end(); ++it) rssPeak = std::max(rssPeak, it->kb);

    // Recordings against the mixer's own blocks and against the play list.
    int outRate = 0, playerRate = 0;
    const fs::path outFile = FindRecording(recordings, "TDSPAudioStereoOutput ");
    const fs::path playerFile = FindRecording(recordings, "TAudioFilePlayer ");
    const auto outRec = outFile.empty() ? std::vector<float>{} : ReadRecording(outFile, &outRate);
    const auto playerRec = playerFile.empty() ? std::vector<float>{} : ReadRecording(playerFile, &playerRate);
    const TComparison outCmp = Compare(outRec, tap.Samples(), tap.Blocks() * kBlockSamples, false);
    const TComparison playerCmp = Compare(playerRec, cycle.data(), cycle.size(), true);
    float tapPeak = 0;
    for (std::size_t i = 0; i < tap.Blocks() * kBlockSamples; ++i)
        tapPeak = std::max<float>(tapPeak, static_cast<float>(std::abs(tap.Samples()[i])));

    const double expected = duration * rate / kBlockFrames;
    const double tolerance = 0.01 * expected + 2;
    std::printf("Summary\n");
    std::printf("  duration              %.1f s\n", duration);
    std::printf("  callbacks             %" PRIu64 " (expected %.0f +- %.0f; %zu mixer passes tapped, %" PRIu64
                " past the tap's room)\n",
                callbacks, expected, tolerance, tap.Blocks(), tap.Lost());
    const double blockMs = 1000.0 * kBlockFrames / rate;
    std::printf("  callback time         longest %.3f ms of the block's %.3f ms; %" PRIu64 " overran their block\n",
                longestMs, blockMs, overruns);
    std::printf("  mixer passes          %s; most processor time in one pass %.3f ms; %" PRIu64
                " over a quarter of the block in processor time\n",
                tap.PassTimes().c_str(), tap.LongestCpuMs(), tap.HeavyPasses());
    std::printf("  callback starts       longest gap %.3f ms; %" PRIu64 " began over 1.5 blocks after the one before\n",
                longestGapMs, late);
    std::printf("  machine stalls        %s woke up to %.3f ms late; %" PRIu64 " times 5 ms or more, %" PRIu64
                " times 10 ms or more\n",
                stalls.RealTime() ? "a real-time thread (FIFO 80)" : "a thread (no real-time scheduling allowed)",
                stallLongestMs, stalls5, stalls10);
    std::printf("  underflows            %" PRIu64 " (%" PRIu64 " before the run)\n", underflows, underflows0);
    std::printf("  overflows             %" PRIu64 " (%" PRIu64 " before the run)\n", overflows, overflows0);
    std::printf("  RSS after warm-up     %ld kB (median of %d-%.0f s; at %d s heap %ld kB used, %ld kB free)\n", rssWarm,
                warmupSeconds, warmupSeconds + rssWindow, warmupSeconds, warmSample.heapUsedKB, warmSample.heapFreeKB);
    std::printf("  RSS at end            %ld kB (median of the last %.0f s; at the end heap %ld kB used, %ld kB free; "
                "growth %+ld kB, bound %ld kB; peak after warm-up %ld kB; start %ld kB)\n",
                rssEnd, rssWindow, rss.back().heapUsedKB, rss.back().heapFreeKB, rssEnd - rssWarm, kRssBoundKB, rssPeak,
                rss.front().kb);
    std::printf("  output recording      %s: %zu samples compared (%.1f s), %zu mismatches, starts at mix block %zu\n",
                outFile.filename().c_str(), outCmp.compared, outCmp.compared / 2.0 / 44100, outCmp.mismatches,
                outCmp.offsetBlocks);
    std::printf("  player recording      %s: %zu samples compared (%.1f s, %.1f play-list passes), %zu mismatches\n",
                playerFile.filename().c_str(), playerCmp.compared, playerCmp.compared / 2.0 / 44100,
                static_cast<double>(playerCmp.compared) / static_cast<double>(cycle.size()), playerCmp.mismatches);
    std::printf("  recorder drops        player %" PRIu64 ", output %" PRIu64 "\n", droppedPlayer, droppedOutput);
    std::printf("  process CPU           %.1f s (%.0f %% of one core); machine load average %s at the start, "
                "%s at the end\n",
                cpu, 100 * cpu / duration, load0.c_str(), load1.c_str());
    std::printf("  busiest threads       %s\n", busiest.c_str());
    std::printf("  window messages lost  %" PRIu64 "\n", droppedMessages);
    std::printf("  messages shown        %zu\n", messages.size());
    std::printf("  log lines             %zu\n", LogHistory().size());

    if (std::fabs(static_cast<double>(callbacks) - expected) > tolerance) fail("callback count off the stream's pace");
    // A pass that costs more than a quarter of its block in processor time is our own
    // slowness, unless the machine stood still meanwhile: a virtual machine may count
    // the time its host took away as the thread's own. Each such pass needs a stall of
    // 5 ms or more seen by the watch thread, or falls within one pass in a thousand (the
    // host's preemptions need not reach the watch thread's processor); a fault of ours
    // that recurs (at each file, each view switch) exceeds that. A callback may also
    // take longer than its block by the clock where the machine stood still; the
    // summary counts them.
    // A block the device missed is allowed only where the system woke the audio
    // thread late or held it up inside a callback (JACK then reports "client ... was
    // not finished, state = Triggered" or "state = Running").
    if (tap.HeavyPasses() > stalls5 + tap.Blocks() / 1000)
        fail("more mixer passes took over a quarter of their block in processor time than the machine stalled");
    if (underflows > late + overruns) fail("output underflows without a late or held-up audio thread");
    if (overflows > late + overruns) fail("input overflows without a late or held-up audio thread");
    if (std::getenv("WAVORY_SOAK_STRICT") && (underflows != 0 || overflows != 0 || overruns != 0))
        fail("the device missed blocks or a callback overran (WAVORY_SOAK_STRICT)");
    if (tap.Lost() != 0) fail("more passes than the tap had room for");
    if (rssWarm < 0 || rssEnd < 0 || rssEnd - rssWarm > kRssBoundKB) fail("resident memory grew after the warm-up");
    if (outFile.empty() || outRate != 44100) fail("no 44100 Hz output recording");
    if (playerFile.empty() || playerRate != 44100) fail("no 44100 Hz player recording");
    if (!outCmp.aligned || outCmp.mismatches != 0) fail("the output recording differs from the mix");
    if (!playerCmp.aligned || playerCmp.mismatches != 0) fail("the player recording differs from the play list");
    // Both recordings span the passes of the run (late callbacks are counted above):
    // the output's all of them but the start-up, the player's all but the loads between the files.
    const double passSamples = static_cast<double>(tap.Blocks() * kBlockSamples);
    if (outCmp.compared < passSamples - 2.0 * 2 * rate) fail("the output recording is short");
    if (playerCmp.compared < 0.8 * passSamples) fail("the player recording is short");
    if (tapPeak < 0.3) fail("the mix stayed (nearly) silent");
    if (droppedPlayer != 0 || droppedOutput != 0) fail("a recorder dropped blocks");
    if (droppedMessages != 0) fail("window messages were dropped");
    if (!messages.empty()) fail("message boxes were shown");
    if (!ok || std::getenv("WAVORY_SOAK_LOG"))
        for (const auto& line : LogHistory()) std::printf("  log: %s\n", line.c_str());
    // Once more after the log, which can be long: the reasons end the output.
    for (const auto& what : failures) std::printf("FAIL: %s\n", what.c_str());
    std::printf("RESULT: %s\n", ok ? "PASS" : "FAIL");
    SetMessageHandler({});
    return ok ? 0 : 1;
}
