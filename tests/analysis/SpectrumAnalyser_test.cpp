/*
 * Tests TSpectrumAnalyser and its free functions. It covers the closed-form window response
 * against a direct transform, the level and frequency read for sines on and between bins, channel
 * selection, the averaging modes, when transforms fall due, the levels copied for display, and
 * note names. Settings are built through With and samples fed as left and right vectors with
 * FeedBlocks. The analyser is then read per curve; Both gives two curves, left as curve 0 and
 * right as curve 1, and any single choice gives one.
 */
#include "analysis/SpectrumAnalyser.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

#include <complex>

namespace {

constexpr double kRate = 44100.0;
const TWindowKind kWindows[] = {TWindowKind::Hann, TWindowKind::BlackmanHarris, TWindowKind::FlatTop};

// Only size, window and channel are set here; the later averaging test changes Overlap, Averaging
// and the time constants on the result.
TSpectrumSettings With(int size, TWindowKind window, TChannelChoice channel = TChannelChoice::Both) {
    TSpectrumSettings s;
    s.Size = size;
    s.Window = window;
    s.Channel = channel;
    return s;
}

}  // namespace

TEST(SpectrumWindow, ClosedFormResponseMatchesTheWindowsTransform) {
    const int n = 1024;
    for (TWindowKind kind : kWindows) {
        const std::vector<float> w = MakeWindow(kind, n);
        std::complex<double> centre = 0.0;
        for (float v : w) centre += v;
        for (double x : {0.0, 0.25, 0.5, 1.0, 1.3, 2.7, 6.5}) {
            std::complex<double> sum = 0.0;
            // A direct DFT of the window at a fractional bin offset x. Dividing by the plain sum
            // of the window normalises it, so x = 0 gives 1.
            for (int j = 0; j < n; ++j) sum += static_cast<double>(w[j]) * std::polar(1.0, -2.0 * std::numbers::pi * x * j / n);
            EXPECT_NEAR(WindowResponse(kind, n, x), std::abs(sum) / std::abs(centre), 1e-6) << WindowName(kind) << " at " << x;
        }
    }
}

// A 1 kHz sine at -20 dBFS, centred on no bin or half-way between two, reads -20.0 dB
// at its frequency with every window and size.
TEST(SpectrumAnalyser, SineReadsItsLevelAndFrequencyWithEveryWindow) {
    for (TWindowKind window : kWindows) {
        for (int size : {1024, 8192, 32768}) {
            const double bin = kRate / size;
            // The second frequency lies half-way between bins. At size 1024 a bin is 43.07 Hz,
            // floor(1000/43.07) = 23, so the sine is at 23.5 × 43.07 ≈ 1012 Hz.
            for (double hz : {1000.0, (std::floor(1000.0 / bin) + 0.5) * bin}) {
                SCOPED_TRACE(testing::Message() << WindowName(window) << " " << size << " " << hz << " Hz");
                TSpectrumAnalyser a(kRate, With(size, window));
                // Two window lengths of samples guarantee at least one full transform, which the
                // next line checks.
                const auto x = Sine(hz, -20.0, static_cast<std::size_t>(size) * 2);
                FeedBlocks(a, x, x);
                ASSERT_GE(a.Frames(), 1u);
                for (int curve : {0, 1}) {
                    const TSpectrumPeak p = a.Peak(curve, 20.0, kRate / 2);
                    ASSERT_TRUE(p.Found);
                    EXPECT_NEAR(p.Level, -20.0, 0.1);
                    EXPECT_NEAR(p.Frequency, hz, 0.5 * bin);
                    // One per cent of a bin is far finer than the bin spacing, so this is met only
                    // by interpolating between bins.
                    EXPECT_NEAR(p.Frequency, hz, 0.01 * bin);  // what the interpolation gives
                }
                // The flat-top curve itself reads the level wherever the sine falls.
                if (window == TWindowKind::FlatTop) {
                    // Only FlatTop is checked on the raw curve at an arbitrary frequency; the
                    // other windows must rely on Peak.
                    EXPECT_NEAR(a.LevelAt(0, hz), -20.0, 0.1);
                }
            }
        }
    }
}

