#include "engine/DSPaudiofileplayer.h"
#include "engine/MainSoundEngineObject.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// How a reference signal runs through a capture, chunk by chunk: each chunk is
// aligned within a few samples of the one before (a block a busy machine drops
// shifts what follows, but cannot pass as a match).
struct TChunkMatch {
    int Chunks = 0, Matched = 0;
    std::vector<long> Offsets;  // per chunk: where in the capture it was found
    double Snr = 0;
};

TChunkMatch MatchChunks(const std::vector<double>& captured, const std::vector<double>& expected, long offset,
                        std::size_t chunk = 2048) {
    TChunkMatch m;
    double signal = 0, noise = 0;
    for (std::size_t start = 0; start + chunk <= expected.size(); start += chunk, ++m.Chunks) {
        double bestNoise = 1e300, chunkSignal = 0;
        long bestOffset = offset;
        for (long off = std::max(0L, offset - 600); off <= offset + 600; ++off) {
            if (off + start + chunk > captured.size()) break;
            double s2 = 0, n2 = 0;
            for (std::size_t i = start; i < start + chunk; ++i) {
                const double e = expected[i], d = captured[static_cast<std::size_t>(off) + i] - e;
                s2 += e * e;
                n2 += d * d;
                if (n2 > bestNoise) break;
            }
            if (n2 < bestNoise) bestNoise = n2, bestOffset = off, chunkSignal = s2;
        }
        offset = bestOffset;
        m.Offsets.push_back(offset);
        if (10 * std::log10(chunkSignal / std::max(bestNoise, 1e-30)) > 90) {
            ++m.Matched;
            signal += chunkSignal;
            noise += bestNoise;
        }
    }
    m.Snr = 10 * std::log10(signal / std::max(noise, 1e-30));
    return m;
}

// A stereo 16-bit file of reproducible noise shaped by a slow sine, no two chunks
// alike; returns its frames as the player hands them on at `rate`.
std::vector<float> MakeFile(const std::string& path, int fileRate, double seconds, unsigned seed, std::uint32_t rate) {
    std::mt19937 noise(seed);
    std::uniform_int_distribution<int> d(-2000, 2000);
    WriteWav16(path, fileRate, 2, static_cast<std::int64_t>(seconds * fileRate), [&](std::int64_t f, int c) {
        return static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * (220 + 50 * c) * f / fileRate)) +
                                         d(noise));
    });
    return PlayedFrames(path, rate);
}

std::vector<double> LeftOf(const std::vector<float>& frames) {
    std::vector<double> left(frames.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
    return left;
}

// The real engine on the JACK host's device; reports from the loader are delivered
// while the test waits.
class PlaybackOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("wavory-play-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        engine = std::make_unique<TBasicAudioEngine>();
        ASSERT_TRUE(ReopenOnJackHost(*engine->StreamObject()));
        engine->StreamRateChanged();
        recorder.Messages.clear();
    }
    void TearDown() override {
        engine.reset();
        DispatchPostedMessages();
        fs::remove_all(dir);
    }
    void Pump(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            DispatchPostedMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Plays what the engine has loaded and captures `seconds` of the device's output (left channel).
    std::vector<double> PlayAndCapture(double seconds, const std::function<void()>& during = {}) {
        Pump(300);  // the loader has opened the file and filled its window
        std::vector<std::vector<double>> captured;
        std::thread capture([&] { captured = CaptureJackOutput(seconds); });
        EXPECT_TRUE(WaitForJackCapture());
        Pump(200);
        engine->Play();
        if (during) during();
        Pump(static_cast<int>(seconds * 1000) - 100);
        capture.join();
        EXPECT_EQ(captured.size(), 2u);
        return captured.empty() ? std::vector<double>{} : captured[0];
    }
    std::string Path(const char* name) const { return (dir / name).string(); }

    TMessageRecorder recorder;
    fs::path dir;
    std::unique_ptr<TBasicAudioEngine> engine;
};

}  // namespace

