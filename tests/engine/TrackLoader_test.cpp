/*
 * Drives a TTrackLoader the way the audio pass would. Each test opens a track under an epoch,
 * names what follows through SetNext, then pulls the feed block by block in PlayOut, letting the
 * loader go idle before each pull. The result is compared sample for sample with the whole file
 * converted at once. The reports taken from the loader are checked for their kind, epoch, track
 * and reason. Every test writes its files into a fresh temporary folder, which TearDown removes.
 */
#include "engine/TrackLoader.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// What the loader delivers to a pass that plays everything, block by block.
struct TPlayed {
    std::vector<float> Frames;  // interleaved stereo
    // Frame index in Frames at which each change of PlayedTrack begins. The first entry is the
    // start of the first track, since PlayOut starts from track 0.
    std::vector<std::int64_t> TrackStarts;
    // Set only when a pull reported the end of the feed. It stays false if PlayOut stopped at its
    // frame limit.
    bool Ended = false;
};

class TrackLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random number in the folder name keeps tests run side by side from sharing files.
        dir = fs::temp_directory_path() / ("wavory-loader-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A 16-bit file of a tone with a little noise, distinct per file.
    std::string Tone(const std::string& name, int rate, int channels, double seconds, double hz, unsigned seed = 1) {
        // Seeding the noise makes each file reproducible. Different seeds make files that differ
        // even at the same tone, so a test can tell them apart.
        std::mt19937 noise(seed);
        std::uniform_int_distribution<int> d(-300, 300);
        // The frame count is seconds × rate, truncated: 2.5 s at 48000 Hz gives 120000 frames.
        return WriteWav16((dir / name).string(), rate, channels, static_cast<std::int64_t>(seconds * rate),
                          [&](std::int64_t f, int c) {
                              // Channel c carries a sine at hz × (c + 1), so the right channel is
                              // an octave above the left. Its amplitude is 9000, plus noise of up
                              // to ±300.
                              return static_cast<std::int16_t>(
                                  std::lround(9000 * std::sin(2 * M_PI * hz * (c + 1) * f / rate)) + d(noise));
                          });
    }

    // Plays the feed out as a pass would, giving the loader room as it goes.
    TPlayed PlayOut(std::size_t maxFrames = 1u << 24) {
        TPlayed played;
        // One block of kBlockFrames interleaved stereo frames, reused for every pull.
        std::vector<float> block(2 * kBlockFrames);
        // The tests open tracks numbered from 1, so the first pull that plays records the first
        // track's start.
        std::uint32_t track = 0;
        // The frame limit bounds the loop if the feed never ends. The default, 2^24 frames, is
        // over six minutes at 44100 Hz.
        while (played.Frames.size() / 2 < maxFrames) {
            // Waiting for the loader to be idle before each pull gives it time to refill the ring
            // and to open what follows.
            EXPECT_TRUE(loader.WaitIdle());
            const auto pull = loader.Feed().Pull(block.data());
            if (loader.Feed().PlayedTrack.load() != track) {
                track = loader.Feed().PlayedTrack.load();
                // The new track's played position is counted back from the end of this block. With
                // 1000 frames before, a pull of 512 and a position of 200, the track began at
                // frame 1312.
                played.TrackStarts.push_back(static_cast<std::int64_t>(played.Frames.size() / 2) +
                                             pull.Frames - loader.Feed().PlayedPosition.load());
            }
            // Only pull.Frames frames of the block are valid, so a short last block adds no
            // padding.
            played.Frames.insert(played.Frames.end(), block.begin(), block.begin() + 2 * pull.Frames);
            // The end is recorded after appending, because the last pull may still carry frames.
            if (pull.Ended) {
                played.Ended = true;
                break;
            }
        }
        return played;
    }

    // The whole file converted in one call, as stereo float frames.
    static std::vector<float> WholeFileReference(const std::string& path, std::uint32_t rate) {
        return PlayedFrames(path, rate);
    }

    fs::path dir;
    // One loader per test. The looping tests reuse it across their cases, reopening with a new
    // epoch each time.
    TTrackLoader loader;
};