TEST(SpectrumAnalyser, TwoSinesOneDecibelAndADecadeApartReadSo) {
    struct {
        double Low, High;
    } const cases[] = {{100.0, 1000.0}, {1000.0, 10000.0}};
    for (TWindowKind window : kWindows) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << WindowName(window) << " " << c.Low << " and " << c.High);
            TSpectrumAnalyser a(kRate, With(8192, window, TChannelChoice::Mid));
            // The second sine starts at phase 1.0. Each Peak search below spans a factor of 1.5
            // either side, so neither window sees the other sine.
            const auto x = Sum(Sine(c.Low, -20.0, 16384), Sine(c.High, -21.0, 16384, kRate, 1.0));
            FeedBlocks(a, x, x);
            const TSpectrumPeak low = a.Peak(0, c.Low / 1.5, c.Low * 1.5);
            const TSpectrumPeak high = a.Peak(0, c.High / 1.5, c.High * 1.5);
            EXPECT_NEAR(low.Level, -20.0, 0.1);
            EXPECT_NEAR(high.Level, -21.0, 0.1);
            EXPECT_NEAR(low.Level - high.Level, 1.0, 0.1);
            EXPECT_NEAR(low.Frequency, c.Low, 0.5 * a.BinHz());
            EXPECT_NEAR(high.Frequency, c.High, 0.5 * a.BinHz());
            // The louder -20 dB sine is the highest peak over the whole spectrum.
            EXPECT_EQ(a.HighestPeak().Frequency, low.Frequency);
        }
    }
}

TEST(SpectrumAnalyser, ChannelsShowWhatTheyName) {
    const auto l = Sine(500.0, -10.0, 16384), r = Sine(3000.0, -30.0, 16384);
    const auto inverted = Scaled(l, -1.0f);
    struct {
        TChannelChoice Channel;
        const std::vector<float>&L, &R;
        double Hz, Level;  // the one sine the curve shows
        double QuietHz;    // where it shows nothing
    } const cases[] = {
        {TChannelChoice::Left, l, r, 500.0, -10.0, 3000.0},
        {TChannelChoice::Right, l, r, 3000.0, -30.0, 500.0},
        {TChannelChoice::Mid, l, l, 500.0, -10.0, 3000.0},
        {TChannelChoice::Side, l, inverted, 500.0, -10.0, 3000.0},
    };
    // The Mid and Side cases show the scaling: Mid of (l, l) and Side of (l, -l) both read -10 dB,
    // so each is half the sum or the difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(ChannelName(c.Channel));
        TSpectrumAnalyser a(kRate, With(8192, TWindowKind::BlackmanHarris, c.Channel));
        FeedBlocks(a, c.L, c.R);
        ASSERT_EQ(a.Curves(), 1);
        EXPECT_NEAR(a.HighestPeak().Level, c.Level, 0.1);
        EXPECT_NEAR(a.HighestPeak().Frequency, c.Hz, 1.0);
        // At -120 dB the other channel's sine must be absent from the chosen curve.
        EXPECT_LT(a.LevelAt(0, c.QuietHz), -120.0);
    }
    // Mono in the side channel, and opposite phase in the mid, cancel.
    TSpectrumAnalyser side(kRate, With(8192, TWindowKind::Hann, TChannelChoice::Side));
    // Equal channels leave nothing in Side, so no peak is found at all.
    FeedBlocks(side, l, l);
    EXPECT_FALSE(side.HighestPeak().Found);
    TSpectrumAnalyser both(kRate, With(8192, TWindowKind::Hann));
    FeedBlocks(both, l, r);
    ASSERT_EQ(both.Curves(), 2);
    EXPECT_NEAR(both.Peak(1, 20, 20000).Frequency, 3000.0, 1.0);
    // Curve 0, the left sine at -10 dB, beats curve 1 at -30 dB.
    EXPECT_EQ(both.HighestPeak().Curve, 0);
}