// A play list of two files, the second at another rate, plays without a gap: the
// device plays exactly the first file and then the converted second, at either
// rate the stream runs at.
struct TGaplessCase {
    const char* Name;
    std::uint32_t StreamRate;
    int FirstSeed, SecondSeed;
    double MinSnr;  // 0: not measured
};

class PlaybackOnJackGapless : public PlaybackOnJack, public ::testing::WithParamInterface<TGaplessCase> {};

TEST_P(PlaybackOnJackGapless, APlayListPlaysFileAfterFileWithoutAGap) {
    const TGaplessCase& c = GetParam();
    ASSERT_EQ(engine->Rate(), c.StreamRate);
    const std::uint32_t rate = engine->Rate();
    const auto first = MakeFile(Path("a.wav"), 44100, 0.9, c.FirstSeed, rate);
    auto expected = first;
    const auto second = MakeFile(Path("b.wav"), 48000, 0.7, c.SecondSeed, rate);
    expected.insert(expected.end(), second.begin(), second.end());
    engine->SetPlayList({Path("a.wav"), Path("b.wav")}, 0);
    engine->SetPA_PlayListMode(true);
    ASSERT_EQ(engine->LoadFile(Path("a.wav")), 0);

    const auto captured = PlayAndCapture(2.5);
    const long start = static_cast<long>(captured.size() - AfterLeadingSilence(captured).size());
    const TChunkMatch m = MatchChunks(captured, LeftOf(expected), start);
    EXPECT_GE(m.Matched, m.Chunks * 9 / 10);
    if (c.MinSnr > 0) {
        EXPECT_GT(m.Snr, c.MinSnr);
    }
    // The chunks on both sides of the change of file sit at the same place: not one
    // sample of silence between the files.
    const std::size_t boundary = first.size() / 2;
    const std::size_t before = boundary / 2048 - 1, after = boundary / 2048 + 1;
    ASSERT_LT(after, m.Offsets.size());
    EXPECT_EQ(m.Offsets[before], m.Offsets[after]);
    EXPECT_EQ(engine->PlayList().ItemIndex, 0) << "the list wraps to its start after the last file";
    std::printf("%d of %d chunks sample-exact, SNR %.1f dB, offset before/after the change %ld/%ld\n", m.Matched,
                m.Chunks, m.Snr, m.Offsets[before], m.Offsets[after]);
}

INSTANTIATE_TEST_SUITE_P(PlaybackOnJack, PlaybackOnJackGapless,
                         ::testing::Values(TGaplessCase{"Rate44k", 44100, 1, 2, 90},
                                           TGaplessCase{"Rate48k", 48000, 3, 4, 0}),
                         [](const ::testing::TestParamInfo<TGaplessCase>& param) { return param.param.Name; });

TEST_F(PlaybackOnJack, ALoopStartsAgainSampleContinuous) {
    const std::uint32_t rate = engine->Rate();
    const auto once = MakeFile(Path("loop.wav"), 44100, 0.37, 5, rate);
    std::vector<float> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), once.begin(), once.end());
    engine->SetPlayList({Path("loop.wav")}, 0);
    engine->SetPA_LoopPlayMode(true);
    ASSERT_EQ(engine->LoadFile(Path("loop.wav")), 0);
    const auto captured = PlayAndCapture(2.2);
    const long start = static_cast<long>(captured.size() - AfterLeadingSilence(captured).size());
    const TChunkMatch m = MatchChunks(captured, LeftOf(expected), start, 1024);
    EXPECT_GE(m.Matched, m.Chunks * 9 / 10);
    // Across each restart the chunks sit at the same place: not one sample between the passes.
    const std::size_t pass = once.size() / 2;
    for (std::size_t restart = pass; restart + 2048 < expected.size() / 2; restart += pass) {
        const std::size_t before = restart / 1024 - 1, after = restart / 1024 + 1;
        ASSERT_LT(after, m.Offsets.size());
        EXPECT_EQ(m.Offsets[before], m.Offsets[after]) << "restart at frame " << restart;
    }
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY());
}

