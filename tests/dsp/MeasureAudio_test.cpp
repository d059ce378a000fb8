/*
 * Drives the audio level measurement block by block and checks the integer report it fills, with
 * levels and held values in tenths of a decibel, so -180 is -18 dB. Each Measure call takes a mode
 * (0 peak, 1 QPPM, as the case names say), a report interval, the report to update, and left and
 * right blocks of kBlockSamples doubles. State carries over from call to call, so the tests feed
 * many blocks to settle first. They then trace rises, falls and holds against formulas in an
 * offset domain, where level + 960 runs from 0 at -96 dB up to 960 at full scale.
 */
#include "dsp/MeasureAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr int N = TAudioMeasurement::kBlockSamples;

// A sine of 64 samples per period: every block holds whole periods and touches its peak.
std::vector<double> Sine(double amplitude) {
    std::vector<double> b(N);
    for (int i = 0; i < N; ++i) b[i] = amplitude * std::sin(2.0 * std::numbers::pi * i / 64.0);
    return b;
}

std::vector<double> Constant(double v) { return std::vector<double>(N, v); }

TAudioLevelReport Feed(TAudioMeasurement& m, int mode, const std::vector<double>& block, int ticks) {
    TAudioLevelReport r;
    // Both channels get the same block, and every report uses interval 11.
    for (int t = 0; t < ticks; ++t) m.Measure(static_cast<std::uint8_t>(mode), 11, r, block.data(), block.data());
    return r;
}

// Level and held values after settling, for the signals and both modes.
TEST(MeasureAudio, SettledLevelsTable) {
    const double minus18 = std::pow(10.0, -18.0 / 20.0);
    struct Case {
        const char* name;
        std::vector<double> block;
        int mode, level, held;
    } cases[] = {
        {"silence peak", Constant(0.0), 0, -963, -960},
        {"silence qppm", Constant(0.0), 1, -933, -930},
        {"full-scale sine peak", Sine(1.0), 0, 0, 0},
        {"full-scale sine qppm", Sine(1.0), 1, 0, 0},
        {"-18 dBFS sine peak", Sine(minus18), 0, -180, -180},
        {"-18 dBFS sine qppm", Sine(minus18), 1, -180, -180},
        {"full-scale square peak", Constant(1.0), 0, 0, 0},
        {"half-scale square peak", Constant(-0.5), 0, -60, -60},
    };
    for (const auto& c : cases) {
        for (bool fallback : {false, true}) {
            TAudioMeasurement m;
            m.AutoFallback = fallback;
            // 2000 blocks give enough reports for the one-eighth rise to reach its target exactly.
            const TAudioLevelReport r = Feed(m, c.mode, c.block, 2000);
            EXPECT_EQ(r.LevelL, c.level) << c.name << " fallback " << fallback;
            EXPECT_EQ(r.LevelR, c.level) << c.name << " fallback " << fallback;
            EXPECT_EQ(r.HoldL, c.held) << c.name << " fallback " << fallback;
            EXPECT_EQ(r.HoldR, c.held) << c.name << " fallback " << fallback;
        }
    }
}

// A rising level moves one eighth of the way per report, in both modes.
TEST(MeasureAudio, StepUpRisesOneEighthPerReport) {
    for (int mode : {0, 1}) {
        TAudioMeasurement m;
        m.AutoFallback = true;
        const auto silence = Constant(0.0), loud = Sine(1.0);
        TAudioLevelReport r = Feed(m, mode, silence, 2000);
        double level = r.LevelR + 960.0;
        for (int k = 1; k <= 20; ++k) {
            m.Measure(static_cast<std::uint8_t>(mode), 11, r, loud.data(), loud.data());
            // Each report closes an eighth of the gap to 960. From silence near 0 the first step
            // gives (960 + 7*-3)/8, about 117, so LevelR reads near -843.
            level = (960.0 + 7.0 * level) / 8.0;
            EXPECT_NEAR(r.LevelR, level - 960.0, 1.0) << "mode " << mode << " report " << k;
            EXPECT_NEAR(r.LevelL, level - 960.0, 1.0) << "mode " << mode << " report " << k;
        }
    }
}

// Without release smoothing a falling peak follows the 0.9 decay of the block peak.
TEST(MeasureAudio, PeakStepDownFollowsPeakDecay) {
    TAudioMeasurement m;
    const auto silence = Constant(0.0), loud = Constant(1.0);
    TAudioLevelReport r = Feed(m, 0, loud, 500);
    ASSERT_EQ(r.LevelL, 0);
    double p = 1.0;
    for (int k = 1; k <= 30; ++k) {
        m.Measure(0, 11, r, silence.data(), silence.data());
        p *= 0.9;
        // The expected value is the decayed peak rounded to 16-bit, in tenths of a decibel. After
        // one report, p = 0.9 gives x = 29490, and 200*log10(2*29490/65536) = -9.16, rounding to
        // -9.
        const double x = std::nearbyint(p * 32767.0);
        EXPECT_EQ(r.LevelL, std::lround(200.0 * std::log10(2.0 * x / 65536.0))) << k;
        EXPECT_EQ(r.HoldL, r.LevelL) << k;
    }
}