TEST(SpectrumAnalyser, AveragingFollowsItsTimeConstantAndThePeakHoldFalls) {
    TSpectrumSettings s = With(4096, TWindowKind::FlatTop, TChannelChoice::Left);
    // 4096 × (1 - 0.75) = 1024 frames between transforms.
    s.Overlap = 0.75;  // a transform every 1024 frames
    const double hop = 1024.0 / kRate;
    const auto silence = std::vector<float>(kRate * 2, 0.0f);
    const auto tone = Sine(1000.0, -20.0, kRate * 2);

    s.Averaging = TAveraging::Exponential;
    s.TimeConstant = 0.5;
    TSpectrumAnalyser avg(kRate, s);
    const std::vector<float> lead(silence.begin(), silence.begin() + 4096);
    FeedBlocks(avg, lead, lead);
    // Transforms made from the silent lead are not counted in the tone's time.
    const std::uint64_t before = avg.Frames();
    FeedBlocks(avg, tone, tone);
    // The power rose by 1 - e^(-t/tau) of its step, counted in transforms whole in the tone.
    const double t = (static_cast<double>(avg.Frames() - before) - 3.0) * hop;
    EXPECT_NEAR(avg.LevelAt(0, 1000.0), -20.0 + 10.0 * std::log10(1.0 - std::exp(-t / 0.5)), 0.3);

    s.Averaging = TAveraging::PeakHold;
    // The held peak falls at 20 dB per second of transforms; the tolerance allows four hops of
    // lag.
    s.PeakDecay = 20.0;
    TSpectrumAnalyser held(kRate, s);
    FeedBlocks(held, tone, tone);
    EXPECT_NEAR(held.LevelAt(0, 1000.0), -20.0, 0.1);
    const std::uint64_t loud = held.Frames();
    FeedBlocks(held, silence, silence);
    const double fallen = static_cast<double>(held.Frames() - loud) * hop;
    // The first transforms after the tone still hold some of it; the rest is the decay.
    EXPECT_NEAR(held.LevelAt(0, 1000.0), -20.0 - 20.0 * fallen, 20.0 * 4 * hop);

    // The mean of every transform: 41 of the 81 hold the whole tone, 3 some of it, the rest none.
    s.Averaging = TAveraging::Mean;
    TSpectrumAnalyser mean(kRate, s);
    const std::vector<float> quiet(tone.size(), 0.0f);
    // 4096 + 80 × 1024 frames give 1 + 80 = 81 transforms, so the bounds are the 41/81 whole and
    // 44/81 partial shares of the tone's power.
    std::vector<float> half(tone.begin(), tone.begin() + 4096 + 40 * 1024);
    half.insert(half.end(), quiet.begin(), quiet.begin() + 40 * 1024);
    FeedBlocks(mean, half, half);
    EXPECT_EQ(mean.Frames(), 81u);
    EXPECT_GT(mean.LevelAt(0, 1000.0), -20.0 + 10.0 * std::log10(41.0 / 81.0) - 0.01);
    EXPECT_LT(mean.LevelAt(0, 1000.0), -20.0 + 10.0 * std::log10(44.0 / 81.0));

    s.Averaging = TAveraging::Off;
    TSpectrumAnalyser off(kRate, s);
    FeedBlocks(off, tone, tone);
    FeedBlocks(off, silence, silence);
    // With averaging off, only the last transform counts, and it saw silence alone.
    EXPECT_LT(off.LevelAt(0, 1000.0), -150.0);
}

TEST(SpectrumAnalyser, TransformsFallDueEveryHopOnceTheFirstIsFull) {
    TSpectrumSettings s = With(8192, TWindowKind::Hann);
    s.Overlap = 0.75;
    TSpectrumAnalyser a(kRate, s);
    // The first transform needs 8192 frames and each further one 2048, so 3 more follow; the
    // trailing 100 frames do not make a fifth.
    const std::vector<float> x(8192 + 3 * 2048 + 100, 0.1f);
    FeedBlocks(a, x, x);
    EXPECT_EQ(a.Frames(), 4u);
    // A size out of range is taken to the nearest allowed; a new size starts anew.
    s.Size = 100000;
    a.SetSettings(s);
    EXPECT_EQ(a.Settings().Size, 32768);
    EXPECT_EQ(a.Frames(), 0u);
    EXPECT_EQ(a.Bins(), 16385);
}

// The levels handed to the view are the analyser's own to the float: over 200 dB of a
// tone in faint noise, and the floor where a channel is silent.
TEST(SpectrumAnalyser, CopiedLevelsAreTheAnalysersToTheFloat) {
    TSpectrumAnalyser a(kRate, With(4096, TWindowKind::BlackmanHarris));
    const auto left = Sum(Sine(1000.0, -3.0, 8192), Scaled(WhiteNoise(8192, 7), 1e-7f));
    FeedBlocks(a, left, std::vector<float>(8192, 0.0f));
    TSpectrumData data;
    a.CopyData(data);
    ASSERT_EQ(data.Curves, 2);
    double largest = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < a.Bins(); ++b) {
            const double want = a.LevelDb(c, b);
            // The error is relative above 1 dB of magnitude and absolute below, so a limit of 2e-7
            // is about float precision over the whole range.
            largest = std::max(largest, std::abs(data.Db[c][static_cast<std::size_t>(b)] - want) / std::max(1.0, std::abs(want)));
        }
    EXPECT_LT(largest, 2e-7);
    // The silent right channel copies exactly as the floor constant, not as a computed small
    // value.
    EXPECT_EQ(data.Db[1][100], kSpectrumFloorDb);
}

TEST(SpectrumAnalyser, NotesAndCents) {
    struct {
        double Hz;
        const char* Text;
    } const cases[] = {{440.0, "A4 +0 cents"},  {261.6256, "C4 +0 cents"}, {466.1638, "A#4 +0 cents"},
                       {1000.0, "B5 +21 cents"}, {27.5, "A0 +0 cents"},     {452.0, "A4 +47 cents"}, {430.0, "A4 -40 cents"},
                       {16.35, "C0 +0 cents"}};
    // For example, 12 log2(1000/440) = 14.21 semitones above A4 is B5 +21 cents, and 452 Hz is
    // 0.466 semitone up, so +47 cents.
    for (const auto& c : cases) EXPECT_EQ(NoteText(c.Hz), c.Text) << c.Hz;
    // Zero gives empty text, and a negative frequency gives no valid note.
    EXPECT_EQ(NoteText(0.0), "");
    EXPECT_FALSE(NoteOf(-1.0).Valid);
}
