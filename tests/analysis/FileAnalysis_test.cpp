// Whole-programme loudness: the blocks counted beside the meter gate to the same values
// as the meter's library, alone and for several files together (against libebur128's
// own functions for several states), and the maxima and channel weights are right.
#include "analysis/FileAnalysis.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct TSegment {
    double seconds;
    double dbfs;  // peak level of the 1 kHz sine in every channel
};

// Interleaved frames of sines at the given levels, the phase running on.
std::vector<float> Signal(const std::vector<TSegment>& segments, unsigned rate, unsigned channels = 2) {
    std::vector<float> frames;
    double phase = 0.0;
    for (const TSegment& s : segments) {
        const double a = std::pow(10.0, s.dbfs / 20.0);
        for (long n = std::lround(s.seconds * rate); n > 0; --n) {
            for (unsigned c = 0; c < channels; ++c) frames.push_back(static_cast<float>(a * std::sin(phase)));
            phase = std::fmod(phase + 2.0 * std::numbers::pi * 1000.0 / rate, 2.0 * std::numbers::pi);
        }
    }
    return frames;
}

// Fed in uneven pieces, as a decoder hands them over.
void Feed(TFileLoudness& file, const std::vector<float>& frames, unsigned channels) {
    const std::size_t total = frames.size() / channels;
    for (std::size_t at = 0, piece = 1000; at < total; at += piece, piece = piece * 7 % 9001 + 1)
        file.AddFrames(frames.data() + at * channels, std::min(piece, total - at));
}

struct TProgramme {
    std::vector<TSegment> segments;
    unsigned rate;
};

