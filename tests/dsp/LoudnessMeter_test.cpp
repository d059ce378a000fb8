// The loudness measurement against the EBU's test signals (Tech 3341 and 3342),
// generated here: stereo 1 kHz sines at the given level per channel.
#include "dsp/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

namespace {

struct TSegment {
    double seconds;
    double dbfs;  // peak level of the sine in each channel
};

// Feeds the segments in blocks of 512 frames, the phase running on across segments.
void Feed(TLoudnessMeter& meter, const std::vector<TSegment>& segments, unsigned rate) {
    std::vector<float> block;
    double phase = 0.0;
    const double step = 2.0 * std::numbers::pi * 1000.0 / rate;
    for (const TSegment& s : segments) {
        const double a = std::pow(10.0, s.dbfs / 20.0);
        long frames = std::lround(s.seconds * rate);
        while (frames > 0) {
            const long n = std::min<long>(frames, 512);
            block.resize(2 * static_cast<std::size_t>(n));
            for (long k = 0; k < n; ++k) {
                block[2 * k] = block[2 * k + 1] = static_cast<float>(a * std::sin(phase));
                phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
            }
            meter.AddFrames(block.data(), static_cast<std::size_t>(n));
            frames -= n;
        }
    }
}

struct TLoudnessCase {
    const char* name;
    std::vector<TSegment> signal;
    double momentary, shortTerm, integrated, range;  // NAN: not checked
};

const double kNotChecked = NAN;

// EBU Tech 3341 cases 1, 2, 3, 4, 5 and Tech 3342 cases 1, 2, 3.
const TLoudnessCase kCases[] = {
    {"3341 case 1: -23 dBFS", {{20, -23}}, -23.0, -23.0, -23.0, kNotChecked},
    {"3341 case 2: -33 dBFS", {{20, -33}}, -33.0, -33.0, -33.0, kNotChecked},
    {"3341 case 3: relative gate", {{10, -36}, {60, -23}, {10, -36}}, kNotChecked, kNotChecked, -23.0, kNotChecked},
    {"3341 case 4: absolute gate", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}},
     kNotChecked, kNotChecked, -23.0, kNotChecked},
    {"3341 case 5: -26, -20, -26", {{20, -26}, {20.1, -20}, {20, -26}}, kNotChecked, kNotChecked, -23.0,
     kNotChecked},
    {"3342 case 1: -20 then -30", {{20, -20}, {20, -30}}, kNotChecked, kNotChecked, kNotChecked, 10.0},
    {"3342 case 2: -20 then -15", {{20, -20}, {20, -15}}, kNotChecked, kNotChecked, kNotChecked, 5.0},
    {"3342 case 3: -40 then -20", {{20, -40}, {20, -20}}, kNotChecked, kNotChecked, kNotChecked, 20.0},
};

TEST(LoudnessMeter, EbuTestSignalsTable) {
    std::printf("%-30s %6s %8s %8s %8s %6s\n", "case", "rate", "M LUFS", "S LUFS", "I LUFS", "LRA LU");
    for (unsigned rate : {44100u, 48000u}) {
        for (const TLoudnessCase& c : kCases) {
            TLoudnessMeter meter(rate);
            Feed(meter, c.signal, rate);
            const TLoudnessReading r = meter.Reading();
            std::printf("%-30s %6u %8.2f %8.2f %8.2f %6.2f\n", c.name, rate, r.Momentary, r.ShortTerm, r.Integrated,
                        r.Range);
            const auto check = [&](const char* what, double expected, double got, double tolerance) {
                if (!std::isnan(expected)) {
                    EXPECT_NEAR(got, expected, tolerance) << c.name << ", " << what << ", " << rate;
                }
            };
            check("momentary", c.momentary, r.Momentary, 0.1);
            check("short-term", c.shortTerm, r.ShortTerm, 0.1);
            check("integrated", c.integrated, r.Integrated, 0.1);
            check("range", c.range, r.Range, 1.0);
        }
    }
}