TEST_F(PlaybackOnJack, ASeekPlaysTheNewPlaceAndNothingOfTheOldOneAfterIt) {
    const std::uint32_t rate = engine->Rate();
    const auto file = MakeFile(Path("long.wav"), 44100, 8.0, 6, rate);
    engine->SetPlayList({Path("long.wav")}, 0);
    ASSERT_EQ(engine->LoadFile(Path("long.wav")), 0);
    const std::int64_t place = 5 * static_cast<std::int64_t>(rate);
    const auto captured = PlayAndCapture(2.0, [&] {
        Pump(600);
        engine->Seek(place);
    });
    const auto left = LeftOf(file);
    // Where the file's start is, and where the new place begins.
    const long start = static_cast<long>(captured.size() - AfterLeadingSilence(captured).size());
    const std::vector<double> head(left.begin(), left.begin() + 8192);
    const std::vector<double> after(left.begin() + place, left.begin() + place + rate / 2);
    const TChunkMatch h = MatchChunks(captured, head, start);
    EXPECT_EQ(h.Matched, h.Chunks) << "the file's start";
    // The new place: search the whole capture for its first chunk, then follow it.
    long found = -1;
    for (long off = start; off + 2048 < static_cast<long>(captured.size()) && found < 0; ++off) {
        double n2 = 0;
        for (std::size_t i = 0; i < 2048 && n2 < 1e-9; ++i) {
            const double d = captured[static_cast<std::size_t>(off) + i] - after[i];
            n2 += d * d;
        }
        if (n2 < 1e-9) found = off;
    }
    ASSERT_GE(found, 0) << "the new place was not heard";
    const TChunkMatch m = MatchChunks(captured, after, found);
    EXPECT_GE(m.Matched, m.Chunks * 9 / 10);
    // Between the old place and the new one there is at most the silence of the change.
    const long oldEnd = start + static_cast<long>(h.Chunks) * 2048;
    EXPECT_GT(found, oldEnd);
    std::printf("the new place begins %.0f ms after the file's start in the capture\n",
                1000.0 * static_cast<double>(found - start) / rate);
}

TEST_F(PlaybackOnJack, ABrokenEntryIsSkippedWithItsMessage) {
    const std::uint32_t rate = engine->Rate();
    auto expected = MakeFile(Path("1.wav"), 44100, 0.6, 7, rate);
    std::FILE* f = std::fopen(Path("2.wav").c_str(), "wb");
    std::fputs("this is no sound file", f);
    std::fclose(f);
    const auto third = MakeFile(Path("3.wav"), 44100, 0.6, 8, rate);
    const std::size_t boundary = expected.size() / 2;
    expected.insert(expected.end(), third.begin(), third.end());
    engine->SetPlayList({Path("1.wav"), Path("2.wav"), Path("3.wav")}, 0);
    engine->SetPA_PlayListMode(true);
    ASSERT_EQ(engine->LoadFile(Path("1.wav")), 0);
    const auto captured = PlayAndCapture(2.0);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0].rfind("\"" + Path("2.wav") + "\" cannot be played: ", 0), 0u)
        << recorder.Messages[0];
    const long start = static_cast<long>(captured.size() - AfterLeadingSilence(captured).size());
    const TChunkMatch m = MatchChunks(captured, LeftOf(expected), start);
    EXPECT_GE(m.Matched, m.Chunks * 9 / 10);
    ASSERT_LT(boundary / 2048 + 1, m.Offsets.size());
    EXPECT_EQ(m.Offsets[boundary / 2048 - 1], m.Offsets[boundary / 2048 + 1]);
}

namespace {

// Chunks of `expected` found bit for bit in `captured`, each within a few samples of
// where the one before it was (a block a busy machine drops shifts what follows).
int ExactChunks(const std::vector<double>& captured, const std::vector<double>& expected, long offset,
                int* chunks, std::size_t chunk = 2048) {
    int exact = 0;
    *chunks = 0;
    for (std::size_t start = 0; start + chunk <= expected.size(); start += chunk, ++*chunks) {
        for (long off = std::max(0L, offset - 600); off <= offset + 600; ++off) {
            if (static_cast<std::size_t>(off) + start + chunk > captured.size()) break;
            const auto from = expected.begin() + static_cast<long>(start);
            if (std::equal(from, from + static_cast<long>(chunk), captured.begin() + off + static_cast<long>(start))) {
                ++exact;
                offset = off;
                break;
            }
        }
    }
    return exact;
}

}  // namespace

