/*
 * Test helpers built on libsndfile, libsoxr and command-line JACK tools: writing and reading sound
 * files, capturing what a JACK server plays, resampling a file as it would be played, and
 * measuring what a channel carries. Captures flow through ReadSoundFile, then AfterLeadingSilence,
 * then the chunked medians that ExpectPlayed checks against the levels WriteTwoTones wrote.
 * TMessageRecorder swaps the global message handler for its own lifetime and puts back the one it
 * found, so nested recorders must end in reverse order of creation.
 */
#include "support/TestAudio.h"

#include "device/BasicPortAudioIOobject.h"

#include <gtest/gtest.h>
#include <portaudio.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <thread>

TMessageRecorder::TMessageRecorder() {
    // Every message, whatever its kind, is appended to Messages through the captured this. The
    // handler it replaces is kept so the destructor can restore it.
    FPrevious = SetMessageHandler([this](TMessageKind, const std::string& text) { Messages.push_back(text); });
}

TMessageRecorder::~TMessageRecorder() { SetMessageHandler(FPrevious); }

double Rms(const std::vector<double>& x) {
    // An empty signal gives 0 rather than dividing by zero.
    if (x.empty()) return 0.0;
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Correlates x with a cosine and a sine at the frequency, then scales the magnitude by 2/N. For x
// = A·sin(wn) over whole cycles, s ≈ A·N/2 and c ≈ 0, so the result is A. A fraction of a cycle
// left over makes the result slightly off.
double ToneAmplitude(const std::vector<double>& x, double frequency, double rate) {
    double c = 0.0, s = 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    for (std::size_t n = 0; n < x.size(); ++n) {
        c += x[n] * std::cos(w * static_cast<double>(n));
        s += x[n] * std::sin(w * static_cast<double>(n));
    }
    return 2.0 * std::hypot(c, s) / static_cast<double>(x.size());
}

bool WriteWav16(const std::string& path, int rate, int channels, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // A trailing partial frame is dropped by the integer division.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool written = sf_writef_short(f, samples.data(), frames) == frames;
    // The file is closed even when the write came up short; true only when every frame was written
    // and the close succeeded.
    return sf_close(f) == 0 && written;
}

bool WriteSoundFile(const std::string& path, int rate, int channels, int format, const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    // libsndfile scales the doubles, full scale 1.0, into whatever sample format `format` names.
    const bool written = sf_writef_double(f, samples.data(), frames) == frames;
    return sf_close(f) == 0 && written;
}

std::vector<std::vector<double>> ReadSoundFile(const std::string& path, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_double(f, interleaved.data(), info.frames);
    sf_close(f);
    // `rate` is set only after the file has opened; it is left alone on failure.
    if (rate) *rate = info.samplerate;
    std::vector<std::vector<double>> channels(static_cast<std::size_t>(info.channels));
    // Only the frames actually read are split into channels, so a short read gives shorter
    // channels rather than trailing zeros.
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            channels[static_cast<std::size_t>(c)].push_back(interleaved[static_cast<std::size_t>(i * info.channels + c)]);
    return channels;
}

std::vector<std::vector<double>> CaptureJackOutput(double seconds) {
    // A random suffix keeps captures from concurrent tests out of one another's directories.
    const auto dir = std::filesystem::temp_directory_path() / ("wavory-capture-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto file = (dir / "capture.wav").string();
    const auto log = (dir / "capture.log").string();
    const std::string cmd = "jack_capture -d " + std::to_string(seconds) + " --daemon -f wav '" + file + "' >'" + log + "' 2>&1";
    std::vector<std::vector<double>> result;
    // On a loaded machine the recorder can fail to join the server now and then: once
    // more, and what it said goes to the test's output.
    for (int attempt = 0; attempt < 2 && result.empty(); ++attempt) {
        // std::system returns a raw wait status, not an exit code, so only 0 counts as success.
        const int status = std::system(cmd.c_str());
        if (status == 0) result = ReadSoundFile(file);
        if (result.empty()) {
            std::ifstream said(log);
            std::fprintf(stderr, "jack_capture (status %d) captured nothing; it said:\n%s\n", status,
                         std::string(std::istreambuf_iterator<char>(said), {}).c_str());
        }
    }
    // The directory, with its file and log, is removed whether or not the capture succeeded.
    std::filesystem::remove_all(dir);
    return result;
}

std::vector<float> PlayedFrames(const std::string& path, std::uint32_t rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t frames = sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    // A negative read count is treated as zero frames.
    std::vector<float> stereo(2 * static_cast<std::size_t>(std::max<sf_count_t>(frames, 0)));
    for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
        stereo[2 * i] = all[i * info.channels];
        // A mono file gives channel 0 on both sides. For more than two channels, only the first
        // two are kept.
        stereo[2 * i + 1] = all[i * info.channels + (info.channels > 1 ? 1 : 0)];
    }
    if (static_cast<std::uint32_t>(info.samplerate) == rate) return stereo;
    const std::size_t in = stereo.size() / 2;
    // Expected output length: for 44100 frames going from 44100 to 48000 Hz, n = 48000.
    const auto n = static_cast<std::size_t>(std::llround(static_cast<double>(in) * rate / info.samplerate));
    std::vector<float> out(2 * n);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    std::size_t done = 0;
    // soxr_oneshot returns an error string on failure, so a non-null result means no output.
    if (soxr_oneshot(info.samplerate, rate, 2, stereo.data(), in, nullptr, out.data(), n, &done, &io, &quality,
                     nullptr) != nullptr)
        return {};
    // The output is trimmed to the frames the converter actually produced.
    out.resize(2 * done);
    return out;
}

std::vector<double> AfterLeadingSilence(const std::vector<double>& x, double threshold) {
    std::size_t i = 0;
    while (i < x.size() && std::fabs(x[i]) <= threshold) ++i;
    // An all-silent channel gives an empty vector.
    return {x.begin() + static_cast<std::ptrdiff_t>(i), x.end()};
}

namespace {
template <class F>
double MedianOverChunks(const std::vector<double>& x, std::size_t chunk, F measure) {
    std::vector<double> values;
    for (std::size_t i = 0; i + chunk <= x.size(); i += chunk)
        values.push_back(measure(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(i),
                                                     x.begin() + static_cast<std::ptrdiff_t>(i + chunk))));
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}
}  // namespace