// A sine at a quarter of the sample rate with phase 45 degrees: every sample is +-0.5,
// the wave between them reaches 0.7071.
TEST(LoudnessMeter, TruePeakOfAQuarterRateSineBetweenItsSamples) {
    for (unsigned rate : {44100u, 48000u}) {
        TLoudnessMeter meter(rate);
        std::vector<float> block(2 * 512);
        const double a = 0.5 * std::numbers::sqrt2;
        long n = 0;
        for (int b = 0; b < 2 * static_cast<int>(rate) / 512; ++b) {
            for (int k = 0; k < 512; ++k, ++n)
                block[2 * k] = block[2 * k + 1] = static_cast<float>(a * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4));
            meter.AddFrames(block.data(), 512);
        }
        const TLoudnessReading r = meter.Reading();
        EXPECT_NEAR(r.SamplePeakL, -6.02, 0.01) << rate;
        EXPECT_NEAR(r.SamplePeakR, -6.02, 0.01) << rate;
        EXPECT_NEAR(r.TruePeakL, -3.01, 0.2) << rate;
        EXPECT_NEAR(r.TruePeakR, -3.01, 0.2) << rate;
    }
}

TEST(LoudnessMeter, NothingMeasuredYetAndResetReadMinusInfinity) {
    TLoudnessMeter meter(48000);
    TLoudnessReading r = meter.Reading();
    EXPECT_TRUE(std::isinf(r.Integrated) && r.Integrated < 0);
    EXPECT_TRUE(std::isinf(r.TruePeakL) && r.TruePeakL < 0);
    Feed(meter, {{3, -23}}, 48000);
    EXPECT_NEAR(meter.Reading().Integrated, -23.0, 0.1);
    meter.Reset();
    r = meter.Reading();
    EXPECT_TRUE(std::isinf(r.Integrated) && r.Integrated < 0);
    Feed(meter, {{3, -33}}, 48000);  // nothing of the -23 before the reset remains
    EXPECT_NEAR(meter.Reading().Integrated, -33.0, 0.1);
}

// The worker measures what the audio thread hands over, at the blocks' own rate, and
// a reset requested from another thread starts the integration anew.
TEST(LoudnessWorker, MeasuresHandedBlocksAndResetsOnRequest) {
    TLoudnessWorker worker;
    std::vector<double> l(512), r(512);
    double phase = 0.0;
    const auto hand = [&](double dbfs, double seconds, unsigned rate) {
        const double a = std::pow(10.0, dbfs / 20.0);
        for (long b = 0; b < std::lround(seconds * rate / 512); ++b) {
            for (int k = 0; k < 512; ++k) {
                l[k] = r[k] = a * std::sin(phase);
                phase += 2.0 * std::numbers::pi * 1000.0 / rate;
            }
            worker.Push(l.data(), r.data(), rate);
            // The ring holds 0.7 s: let the worker keep up, as the audio clock would.
            while (worker.HandedBlocks() - worker.MeasuredBlocks() > 32) std::this_thread::yield();
        }
        while (worker.MeasuredBlocks() != worker.HandedBlocks()) std::this_thread::yield();
    };
    hand(-23, 1, 48000);
    EXPECT_EQ(worker.HandedBlocks(), 0u);  // not enabled: nothing handed over
    worker.Enabled = true;
    hand(-23, 5, 48000);
    EXPECT_NEAR(worker.Reading().Integrated, -23.0, 0.1);
    EXPECT_NEAR(worker.Reading().Momentary, -23.0, 0.1);
    double pl, pr;
    worker.TakeRecentTruePeaks(pl, pr);
    EXPECT_NEAR(AmplitudeToDecibel(pl), -23.0, 0.1);
    worker.TakeRecentTruePeaks(pl, pr);
    EXPECT_EQ(pl, 0.0);  // taken: nothing new since

    worker.RequestReset();
    hand(-33, 5, 44100);
    EXPECT_NEAR(worker.Reading().Integrated, -33.0, 0.1);
    EXPECT_EQ(worker.DroppedBlocks(), 0u);
}

}  // namespace