const TProgramme kProgrammes[] = {
    {{{10, -36}, {60, -23}, {10, -36}}, 48000},                       // the relative gate at work
    {{{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, 44100},  // the absolute gate too
    {{{20, -20}, {20, -30}}, 48000},                                  // a range of 10 LU
    {{{20, -40}, {20, -20}}, 44100},
    {{{5, -26}, {3.3, -14}, {7.7, -31}, {2.05, -18}}, 32000},          // ends between blocks
    {{{1.5, -20}}, 96000},                                            // too short for a range
};

// The library itself, with every block kept (exact) and with its bins (as the meter
// runs it): the integrated loudness is the exact one, the range the binned one.
TEST(FileLoudness, BlocksGateAsTheMetersLibraryDoesAloneAndTogether) {
    std::vector<ebur128_state*> exact, binned;
    TAlbumLoudness album;
    for (const TProgramme& p : kProgrammes) {
        const std::vector<float> frames = Signal(p.segments, p.rate);
        TFileLoudness file(p.rate, 2);
        Feed(file, frames, 2);
        album.Add(file.Result(), file.Blocks());
        for (auto* states : {&exact, &binned}) {
            const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | (states == &binned ? EBUR128_MODE_HISTOGRAM : 0);
            ebur128_state* st = ebur128_init(2, p.rate, mode);
            ebur128_add_frames_float(st, frames.data(), frames.size() / 2);
            states->push_back(st);
        }
        double integrated = 0, range = 0;
        ebur128_loudness_global(exact.back(), &integrated);
        ebur128_loudness_range(binned.back(), &range);
        EXPECT_NEAR(file.Result().Integrated, integrated, 0.01) << p.rate;
        EXPECT_NEAR(file.Result().Range, range, 0.005) << p.rate;
    }
    double integrated = 0, range = 0;
    ASSERT_EQ(ebur128_loudness_global_multiple(exact.data(), exact.size(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_range_multiple(binned.data(), binned.size(), &range), EBUR128_SUCCESS);
    const TProgrammeLoudness a = album.Result();
    EXPECT_NEAR(a.Integrated, integrated, 0.01);
    EXPECT_NEAR(a.Range, range, 0.005);
    EXPECT_EQ(album.Files(), std::size(kProgrammes));
    for (auto* states : {&exact, &binned})
        for (ebur128_state* st : *states) ebur128_destroy(&st);
}

// Two files at -20 and -30 LUFS for as long: the album is their energies' mean
// (-22.6), not the mean of their values (-25); the peaks are the louder file's.
TEST(FileLoudness, AnAlbumGatesTheBlocksOfAllItsFiles) {
    TAlbumLoudness album;
    for (const double dbfs : {-20.0, -30.0}) {  // a stereo 1 kHz sine reads its peak level in LUFS
        TFileLoudness file(48000, 2);
        Feed(file, Signal({{10, dbfs}}, 48000), 2);
        album.Add(file.Result(), file.Blocks());
    }
    const TProgrammeLoudness a = album.Result();
    EXPECT_NEAR(a.Integrated, 10 * std::log10((0.01 + 0.001) / 2) , 0.05);
    EXPECT_NEAR(a.SamplePeak, -20.0, 0.01);
    EXPECT_NEAR(a.Seconds, 20.0, 1e-9);
    EXPECT_NEAR(ReplayGain(a.Integrated), -18.0 - a.Integrated, 1e-12);
}

// 20 s at -30 LUFS with a 1 s burst at -10: the loudest momentary window holds the
// burst alone, the loudest short-term window a third of it.
TEST(FileLoudness, LoudestMomentaryAndShortTermWindows) {
    TFileLoudness file(48000, 2);
    Feed(file, Signal({{10, -30}, {1, -10}, {10, -30}}, 48000), 2);
    const TProgrammeLoudness r = file.Result();
    EXPECT_NEAR(r.MaxMomentary, -10.0, 0.1);
    EXPECT_NEAR(r.MaxShortTerm, 10 * std::log10((0.1 + 2 * 0.001) / 3), 0.1);
    EXPECT_NEAR(r.TruePeak, -10.0, 0.1);
    EXPECT_NEAR(r.SamplePeak, -10.0, 0.01);
    EXPECT_NEAR(r.Seconds, 21.0, 1e-9);

    TFileLoudness silence(44100, 2);
    Feed(silence, std::vector<float>(2 * 44100 * 5, 0.0f), 2);
    const TProgrammeLoudness s = silence.Result();
    EXPECT_TRUE(std::isinf(s.Integrated) && s.Integrated < 0);
    EXPECT_TRUE(std::isinf(s.MaxMomentary) && std::isinf(s.TruePeak));
    EXPECT_EQ(s.Range, 0.0);
    EXPECT_TRUE(std::isnan(ReplayGain(s.Integrated)));
}

// Channels in the WAV order: mono is one channel, 5.1's low-frequency channel (the
// fourth) is not measured, channels beside the listener weigh +1.5 dB, behind not.
TEST(FileLoudness, ChannelWeights) {
    struct TCase {
        unsigned channels;
        std::vector<double> gains;  // per channel, of a -23 dBFS sine
        double lufs;
    };
    const double surround = 10 * std::log10(1.41);
    const TCase cases[] = {
        {1, {1}, -26.0},
        {2, {1, 1}, -23.0},
        {6, {1, 1, 0, 14.1, 0, 0}, -23.0},  // the LFE at full scale
        {6, {0, 0, 0, 0, 1, 1}, -23.0 + surround},
        {8, {0, 0, 0, 0, 0, 0, 1, 1}, -23.0 + surround},  // 7.1's side channels
        {8, {0, 0, 0, 0, 1, 1, 0, 0}, -23.0},             // and its back channels
    };
    for (const TCase& c : cases) {
        const std::vector<float> mono = Signal({{5, -23}}, 48000, 1);
        std::vector<float> frames;
        for (const float s : mono)
            for (unsigned ch = 0; ch < c.channels; ++ch)
                frames.push_back(static_cast<float>(s * c.gains[ch]));
        TFileLoudness file(48000, c.channels);
        Feed(file, frames, c.channels);
        EXPECT_NEAR(file.Result().Integrated, c.lufs, 0.05) << c.channels << " channels";
    }
}

}  // namespace