// Exact equality, not a tolerance: converting in blocks must give the very samples of the
// whole-file conversion. The cases cover down-conversion, mono up-conversion, stereo up-conversion
// and the same rate.
TEST_F(TrackLoaderTest, ChunkedConversionEqualsTheWholeFileConvertedAtOnce) {
    struct Case {
        int rate, channels;
        std::uint32_t target;
    };
    for (const Case c : {Case{48000, 2, 44100}, Case{22050, 1, 44100}, Case{44100, 2, 48000}, Case{44100, 2, 44100}}) {
        const auto path = Tone("t" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".wav", c.rate,
                               c.channels, 2.5, 440);
        // Open returns the epoch that SetNext must quote. SetNext with track 0 and an empty path
        // says nothing follows, so the feed ends after this file.
        const std::uint32_t epoch = loader.Open(1, path, 0, c.target);
        loader.SetNext(epoch, 0, "");
        const TPlayed played = PlayOut();
        EXPECT_TRUE(played.Ended);
        const auto reference = WholeFileReference(path, c.target);
        ASSERT_EQ(played.Frames.size(), reference.size()) << c.rate << " -> " << c.target;
        std::size_t differences = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) differences += played.Frames[i] != reference[i];
        EXPECT_EQ(differences, 0u) << c.rate << " Hz, " << c.channels << " channel(s) -> " << c.target;

        // Each case expects exactly one report, the Opened one, carrying the file's own rate and
        // channels rather than the target's. This relies on TakeReports having taken the earlier
        // case's reports away.
        const auto reports = loader.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Kind, TLoaderReport::TKind::Opened);
        EXPECT_EQ(reports[0].Facts.SampleRate, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(reports[0].Facts.Channels, static_cast<std::uint32_t>(c.channels));
        // Length is in frames at the target rate, within 2 of the reference: 2.5 s at 22050 Hz
        // converted to 44100 Hz is about 110250 frames.
        EXPECT_NEAR(reports[0].Length, static_cast<double>(reference.size() / 2), 2.0);
    }
}

TEST_F(TrackLoaderTest, AFollowingTrackComesWithoutAGapAndALoopRepeatsTheFile) {
    // a is 62400 frames at 48000 Hz, about 57330 at 44100 Hz. b is 30870 frames.
    const auto a = Tone("a.wav", 48000, 2, 1.3, 300, 1);
    const auto b = Tone("b.wav", 44100, 2, 0.7, 500, 2);
    const std::uint32_t epoch = loader.Open(1, a, 0, 44100);
    loader.SetNext(epoch, 2, b);
    // WaitIdle lets the loader open b and come to ask what follows before the next SetNext
    // answers.
    ASSERT_TRUE(loader.WaitIdle());
    // The loader waits to hear what follows b; the transport says: a again, then nothing.
    loader.SetNext(epoch, 3, a);
    ASSERT_TRUE(loader.WaitIdle());
    loader.SetNext(epoch, 0, "");
    const TPlayed played = PlayOut();
    ASSERT_TRUE(played.Ended);

    auto expected = WholeFileReference(a, 44100);
    const auto second = WholeFileReference(b, 44100);
    const std::size_t aFrames = expected.size() / 2;
    expected.insert(expected.end(), second.begin(), second.end());
    const auto again = WholeFileReference(a, 44100);
    expected.insert(expected.end(), again.begin(), again.end());
    ASSERT_EQ(played.Frames.size(), expected.size());
    EXPECT_TRUE(played.Frames == expected) << "the tracks back to back, nothing between them";
    // Three starts: a at frame 0, b right after a's frames, and a again right after b's.
    ASSERT_EQ(played.TrackStarts.size(), 3u);
    EXPECT_EQ(played.TrackStarts[1], static_cast<std::int64_t>(aFrames));
    EXPECT_EQ(played.TrackStarts[2], static_cast<std::int64_t>(aFrames + second.size() / 2));
}

TEST_F(TrackLoaderTest, ASeekPlaysFromThePlaceAskedFor) {
    // 3 s at 44100 Hz is 132300 frames, so both seek places lie inside the file.
    const auto path = Tone("s.wav", 44100, 2, 3.0, 440);
    const auto reference = WholeFileReference(path, 44100);
    std::uint32_t epoch = loader.Open(1, path, 0, 44100);
    loader.SetNext(epoch, 0, "");
    // Four blocks leave the file open and partly played before the first seek.
    PlayOut(4 * kBlockFrames);
    // Within the open file, and again after it has been played to its end.
    for (const std::int64_t place : {std::int64_t{100000}, std::int64_t{777}}) {
        // A seek is a new Open of the same path with a start place in frames, under a new epoch.
        epoch = loader.Open(1, path, place, 44100);
        loader.SetNext(epoch, 0, "");
        const TPlayed played = PlayOut();
        // From frame 100000 the rest is 32300 frames, which is 64600 samples.
        ASSERT_EQ(played.Frames.size(), reference.size() - 2 * static_cast<std::size_t>(place));
        EXPECT_TRUE(std::equal(played.Frames.begin(), played.Frames.end(), reference.begin() + 2 * place));
        // At the end the position is the file's full length, so positions count from the file's
        // start, not from the seek place.
        EXPECT_EQ(loader.Feed().PlayedPosition.load(), static_cast<std::int64_t>(reference.size() / 2));
    }
}

