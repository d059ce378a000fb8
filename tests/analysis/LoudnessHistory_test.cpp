#include "analysis/LoudnessHistory.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>
#include <limits>

// A 1 kHz sine at -23 dBFS in both channels is -23 LUFS; the history takes a point every
// 100 ms of audio with exactly what the level meter's measurement says.
TEST(LoudnessHistory, PointsEveryTenthOfASecondWithTheMetersNumbers) {
    const unsigned rate = 48000;
    const auto tone = Sine(1000.0, -23.0, 10 * rate, rate);
    TLoudnessHistory h(rate, 0.1);  // six seconds kept
    TLoudnessMeter meter(rate);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < tone.size(); i += 700) {  // blocks that do not meet the 100 ms marks
        const std::size_t n = std::min<std::size_t>(700, tone.size() - i);
        h.AddFrames(tone.data() + i, tone.data() + i, n);
    }
    ASSERT_EQ(h.Count(), 100u);
    ASSERT_EQ(h.Kept(), 60u);
    EXPECT_DOUBLE_EQ(h.Point(0).Seconds, 4.1);
    EXPECT_DOUBLE_EQ(h.Point(59).Seconds, 10.0);
    for (std::size_t i = 0; i < h.Kept(); ++i) {
        EXPECT_NEAR(h.Point(i).Momentary, -23.0, 0.1);
        EXPECT_NEAR(h.Point(i).ShortTerm, -23.0, 0.1);
        EXPECT_NEAR(h.Point(i).Integrated, -23.0, 0.1);
    }
    // The same numbers as the meter fed the whole signal at once.
    for (std::size_t i = 0; i < tone.size(); ++i) interleaved.push_back(tone[i]), interleaved.push_back(tone[i]);
    meter.AddFrames(interleaved.data(), tone.size());
    const TLoudnessReading a = meter.Reading(), b = h.Reading();
    EXPECT_EQ(a.Integrated, b.Integrated);
    EXPECT_EQ(static_cast<float>(a.ShortTerm), h.Point(59).ShortTerm);
    EXPECT_EQ(static_cast<float>(a.Momentary), h.Point(59).Momentary);
    EXPECT_EQ(a.TruePeakL, b.TruePeakL);
    h.Reset();
    EXPECT_EQ(h.Count(), 0u);
    EXPECT_EQ(TargetLufs(TLoudnessTarget::Streaming16), -16.0);
}

// Every point, from the first (while the windows still hold the silence before the start)
// through a change of level, says what the meter fed the same audio says at that moment.
TEST(LoudnessHistory, EachPointMatchesTheMeterAtItsMoment) {
    const unsigned rate = 44100;
    std::vector<float> left = Sine(1000.0, -30.0, 2 * rate, rate), right = Sine(500.0, -40.0, 2 * rate, rate);
    const auto loudL = Sine(1000.0, -12.0, 3 * rate, rate), loudR = Sine(60.0, -18.0, 3 * rate, rate);
    left.insert(left.end(), loudL.begin(), loudL.end());
    right.insert(right.end(), loudR.begin(), loudR.end());
    TLoudnessHistory h(rate);
    TLoudnessMeter meter(rate);
    std::vector<float> interleaved;
    const std::size_t step = rate / 10;
    for (std::size_t at = 0; at < left.size(); at += step) {
        h.AddFrames(left.data() + at, right.data() + at, step);
        interleaved.clear();
        for (std::size_t i = at; i < at + step; ++i) interleaved.push_back(left[i]), interleaved.push_back(right[i]);
        meter.AddFrames(interleaved.data(), step);
        const TLoudnessReading m = meter.Reading();
        const TLoudnessPoint& p = h.Point(h.Kept() - 1);
        ASSERT_NEAR(p.Momentary, m.Momentary, 1e-4) << "at " << p.Seconds << " s";
        ASSERT_NEAR(p.ShortTerm, m.ShortTerm, 1e-4) << "at " << p.Seconds << " s";
        ASSERT_EQ(h.Reading().Integrated, m.Integrated);
        ASSERT_EQ(static_cast<float>(h.Reading().Momentary), p.Momentary);
    }
    ASSERT_EQ(h.Count(), 50u);
    h.Reset();
    EXPECT_EQ(h.Reading().Momentary, -std::numeric_limits<double>::infinity());
}
