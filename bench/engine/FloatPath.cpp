// What the play path does to a signal, measured end to end: the engine plays files
// on the JACK server it is started against (bench/engine/float-path.sh starts a
// private one) and jack_capture records, in float, what the server was given. Prints
// the level of a -100 dBFS tone of a 24-bit file, the THD+N of a -1 dBFS tone of a
// 48 kHz file converted to the stream's rate, how many samples of 16-bit, 24-bit
// and float files arrive bit for bit, the CPU the process takes playing a file at
// another rate beside one at the stream's, and how takes in each format compare
// with what was played.
#include "device/BasicPortAudioIOobject.h"
#include "engine/DSPaudiofileplayer.h"
#include "engine/MainSoundEngineObject.h"
#include "platform/MessageBox.h"
#include "platform/WindowMessages.h"
#include "threads/RecordAudioThread.h"
#include "threads/WaveRecorder.h"

#include <fftw3.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TSignal = std::vector<double>;

bool Write(const fs::path& path, int rate, int format, const std::vector<double>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const auto frames = static_cast<sf_count_t>(interleaved.size() / 2);
    const bool ok = sf_writef_double(f, interleaved.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// The left channel of a file as libsndfile reads it in float.
TSignal ReadLeft(const fs::path& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    if (rate) *rate = info.samplerate;
    TSignal left(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = all[i * static_cast<std::size_t>(info.channels)];
    return left;
}

std::vector<double> Tone(int rate, double seconds, double hz, double amplitude) {
    std::vector<double> x(2 * static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < x.size() / 2; ++n)
        x[2 * n] = x[2 * n + 1] = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
    return x;
}

std::vector<double> Noise(int rate, double seconds, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(2 * static_cast<std::size_t>(seconds * rate));
    // Loud and very quiet passages in turn: what lies below a 16-bit step must arrive too.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = d(g) * ((i / 16384) % 2 ? 1.0 : 1e-4);
    return x;
}

// Least-squares fit of DC and a sine at `hz`: its amplitude; `residual` gets x without them.
double RemoveTone(const TSignal& x, double hz, double rate, TSignal* residual) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, sum = 0;
    const auto n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) sum += x[i];
    const double dc = sum / n;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), v = x[i] - dc;
        ss += s * s, sc += s * c, cc += c * c, xs += v * s, xc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    if (residual) {
        residual->resize(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
            (*residual)[i] = x[i] - dc - a * std::sin(w) - b * std::cos(w);
        }
    }
    return std::hypot(a, b);
}

// Power of x per FFT bin (one-sided, in units of x^2, summing to its mean square).
std::vector<double> PowerSpectrum(const TSignal& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> in(x);
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out, FFTW_ESTIMATE);
    fftw_execute(plan);
    std::vector<double> p(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        const double m = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        p[static_cast<std::size_t>(k)] = (k == 0 || k == n / 2 ? 1.0 : 2.0) * m / (double(n) * n);
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    return p;
}

double BandPower(const std::vector<double>& p, double rate, std::size_t n, double lo, double hi) {
    double sum = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n);
        if (f >= lo && f <= hi) sum += p[k];
    }
    return sum;
}

double DB(double power) { return 10 * std::log10(std::max(power, 1e-300)); }

// Where `expected` begins in `captured` (the first sample that is not silence), and
// how many of its samples arrive exactly, chunk by chunk (a block a busy machine
// drops shifts what follows; the search follows it).
struct TExactness {
    std::size_t Samples = 0, Exact = 0;
};
TExactness Exactness(const TSignal& captured, const TSignal& expected) {
    TExactness r;
    std::size_t first = 0;
    while (first < captured.size() && captured[first] == 0) ++first;
    std::size_t leading = 0;
    while (leading < expected.size() && expected[leading] == 0) ++leading;
    long offset = static_cast<long>(first) - static_cast<long>(leading);
    constexpr std::size_t kChunk = 2048;
    for (std::size_t start = 0; start + kChunk <= expected.size(); start += kChunk) {
        r.Samples += kChunk;
        for (long off = std::max(0L, offset - 600); off <= offset + 600; ++off) {
            if (static_cast<std::size_t>(off) + start + kChunk > captured.size()) break;
            const auto from = expected.begin() + static_cast<long>(start);
            if (std::equal(from, from + static_cast<long>(kChunk), captured.begin() + off + static_cast<long>(start))) {
                r.Exact += kChunk;
                offset = off;
                break;
            }
        }
    }
    return r;
}