TEST_F(TrackLoaderTest, FilesThatCannotBePlayedAreReportedWithTheReason) {
    // Bytes written by hand that the loader must refuse as not audio.
    const auto broken = (dir / "broken.wav").string();
    std::FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("RIFF\x10\x00\x00\x00WAVEjunk", f);
    std::fclose(f);
    // One second of silence at 8000 Hz, below the lowest rate the loader accepts.
    const auto slow = WriteWav16((dir / "slow.wav").string(), 8000, 1, 8000, [](std::int64_t, int) { return 0; });
    struct Case {
        std::string path, reason;
    };
    for (const Case& c : {Case{(dir / "missing.wav").string(), "the file does not exist"},
                          Case{dir.string(), "it is a folder, not a file"},
                          Case{broken, "it is not an audio file"},
                          Case{slow, "its sample rate of 8000 Hz is outside 11025 to 192000 Hz"}}) {
        // There is no SetNext here: a failed Open alone must end the feed with no frames. Its
        // report carries the returned epoch and FollowOn false.
        const std::uint32_t epoch = loader.Open(5, c.path, 0, 44100);
        const TPlayed played = PlayOut();
        EXPECT_TRUE(played.Ended) << c.path;
        EXPECT_TRUE(played.Frames.empty());
        const auto reports = loader.TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.path;
        EXPECT_EQ(reports[0].Kind, TLoaderReport::TKind::Failed);
        EXPECT_EQ(reports[0].Epoch, epoch);
        EXPECT_FALSE(reports[0].FollowOn);
        // Only the start of the reason is compared, so detail may follow it.
        EXPECT_EQ(reports[0].Reason.substr(0, c.reason.size()), c.reason) << reports[0].Reason;
    }

    // A broken follow-on track is reported; the transport names another and play goes on.
    const auto good = Tone("good.wav", 44100, 2, 0.5, 440);
    const std::uint32_t epoch = loader.Open(1, good, 0, 44100);
    loader.SetNext(epoch, 2, broken);
    ASSERT_TRUE(loader.WaitIdle());
    auto reports = loader.TakeReports();
    // reports[0] is good's Opened report, and reports[1] is the failed follow-on.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].Kind, TLoaderReport::TKind::Failed);
    EXPECT_TRUE(reports[1].FollowOn);
    // good is named again as the follow-on, so it plays twice, hence twice the reference size.
    loader.SetNext(epoch, 3, good);
    ASSERT_TRUE(loader.WaitIdle());
    loader.SetNext(epoch, 0, "");
    const TPlayed played = PlayOut();
    EXPECT_EQ(played.Frames.size(), 2 * WholeFileReference(good, 44100).size());
}