// At the stream's rate, at 0 dB, with the filters off and the generator muted, what
// the server gets is the file as libsndfile reads it: 16-bit as n / 32768, 24-bit, float.
TEST_F(PlaybackOnJack, FilesAtTheStreamsRateArePlayedBitForBit) {
    const std::uint32_t rate = engine->Rate();
    struct Case {
        const char* name;
        int format;
    } cases[] = {{"16.wav", SF_FORMAT_PCM_16}, {"24.wav", SF_FORMAT_PCM_24}, {"float.wav", SF_FORMAT_FLOAT}};
    std::vector<std::string> list;
    std::vector<std::vector<double>> files;
    std::mt19937 noise(11);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    for (const Case& c : cases) {
        // Noise with detail far below a 16-bit step, and quiet passages where only that detail is left.
        std::vector<double> x(2 * static_cast<std::size_t>(0.8 * rate));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = d(noise) * ((i / 8192) % 2 ? 1.0 : 1e-4);
        ASSERT_TRUE(WriteSoundFile(Path(c.name), static_cast<int>(rate), 2, SF_FORMAT_WAV | c.format, x));
        list.push_back(Path(c.name));
        files.push_back(LeftOf(PlayedFrames(Path(c.name), rate)));
    }
    engine->SetPlayList(list, 0);
    engine->SetPA_PlayListMode(true);
    ASSERT_EQ(engine->LoadFile(list[0]), 0);
    const auto captured = PlayAndCapture(3.2);
    std::vector<double> expected;
    for (const auto& f : files) expected.insert(expected.end(), f.begin(), f.end());
    const long start = static_cast<long>(captured.size() - AfterLeadingSilence(captured, 0).size());
    int chunks = 0;
    const int exact = ExactChunks(captured, expected, start, &chunks);
    EXPECT_GE(exact, chunks * 9 / 10);
    // Each file on its own, its quiet passages included.
    std::size_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        int n = 0;
        const auto from = expected.begin() + static_cast<long>(at);
        const std::vector<double> one(from, from + static_cast<long>(files[i].size()));
        const int e = ExactChunks(captured, one, start + static_cast<long>(at), &n);
        EXPECT_GE(e, n * 9 / 10) << cases[i].name;
        std::printf("%s: %d of %d chunks of 2048 samples bit-exact\n", cases[i].name, e, n);
        at += files[i].size();
    }
}

// A 24-bit file's tone at -100 dBFS, below anything 16 bits hold, plays at its level.
TEST_F(PlaybackOnJack, ATwentyFourBitToneAtMinus100dBFSPlaysAtItsLevel) {
    const std::uint32_t rate = engine->Rate();
    const double amplitude = std::pow(10.0, -100.0 / 20);
    std::vector<double> x(2 * static_cast<std::size_t>(2.5 * rate));
    for (std::size_t f = 0; f < x.size() / 2; ++f)
        x[2 * f] = x[2 * f + 1] = amplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(f) / rate);
    ASSERT_TRUE(WriteSoundFile(Path("quiet.wav"), static_cast<int>(rate), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, x));
    engine->SetPlayList({Path("quiet.wav")}, 0);
    ASSERT_EQ(engine->LoadFile(Path("quiet.wav")), 0);
    const auto captured = AfterLeadingSilence(PlayAndCapture(2.5), 0);
    ASSERT_GT(captured.size(), rate);
    const std::vector<double> played(captured.begin(), captured.begin() + rate);
    const double level = 20 * std::log10(MedianToneAmplitude(played, 1000.0, rate));
    EXPECT_NEAR(level, -100.0, 0.5);
    std::printf("a -100 dBFS tone of a 24-bit file plays at %.2f dBFS\n", level);
}