double MedianToneAmplitude(const std::vector<double>& x, double frequency, double rate, std::size_t chunk) {
    return MedianOverChunks(x, chunk, [&](const std::vector<double>& c) { return ToneAmplitude(c, frequency, rate); });
}

double MedianRms(const std::vector<double>& x, std::size_t chunk) {
    return MedianOverChunks(x, chunk, [](const std::vector<double>& c) { return Rms(c); });
}

bool ReopenOnJackHost(TBasicPortAudioIO& io) {
    int jack = -1;
    for (int h = 0; h < io.PA_HostAPIcount(); ++h)
        if (io.GetHostAPIName(h) == "JACK Audio Connection Kit") jack = h;
    // With no JACK host, the stream is left as it was.
    if (jack < 0) return false;
    io.PA_stop_and_close_Stream();
    TDeviceList hosts, inputs, outputs;
    // The lists filled here are thrown away. The call is made for its effect on io, with the JACK
    // host index, before the stream is reopened.
    io.FillDeviceLists(hosts, inputs, outputs, jack);
    return io.PA_open_and_start_Stream() == 0;
}

bool WaitForJackCapture() {
    // 200 tries with 50 ms sleeps make 10 s of waiting. Each jack_lsp is also capped at 5 s, so
    // the total can run longer. Any port name containing jack_capture counts.
    for (int i = 0; i < 200; ++i) {
        if (std::system("timeout 5 jack_lsp 2>/dev/null | grep -q jack_capture") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string WriteWav16(const std::string& path, int rate, int channels, std::int64_t frames,
                       const std::function<std::int16_t(std::int64_t, int)>& sample) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return {};
    std::vector<std::int16_t> data(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) data[static_cast<std::size_t>(i * channels + c)] = sample(i, c);
    // Unlike the vector form, this one ignores the result of sf_close.
    const bool ok = sf_writef_short(f, data.data(), frames) == frames;
    sf_close(f);
    return ok ? path : std::string();
}

std::string WriteTwoTones(const std::string& path, TTwoTones tones, double seconds) {
    // The frame count is truncated, so 0.5 s gives 22050 frames.
    const auto frames = static_cast<std::int64_t>(seconds * 44100);
    return WriteWav16(path, 44100, 2, frames, [tones](std::int64_t i, int c) {
        const double level = c == 0 ? 0.3 : 0.2, f = c == 0 ? tones.Left : tones.Right;
        // The left peak is 0.3 × 32767 ≈ 9830, rounded by lrint.
        return static_cast<std::int16_t>(std::lrint(level * 32767 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / 44100.0)));
    });
}

void ExpectPlayed(const std::vector<std::vector<double>>& captured, TTwoTones tones, bool rms) {
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const auto heard = AfterLeadingSilence(captured[static_cast<std::size_t>(c)]);
        ASSERT_GT(heard.size(), 44100u / 2) << "channel " << c << " stayed silent";
        // Half a second, starting 1024 samples into the sound, skips its onset. In chunks of 4096
        // this gives 5 chunks for the median. The measurement assumes the capture ran at 44100 Hz.
        const std::vector<double> part(heard.begin() + 1024, heard.begin() + 1024 + 22050);
        const double level = c == 0 ? 0.3 : 0.2;
        EXPECT_NEAR(MedianToneAmplitude(part, c == 0 ? tones.Left : tones.Right, 44100), level, 0.01) << "channel " << c;
        if (rms) {
            // A sine's RMS is its amplitude over √2: 0.212 for the left channel and 0.141 for the
            // right.
            EXPECT_NEAR(MedianRms(part), level / std::sqrt(2.0), 0.01) << "channel " << c;
        }
    }
}
