#include "analysis/OctaveBands.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

namespace {

double Db(double gain) { return 20.0 * std::log10(gain); }

int BandOf(double nominal) {
    for (int i = 0; i < kThirdOctaveBands; ++i)
        if (ThirdOctaveBands()[static_cast<std::size_t>(i)].Nominal == nominal) return i;
    return -1;
}

}  // namespace

TEST(ThirdOctaveBands, BaseTenEdgesMeetAndTheNamesAreTheNominalFrequencies) {
    const auto& bands = ThirdOctaveBands();
    EXPECT_NEAR(bands.front().Centre, 19.953, 0.001);
    EXPECT_DOUBLE_EQ(bands[17].Centre, 1000.0);
    EXPECT_NEAR(bands.back().Centre, 19952.6, 0.1);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_NEAR(bands[i].Upper / bands[i].Lower, std::pow(10.0, 0.1), 1e-12);
        if (i + 1 < bands.size()) {
            EXPECT_NEAR(bands[i].Upper, bands[i + 1].Lower, 1e-9 * bands[i].Upper);
        }
        EXPECT_NEAR(bands[i].Nominal / bands[i].Centre, 1.0, 0.03) << bands[i].Label;
    }
    EXPECT_STREQ(bands[2].Label, "31.5");
    EXPECT_STREQ(bands[28].Label, "12.5k");
}

// Sixth-order Butterworth: 0 dB at the centre and -3 dB at the edges in every band; where
// the bilinear transform leaves the shape alone (below a fifth of the rate), 18 dB down at
// the neighbours' centres and 48 dB an octave away, as the analogue filter.
TEST(ThirdOctaveAnalyser, EveryBandHasTheButterworthShape) {
    for (double rate : {44100.0, 48000.0, 192000.0}) {
        TThirdOctaveAnalyser a(rate);
        for (int i = 0; i < kThirdOctaveBands; ++i) {
            const TThirdOctaveBand& b = ThirdOctaveBands()[static_cast<std::size_t>(i)];
            if (b.Upper >= 0.499 * rate) continue;  // cut by Nyquist: below
            SCOPED_TRACE(testing::Message() << rate << " Hz, band " << b.Label);
            EXPECT_NEAR(Db(a.Response(i, b.Centre)), 0.0, 0.01);
            EXPECT_NEAR(Db(a.Response(i, b.Lower)), -3.01, 0.05);
            EXPECT_NEAR(Db(a.Response(i, b.Upper)), -3.01, 0.05);
            if (b.Upper > 0.2 * rate) continue;
            EXPECT_LT(Db(a.Response(i, b.Centre * std::pow(10.0, 0.1))), -17.5);
            EXPECT_LT(Db(a.Response(i, b.Centre / std::pow(10.0, 0.1))), -17.5);
            EXPECT_LT(Db(a.Response(i, b.Centre * 2.0)), -45.0);
            EXPECT_LT(Db(a.Response(i, b.Centre / 2.0)), -45.0);
        }
    }
}

TEST(ThirdOctaveAnalyser, SineAtABandsCentreReadsItsLevelThereAlone) {
    struct {
        double Rate, Band;
    } const cases[] = {{44100, 20}, {44100, 1000}, {44100, 10000}, {48000, 16000}, {192000, 20}, {192000, 20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rate << " Hz, band " << c.Band);
        const int i = BandOf(c.Band);
        TThirdOctaveAnalyser a(c.Rate, {TChannelChoice::Left, 0.0, 10.0});
        const double hz = ThirdOctaveBands()[static_cast<std::size_t>(i)].Centre;
        const auto x = Sine(hz, -20.0, 2 * static_cast<std::size_t>(c.Rate), c.Rate);
        const std::vector<float> settle(x.begin(), x.begin() + static_cast<long>(c.Rate)), measured(x.begin() + static_cast<long>(c.Rate), x.end());
        FeedBlocks(a, settle, settle);
        a.Reset();  // the filters keep their state; the mean starts now
        FeedBlocks(a, measured, measured);
        EXPECT_NEAR(a.LevelDb(i), -20.0, 0.1);
        for (int j : {i - 1, i + 1}) {
            if (j >= 0 && j < kThirdOctaveBands && ThirdOctaveBands()[static_cast<std::size_t>(j)].Upper < 0.2 * c.Rate) {
                EXPECT_LT(a.LevelDb(j), -37.0);
            }
        }
    }
    TThirdOctaveAnalyser low(22050.0);
    EXPECT_TRUE(low.Available(BandOf(8000)));
    EXPECT_FALSE(low.Available(BandOf(12500)));
    EXPECT_EQ(low.LevelDb(BandOf(20000)), -200.0);
}

// Pink noise (periodic, so that one period holds exactly its spectrum) reads the same in
// every band, also the 20 kHz band that Nyquist cuts at 44.1 kHz (0.3 dB of it is missing).
TEST(ThirdOctaveAnalyser, PinkNoiseReadsFlat) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const std::size_t period = 1u << 18;
        const auto pink = PeriodicPink(period + static_cast<std::size_t>(rate), period, rate, 0.1, 7);
        TThirdOctaveAnalyser a(rate, {TChannelChoice::Mid, 0.0, 10.0});
        const auto split = pink.begin() + static_cast<long>(rate);
        const std::vector<float> settle(pink.begin(), split), one(split, pink.end());
        FeedBlocks(a, settle, settle);
        a.Reset();
        FeedBlocks(a, one, one);
        const int bands = kThirdOctaveBands;
        double mean = 0.0;
        for (int i = 0; i < bands; ++i) mean += a.LevelDb(i) / bands;
        for (int i = 0; i < bands; ++i) {
            EXPECT_NEAR(a.LevelDb(i), mean, 0.5) << ThirdOctaveBands()[static_cast<std::size_t>(i)].Label;
        }
    }
}

TEST(ThirdOctaveAnalyser, LevelFollowsTheTimeConstantAndThePeakFallsAtItsRate) {
    const double rate = 44100.0;
    TThirdOctaveAnalyser a(rate, {TChannelChoice::Both, 0.1, 10.0});
    const int i = BandOf(1000);
    const auto tone = Sine(1000.0, -10.0, 88200);
    FeedBlocks(a, tone, tone);
    EXPECT_NEAR(a.LevelDb(i), -10.0, 0.2);
    const std::vector<float> silence(tone.size(), 0.0f);
    const std::vector<float> quarter(silence.begin(), silence.begin() + 11025), rest(silence.begin() + 11025, silence.begin() + 44100);
    FeedBlocks(a, quarter, quarter);
    // A quarter second at 0.1 s: e^-2.5 of the power, -10.9 dB (the filter rings a little longer).
    EXPECT_NEAR(a.LevelDb(i), -10.0 - 10.86, 0.5);
    FeedBlocks(a, rest, rest);
    // The held peak falls at 10 dB a second, while the level has long gone.
    EXPECT_NEAR(a.PeakDb(i), -10.0 - 10.0, 0.2);
    EXPECT_LT(a.LevelDb(i), -40.0);
    // Both: the mean power of left and right.
    TThirdOctaveAnalyser both(rate, {TChannelChoice::Both, 0.0, 10.0});
    FeedBlocks(both, tone, silence);
    EXPECT_NEAR(both.LevelDb(i), -13.0, 0.2);
}