// Where `part` (a take) starts within `whole`, sample for sample within `tolerance`; -1 if nowhere.
long FindIn(const TSignal& whole, const TSignal& part, double tolerance) {
    if (part.size() < 64) return -1;
    for (std::size_t at = 0; at + part.size() <= whole.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < 64 && same; ++i) same = std::fabs(whole[at + i] - part[i]) <= tolerance;
        if (same) return static_cast<long>(at);
    }
    return -1;
}

class TBench {
public:
    explicit TBench(fs::path dir) : FDir(std::move(dir)) {
        SetMessageHandler(
            [](TMessageKind, const std::string& text) { std::printf("  (message: %s)\n", text.c_str()); });
        FEngine = std::make_unique<TBasicAudioEngine>();
        FEngine->AfterConstruction();  // the recording thread runs
        TBasicPortAudioIO& io = *FEngine->StreamObject();
        int jack = -1;
        for (int h = 0; h < io.PA_HostAPIcount(); ++h)
            if (io.GetHostAPIName(h) == "JACK Audio Connection Kit") jack = h;
        if (jack >= 0) {
            io.PA_stop_and_close_Stream();
            TDeviceList hosts, inputs, outputs;
            io.FillDeviceLists(hosts, inputs, outputs, jack);
            FOpen = io.PA_open_and_start_Stream() == 0;
        }
        FEngine->StreamRateChanged();
        SetRecordingFolder(FDir.string());
    }
    ~TBench() {
        FEngine.reset();
        DispatchPostedMessages();
    }
    bool Open() const { return FOpen; }
    std::uint32_t Rate() const { return FEngine->Rate(); }
    fs::path Path(const std::string& name) const { return FDir / name; }

    void Pump(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            DispatchPostedMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Load(const fs::path& file) {
        FEngine->Stop();
        FEngine->SetPlayList({file.string()}, 0);
        FEngine->LoadFile(file.string());
        Pump(0.4);
    }
    // Plays `file` and returns the left channel of what the server played meanwhile.
    TSignal PlayAndCapture(const fs::path& file, double seconds) {
        Load(file);
        const fs::path out = FDir / "capture.wav";
        fs::remove(out);
        std::thread capture([&] {
            const std::string cmd = "jack_capture -b FLOAT -d " + std::to_string(seconds) + " --daemon -f wav '" +
                                    out.string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "jack_capture failed\n");
        });
        for (int i = 0; i < 200 && std::system("jack_lsp 2>/dev/null | grep -q jack_capture") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pump(0.2);
        FEngine->Play();
        Pump(seconds);
        capture.join();
        FEngine->Stop();
        return ReadLeft(out);
    }
    // CPU of this process (every thread) over `seconds` of playing `file`, in percent of one core.
    double CpuPlaying(const fs::path& file, double seconds) {
        Load(file);
        FEngine->Play();
        Pump(1.0);
        const double before = CpuSeconds();
        Pump(seconds);
        const double used = CpuSeconds() - before;
        FEngine->Stop();
        return 100 * used / seconds;
    }
    // Plays `file` while the player's recorder takes it in `format`; the take's path.
    fs::path Take(const fs::path& file, TTakeFormat format, double seconds) {
        Load(file);
        TDSPAudioMixer& mixer = *FEngine->Mixer();
        TAudioFilePlayer* player = mixer.FilePlayer();
        int index = -1;
        for (int i = 0; i < mixer.AudioObjects.Count(); ++i)
            if (mixer.AudioObjects[i] == player) index = i;
        FEngine->RecordThread()->SetTakeFormat(format);
        player->Recorder->SetBlockRate(static_cast<std::int32_t>(Rate()));
        player->Recording = true;
        mixer.SendThreadMessage(TRecordThread::ThreadName, TRecordThread::StartMessage, std::to_string(index));
        Pump(0.2);
        FEngine->Play();
        Pump(seconds);
        player->Recording = false;
        mixer.SendThreadMessage(TRecordThread::ThreadName, TRecordThread::StopMessage, std::to_string(index));
        Pump(0.3);
        FEngine->Stop();
        return player->Recorder->FileName();
    }

private:
    static double CpuSeconds() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }

    fs::path FDir;
    std::unique_ptr<TBasicAudioEngine> FEngine;
    bool FOpen = false;
};

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("wavory-float-path-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    {
        TBench bench(dir);
        if (!bench.Open()) {
            std::printf("no JACK server to play on (run bench/engine/float-path.sh)\n");
            return 1;
        }
        const int rate = static_cast<int>(bench.Rate());
        std::printf("stream: %d Hz on the JACK server\n\n", rate);

        // A 24-bit file's tone at -100 dBFS.
        const double quiet = std::pow(10.0, -100.0 / 20);
        Write(bench.Path("quiet24.wav"), rate, SF_FORMAT_PCM_24, Tone(rate, 4, 1000, quiet));
        {
            const TSignal c = bench.PlayAndCapture(bench.Path("quiet24.wav"), 3.5);
            std::vector<double> levels;
            std::size_t first = 0;
            while (first < c.size() && c[first] == 0) ++first;
            for (std::size_t at = first + 4410; at + static_cast<std::size_t>(rate) / 2 <= c.size() &&
                                                levels.size() < 4;
                 at += static_cast<std::size_t>(rate) / 2)
                levels.push_back(20 * std::log10(RemoveTone(TSignal(c.begin() + static_cast<long>(at),
                                                                    c.begin() + static_cast<long>(at) + rate / 2),
                                                            1000, rate, nullptr)));
            std::sort(levels.begin(), levels.end());
            const double level = levels.empty() ? -999 : levels[levels.size() / 2];
            std::printf("24-bit file, 1 kHz at -100 dBFS: plays at %.2f dBFS (goal -100 +-0.5)\n", level);
            status |= std::fabs(level + 100) > 0.5;
        }

        // A 24-bit 48 kHz file's tone at -1 dBFS, converted to the stream's rate.
        const int other = rate == 48000 ? 44100 : 48000;
        Write(bench.Path("tone24-other.wav"), other, SF_FORMAT_PCM_24, Tone(other, 4, 1000, std::pow(10.0, -1.0 / 20)));
        {
            const TSignal c = bench.PlayAndCapture(bench.Path("tone24-other.wav"), 3.5);
            std::size_t first = 0;
            while (first < c.size() && c[first] == 0) ++first;
            const std::size_t at = first + static_cast<std::size_t>(rate);  // a second in: no edge of the file
            double thdn = 0, file = 0;
            if (at + static_cast<std::size_t>(rate) <= c.size()) {
                const TSignal window(c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(at) + rate);
                TSignal residual;
                const double a = RemoveTone(window, 1000, rate, &residual);
                const auto p = PowerSpectrum(residual);
                thdn = DB(BandPower(p, rate, residual.size(), 20, 20000)) - DB(a * a / 2);
                // The same measure of the file itself, at its own rate: the floor its 24 bits set.
                const TSignal source = ReadLeft(bench.Path("tone24-other.wav"));
                const TSignal part(source.begin() + other, source.begin() + 2 * other);
                TSignal fileResidual;
                const double fa = RemoveTone(part, 1000, other, &fileResidual);
                const auto fp = PowerSpectrum(fileResidual);
                file = DB(BandPower(fp, other, fileResidual.size(), 20, 20000)) - DB(fa * fa / 2);
            }
            std::printf("24-bit %d Hz file, 1 kHz at -1 dBFS, converted to %d Hz: THD+N (20 Hz-20 kHz) %.1f dB "
                        "(goal <= -120; the file itself %.1f dB)\n",
                        other, rate, thdn, file);
            status |= !(thdn <= -120);
        }

        // 16-bit, 24-bit and float files at the stream's rate, bit for bit.
        struct {
            const char* name;
            int format;
        } kinds[] = {{"noise16.wav", SF_FORMAT_PCM_16},
                     {"noise24.wav", SF_FORMAT_PCM_24},
                     {"noisefloat.wav", SF_FORMAT_FLOAT}};
        for (const auto& k : kinds) {
            Write(bench.Path(k.name), rate, k.format, Noise(rate, 3, 7));
            const TSignal c = bench.PlayAndCapture(bench.Path(k.name), 4.0);
            const TExactness e = Exactness(c, ReadLeft(bench.Path(k.name)));
            std::printf("%s at the stream's rate: %zu of %zu samples bit-exact\n", k.name, e.Exact, e.Samples);
            status |= e.Exact < e.Samples * 9 / 10;
        }

        // CPU: a file at another rate beside one at the stream's.
        Write(bench.Path("music-same.wav"), rate, SF_FORMAT_PCM_24, Noise(rate, 30, 3));
        Write(bench.Path("music-other.wav"), other, SF_FORMAT_PCM_24, Noise(other, 30, 3));
        const double same = bench.CpuPlaying(bench.Path("music-same.wav"), 20);
        const double converted = bench.CpuPlaying(bench.Path("music-other.wav"), 20);
        std::printf("\nCPU of the process playing (20 s): a %d Hz file %.2f %%, a %d Hz file %.2f %% of one core "
                    "(the conversion: %.2f %%)\n\n",
                    rate, same, other, converted, converted - same);

        // Takes of the player in each format against what it played.
        for (const TTakeFormat format : {TTakeFormat::Int24, TTakeFormat::Float32}) {
            const char* file = format == TTakeFormat::Int24 ? "noise24.wav" : "noisefloat.wav";
            const fs::path take = bench.Take(bench.Path(file), format, 2.5);
            const TSignal played = ReadLeft(bench.Path(file)), taken = ReadLeft(take);
            const long at = FindIn(played, taken, 0);
            std::size_t equal = 0;
            for (std::size_t i = 0; at >= 0 && i < taken.size() && static_cast<std::size_t>(at) + i < played.size(); ++i)
                equal += taken[i] == played[static_cast<std::size_t>(at) + i];
            std::printf("%s take of %s: %zu of %zu samples the same as played\n", TakeFormatName(format), file, equal,
                        taken.size());
            status |= at < 0 || equal != taken.size();
        }
        {
            // A 16-bit take of a -1 dBFS tone: what it adds is the dither's, flat.
            Write(bench.Path("tone24.wav"), rate, SF_FORMAT_PCM_24, Tone(rate, 4, 1000, std::pow(10.0, -1.0 / 20)));
            const fs::path take = bench.Take(bench.Path("tone24.wav"), TTakeFormat::Int16, 3);
            const TSignal played = ReadLeft(bench.Path("tone24.wav")), taken = ReadLeft(take);
            const long at = FindIn(played, taken, 1.5 / 32768);
            if (at >= 0 && taken.size() >= static_cast<std::size_t>(rate)) {
                TSignal error(static_cast<std::size_t>(rate));
                for (std::size_t i = 0; i < error.size(); ++i)
                    error[i] = taken[i] - played[static_cast<std::size_t>(at) + i];
                const auto p = PowerSpectrum(error);
                const double total = DB(BandPower(p, rate, error.size(), 0, rate / 2.0));
                // Rounding (a step / sqrt 12) and triangular dither of +-1 step (a step / sqrt 6):
                // half a step RMS, -96.3 dBFS; rounding alone, undithered, would be -101.1 dBFS.
                std::printf("16-bit take of a -1 dBFS tone: its error %.1f dBFS RMS (TPDF theory -96.3); "
                            "per octave band (dB per Hz):",
                            total);
                double lo = 1e9, hi = -1e9;
                for (double f = 31.25; f < 16000; f *= 2) {
                    const double density = DB(BandPower(p, rate, error.size(), f, 2 * f) / f);
                    lo = std::min(lo, density), hi = std::max(hi, density);
                    std::printf(" %.1f", density);
                }
                std::printf("\n  (flat within %.1f dB from 31 Hz to 16 kHz)\n", hi - lo);
                status |= std::fabs(total + 96.3) > 0.5 || hi - lo > 2;
            } else {
                std::printf("16-bit take: not found in what was played\n");
                status = 1;
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("\n%s\n", status ? "RESULT: some goal missed" : "RESULT: every goal met");
    return status;
}