// A FLAC file's ReplayGain tags set the level the device plays it at.
TEST_F(PlaybackOnJack, ATaggedFilePlaysAtItsReplayGain) {
    const std::uint32_t rate = engine->Rate();
    std::vector<double> x(2 * static_cast<std::size_t>(3 * rate));
    for (std::size_t f = 0; f < x.size() / 2; ++f)
        x[2 * f] = x[2 * f + 1] = 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(f) / rate);
    ASSERT_TRUE(WriteSoundFile(Path("tone.wav"), static_cast<int>(rate), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, x));
    const std::string command = "flac -s -o '" + Path("tone.flac") + "' '" + Path("tone.wav") +
                                "' && metaflac '--set-tag=REPLAYGAIN_TRACK_GAIN=-8.00 dB' "
                                "'--set-tag=REPLAYGAIN_ALBUM_GAIN=-2.00 dB' --set-tag=REPLAYGAIN_TRACK_PEAK=0.5 '" +
                                Path("tone.flac") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    engine->Mixer()->FilePlayer()->SetReplayGain({TReplayGainMode::Track, 0.0, 0.0, true});
    engine->SetPlayList({Path("tone.flac")}, 0);
    ASSERT_EQ(engine->LoadFile(Path("tone.flac")), 0);
    const auto captured = AfterLeadingSilence(PlayAndCapture(2.5), 0);
    ASSERT_GT(captured.size(), rate);
    const std::vector<double> played(captured.begin(), captured.begin() + rate);
    const double level = 20 * std::log10(MedianToneAmplitude(played, 1000.0, rate));
    EXPECT_NEAR(level, 20 * std::log10(0.5) - 8.0, 0.05);
    std::printf("a -6.02 dBFS tone tagged -8 dB plays at %.2f dBFS\n", level);
}

// Samples that are no signal become silence, told once per file; beyond full scale
// the device gets full scale, never more, and never an offset. A float file of a
// second of +Inf, of 1e30 or of NaN, then a second of a sine at 1.5.
TEST_F(PlaybackOnJack, BrokenSamplesNeverReachTheDevice) {
    const std::uint32_t rate = engine->Rate();
    const struct {
        const char* name;
        double value;
    } cases[] = {{"inf.wav", INFINITY}, {"huge.wav", 1e30}, {"nan.wav", NAN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x;
        for (std::size_t f = 0; f < rate; ++f) x.insert(x.end(), {c.value, c.value});
        for (std::size_t f = 0; f < rate; ++f) {
            const double v = 1.5 * std::sin(2 * M_PI * 440.0 * f / rate);
            x.insert(x.end(), {v, v});
        }
        ASSERT_TRUE(WriteSoundFile(Path(c.name), static_cast<int>(rate), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, x));
        recorder.Messages.clear();
        engine->SetPlayList({Path(c.name)}, 0);
        ASSERT_EQ(engine->LoadFile(Path(c.name)), 0);
        const auto captured = PlayAndCapture(2.6);
        engine->Stop();
        ASSERT_GT(captured.size(), 2 * rate);
        double peak = 0, sum = 0;
        for (const double v : captured) peak = std::max(peak, std::fabs(v)), sum += v;
        EXPECT_EQ(peak, 1.0);  // the sine, limited
        EXPECT_LT(std::fabs(sum / static_cast<double>(captured.size())), 0.01);
        // The broken second is silence: before the sine begins, nothing at all.
        const long sine = static_cast<long>(captured.size() - AfterLeadingSilence(captured, 0).size());
        EXPECT_GT(sine, static_cast<long>(rate) * 8 / 10) << "the broken second played as sound";
        ASSERT_EQ(recorder.Messages.size(), 1u);
        EXPECT_EQ(recorder.Messages[0], "\"" + Path(c.name) +
                                            "\" holds samples that are not numbers or lie far beyond full scale "
                                            "(above +24 dBFS): they play as silence.");
    }
}
