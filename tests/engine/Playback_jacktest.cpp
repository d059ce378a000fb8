#include "engine/DSPaudiofileplayer.h"
#include "engine/MainSoundEngineObject.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(WriteWav16(path, 44100, 2, data));

    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    AudioEngine = &engine;
    ASSERT_TRUE(ReopenOnJackHost(*engine.StreamObject()));
    engine.Filename = path;
    ASSERT_EQ(engine.LoadFile(path), 0);
    std::vector<std::vector<double>> captured;
    std::thread capture([&] { captured = CaptureJackOutput(3.5); });
    ASSERT_TRUE(WaitForJackCapture());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine.Play();
    capture.join();
    AudioEngine = nullptr;
    fs::remove_all(dir);

    ASSERT_EQ(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const auto& x = captured[static_cast<std::size_t>(c)];
        auto expected = [&](std::size_t i) { return data[2 * i + static_cast<std::size_t>(c)] / 32767.0; };
        // Align around the first sound (the file's first samples may be zeros), then
        // compare chunk by chunk, each aligned within a few samples of the last: a
        // block a busy machine drops shifts what follows but cannot pass as a match.
        std::size_t offset = x.size() - AfterLeadingSilence(x).size();
        constexpr std::size_t kChunk = 4096;
        int matched = 0, chunks = 0;
        double signal = 0, noise = 0;
        for (std::size_t start = 0; start + kChunk <= static_cast<std::size_t>(frames); start += kChunk, ++chunks) {
            double bestNoise = 1e300, chunkSignal = 0;
            std::size_t bestOffset = offset;
            for (std::size_t off = offset >= 600 ? offset - 600 : 0; off <= offset + 600; ++off) {
                if (off + start + kChunk > x.size()) break;
                double s2 = 0, n2 = 0;
                for (std::size_t i = start; i < start + kChunk; ++i) {
                    s2 += expected(i) * expected(i);
                    n2 += (x[off + i] - expected(i)) * (x[off + i] - expected(i));
                    if (n2 > bestNoise) break;
                }
                if (n2 < bestNoise) bestNoise = n2, bestOffset = off, chunkSignal = s2;
            }
            offset = bestOffset;
            if (10 * std::log10(chunkSignal / std::max(bestNoise, 1e-30)) > 90) {
                ++matched;
                signal += chunkSignal;
                noise += bestNoise;
            }
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        EXPECT_GE(matched, chunks * 9 / 10) << "channel " << c;
        EXPECT_GT(snr, 90) << "channel " << c;
        std::printf("channel %d: %d of %d chunks sample-exact, SNR %.1f dB\n", c, matched, chunks, snr);
    }
}