// With release smoothing a fall loses about interval/300 of its distance per report.
TEST(MeasureAudio, ReleaseFollowsIntervalTimeConstant) {
    for (std::uint32_t interval : {11u, 40u}) {
        TAudioMeasurement m;
        m.AutoFallback = true;
        const auto loud = Sine(1.0);
        TAudioLevelReport r;
        for (int t = 0; t < 2000; ++t) m.Measure(1, interval, r, loud.data(), loud.data());
        ASSERT_EQ(r.LevelR, 0);
        // The release keeps g/(1+g) of the old level each report. With interval 11, g is about
        // 27.3, so the first report falls from 960 to (27 + 27.3*960)/28.3, about 927, that is
        // -33.
        const double g = 300.0 / interval;
        double level = 960.0;
        const auto silence = Constant(0.0);
        for (int k = 1; k <= 40; ++k) {
            m.Measure(1, interval, r, silence.data(), silence.data());
            level = (27.0 + g * level) / (1.0 + g);  // silence in QPPM: -933 + 960
            EXPECT_NEAR(r.LevelR, level - 960.0, 1.0) << interval << " report " << k;
        }
    }
}

// The QPPM hold is the RMS of the last 86 blocks: it remembers about one second.
TEST(MeasureAudio, QppmHoldRemembersEightySixBlocks) {
    const double a = std::pow(10.0, -18.0 / 20.0);
    TAudioMeasurement m;
    const auto tone = Sine(a), silence = Constant(0.0);
    TAudioLevelReport r = Feed(m, 1, tone, 200);
    ASSERT_EQ(r.HoldL, -180);
    double blockEnergy = 0.0;
    for (double v : tone) blockEnergy += (32767.0 * v) * (32767.0 * v);
    for (int k = 1; k <= 90; ++k) {
        m.Measure(1, 11, r, silence.data(), silence.data());
        // After k silent blocks, only 86 - k tone blocks are left in the 86-block window. The hold
        // is their RMS plus 3 dB, on the -96 dB floor scale, and it reaches the silence hold of
        // -930 from k = 86 on.
        const int remaining = std::max(0, 86 - k);
        const double rms = std::nearbyint(std::sqrt(blockEnergy * remaining / 86.0 / 512.0));
        const long db = rms <= 0 ? -96 : std::lround(20.0 * std::log10(2.0 * rms / 65536.0));
        EXPECT_EQ(r.HoldL, 10 * (db + 3 + 96) - 960) << k;
        EXPECT_EQ(r.LevelL, -933) << k;
    }
    EXPECT_EQ(r.HoldL, -930);
}

TEST(MeasureAudio, LeftStartsLowerUntilItRises) {
    TAudioMeasurement m;
    TAudioLevelReport r;
    const auto tone = Constant(1.0);
    m.Measure(0, 11, r, tone.data(), tone.data());
    // Starting from 0 in the offset domain, one step toward 960 gives 960/8 = 120.
    EXPECT_EQ(r.LevelR, 120 - 960);  // an eighth of the way from 0 to 960 in the offset domain
    EXPECT_LT(r.LevelL, r.LevelR);
}

TEST(MeasureAudio, MissingBlockFallsWithFallbackAndKeepsReportWithout) {
    TAudioMeasurement m;
    m.AutoFallback = true;
    const auto tone = Constant(1.0);
    TAudioLevelReport r = Feed(m, 0, tone, 500);
    const double before = r.LevelR + 960.0;
    // With fallback, a missing pair of blocks aims at three quarters of the old level, and the
    // release smoothing then moves only part of the way there.
    m.Measure(0, 11, r, nullptr, nullptr);
    const double g = 300.0 / 11.0;  // three quarters, then the release smoothing
    EXPECT_NEAR(r.LevelR + 960.0, (0.75 * before + g * before) / (1.0 + g), 1.0);

    TAudioMeasurement plain;
    TAudioLevelReport untouched{1, 2, 3, 4};
    // Without fallback, a missing right block leaves every report field as it was.
    plain.Measure(1, 11, untouched, tone.data(), nullptr);
    EXPECT_EQ(untouched.LevelL, 1);
    EXPECT_EQ(untouched.HoldR, 4);
}

// NaN and infinite samples must still give finite, bounded levels.
TEST(MeasureAudio, NonFiniteSamplesGiveBoundedLevels) {
    for (int mode : {0, 1}) {
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
            TAudioMeasurement m;
            m.AutoFallback = true;
            auto block = Sine(0.5);
            // A single bad sample sits inside otherwise normal sine data.
            block[100] = bad;
            TAudioLevelReport r = Feed(m, mode, block, 300);
            for (int v : {r.LevelL, r.LevelR, r.HoldL, r.HoldR}) {
                EXPECT_GE(v, -963) << mode << " " << bad;
                EXPECT_LE(v, 1000) << mode << " " << bad;
            }
            if (std::isnan(bad)) {
                // A 0.5 peak is -6.02 dB, which is -60 in tenths.
                EXPECT_EQ(r.LevelR, -60) << mode;  // the NaN counts as silence: the half-scale sine remains
            }
        }
    }
}

}  // namespace
