#include "engine/DSPaudiofileplayer.h"
#include "engine/MainSoundEngineObject.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

// A file loaded into the player plays through the real stream: what the device
// played equals the file's samples.
TEST(PlaybackOnJack, CapturedOutputEqualsTheFilesSamples) {
    const fs::path dir = fs::temp_directory_path() / ("wavory-play-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string path = (dir / "chirp.wav").string();
    const int frames = 44100 * 2;
    std::vector<std::int16_t> data(2 * frames);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        data[2 * i] = static_cast<std::int16_t>(std::lrint(12000 * std::sin(2 * M_PI * (200 + 400 * t) * t)));
        data[2 * i + 1] = static_cast<std::int16_t>(std::lrint(9000 * std::sin(2 * M_PI * 330 * t)));
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_short(f, data.data(), frames);
    sf_close(f);

    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    AudioEngine = &engine;
    engine.Filename = path;
    ASSERT_EQ(engine.LoadFile(path), 0);
    std::vector<std::vector<double>> captured;
    std::thread capture([&] { captured = CaptureJackOutput(3.5); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine.Play();
    capture.join();
    AudioEngine = nullptr;
    fs::remove_all(dir);

    ASSERT_EQ(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const auto& x = captured[static_cast<std::size_t>(c)];
        const std::size_t first = x.size() - AfterLeadingSilence(x).size();
        // Align around the first sound (the file's first samples may be zeros).
        double signal = 0, noise = 1e300;
        for (std::size_t off = first >= 8 ? first - 8 : 0; off <= first + 8; ++off) {
            if (off + frames > x.size()) break;
            double s2 = 0, n2 = 0;
            for (int i = 0; i < frames; ++i) {
                const double expected = data[static_cast<std::size_t>(2 * i + c)] / 32767.0;
                s2 += expected * expected;
                n2 += (x[off + static_cast<std::size_t>(i)] - expected) * (x[off + static_cast<std::size_t>(i)] - expected);
            }
            if (n2 < noise) signal = s2, noise = n2;
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        EXPECT_GT(snr, 90) << "channel " << c;
        std::printf("channel %d: SNR %.1f dB over %d samples\n", c, snr, frames);
    }
}