TEST_F(TrackLoaderTest, SamplesThatAreNoSignalPlayAsSilenceAndAreToldOnce) {
    // A float file: a quiet sine, a stretch of NaN, infinities and 1e30 on the left,
    // +1.5 (beyond full scale, yet a signal) on the right.
    const int frames = 44100;
    std::vector<double> x(2 * frames);
    for (int f = 0; f < frames; ++f) {
        x[2 * f] = 1e-6 * std::sin(2 * M_PI * 1000 * f / 44100.0);
        // The right channel is ±1.5, beyond full scale but finite, and must come out unchanged.
        x[2 * f + 1] = f < frames / 2 ? 1.5 : -1.5;
    }
    // Frames 10000 to 11999 on the left cycle through NaN, +infinity and 1e30 by f % 3.
    for (int f = 10000; f < 12000; ++f) x[2 * f] = f % 3 == 0 ? NAN : f % 3 == 1 ? INFINITY : 1e30;
    x[2 * 20000] = -INFINITY;
    // At 44100 Hz the samples pass unconverted. At 48000 Hz they go through the converter, where
    // one huge value would spread over its neighbours.
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const auto path = (dir / ("bad-" + std::to_string(rate) + ".wav")).string();
        ASSERT_TRUE(WriteSoundFile(path, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, x));
        // A loop: the file comes round again and is not told of twice.
        const std::uint32_t epoch = loader.Open(1, path, 0, rate);
        // Naming the same path as the follow-on plays the file twice, yet a single notice is
        // expected.
        loader.SetNext(epoch, 2, path);
        ASSERT_TRUE(loader.WaitIdle());
        loader.SetNext(epoch, 0, "");
        const TPlayed played = PlayOut();
        ASSERT_TRUE(played.Ended);
        std::size_t notices = 0;
        for (const auto& r : loader.TakeReports()) {
            if (r.Kind != TLoaderReport::TKind::Notice) continue;
            ++notices;
            EXPECT_EQ(r.Path, path);
            EXPECT_EQ(r.Reason, "holds samples that are not numbers or lie far beyond full scale (above +24 dBFS): "
                                "they play as silence");
        }
        EXPECT_EQ(notices, 1u);
        ASSERT_GE(played.Frames.size(), 4u * frames * rate / 44100 - 8);
        bool finite = true;
        for (const float v : played.Frames) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite);
        if (rate == 44100) {
            ASSERT_EQ(played.Frames.size(), 4u * frames);
            // Both plays are checked, with k the frame within the file. Each bad left sample must
            // be exactly 0, and every other sample the float of the written value.
            for (int f = 0; f < 2 * frames; ++f) {
                const int k = f % frames;
                const bool bad = (k >= 10000 && k < 12000) || k == 20000;
                ASSERT_EQ(played.Frames[2 * f], bad ? 0.0f : static_cast<float>(x[2 * k])) << f;
                ASSERT_EQ(played.Frames[2 * f + 1], static_cast<float>(x[2 * k + 1])) << f;
            }
        } else {
            // Converted, the stretch is silence too, not the converter's ringing of a huge value.
            double peak = 0;
            // In integers 10000·48/44 is 10909 and 12000·48/44 is 13090. Taking 100 frames off
            // each side keeps to the middle of where the stretch lands in the first play.
            for (int f = 10000 * 48 / 44 + 100; f < 12000 * 48 / 44 - 100; ++f)
                peak = std::max(peak, std::fabs(double(played.Frames[2 * f])));
            // Only the 1e-6 sine remains there, so a peak under 1e-5 means the stretch became
            // silence.
            EXPECT_LT(peak, 1e-5);
        }
    }
}

// Trying a file (before it may replace what plays) leaves what plays alone and
// says whether the file plays, and if not, why.
TEST_F(TrackLoaderTest, TryingAFileLeavesWhatPlaysAloneAndSaysWhetherItPlays) {
    const auto good = Tone("good.wav", 44100, 2, 0.5, 440);
    const auto other = Tone("other.wav", 48000, 1, 0.5, 660, 2);
    const auto broken = (dir / "broken.wav").string();
    std::FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("RIFF\x10\x00\x00\x00WAVEjunk", f);
    std::fclose(f);
    const std::uint32_t epoch = loader.Open(1, good, 0, 44100);
    loader.SetNext(epoch, 0, "");
    ASSERT_TRUE(loader.WaitIdle());
    // This discards good's Opened report so that each try below yields exactly one report.
    loader.TakeReports();

    const struct {
        std::uint32_t request;
        std::string path, reason;
    } cases[] = {{7, broken, "it is not an audio file"}, {8, other, ""}, {9, "/dev/zero", "it is a device, not a file"}};
    for (const auto& c : cases) {
        loader.Try(c.request, c.path, 44100);
        ASSERT_TRUE(loader.WaitIdle());
        const auto reports = loader.TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.path;
        EXPECT_EQ(reports[0].Kind, TLoaderReport::TKind::Tried);
        EXPECT_EQ(reports[0].Track, c.request);
        EXPECT_EQ(reports[0].Path, c.path);
        EXPECT_EQ(reports[0].Reason, c.reason);
    }
    // After the three tries the feed still plays good whole, from its start.
    const TPlayed played = PlayOut();
    EXPECT_TRUE(played.Frames == WholeFileReference(good, 44100));
}

TEST_F(TrackLoaderTest, ALongFileStaysInsideTheRing) {
    // Longer than the ring: the loader keeps a few seconds ahead and refills as the pass plays.
    const auto path = Tone("long.wav", 44100, 2, 12.0, 440);
    const auto reference = WholeFileReference(path, 44100);
    const std::uint32_t epoch = loader.Open(1, path, 0, 44100);
    loader.SetNext(epoch, 0, "");
    ASSERT_TRUE(loader.WaitIdle());
    // A full ring right after WaitIdle means the loader filled it and stopped for want of room.
    EXPECT_EQ(loader.Feed().FreeFrames(), 0u);
    const TPlayed played = PlayOut();
    EXPECT_TRUE(played.Frames == reference);
    // No underrun means the refills kept ahead of the pulls.
    EXPECT_EQ(loader.Feed().Underruns.load(), 0u);
}

}  // namespace
