// The output's volume: a gain ramped sample by sample inside the pass.
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudiomixerclass.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int N = kBlockFrames;
// The largest change of gain from one sample to the next.
constexpr double kStep = TDSPAudioStereoOutput::kRampIncrement;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The gain after one more sample, worked out apart from the object: toward the
// target by at most one increment.
double NextGain(double gain, double target) {
    // A step that would reach or pass the target lands exactly on it, so the ramp never
    // overshoots: from 0.5 toward 0.5 + kStep / 2 the next gain is the target itself.
    if (gain < target) return gain + kStep >= target ? target : gain + kStep;
    return gain - kStep <= target ? target : gain - kStep;
}

// Runs `blocks` blocks of a constant 1.0 (left) and -0.5 (right) through the stage:
// the output is the gain itself.
std::vector<double> RunOnes(TDSPAudioStereoOutput& out, int blocks, std::vector<double>* right = nullptr) {
    std::vector<double> gains;
    double l[N], r[N];
    for (int b = 0; b < blocks; ++b) {
        std::fill_n(l, N, 1.0);
        std::fill_n(r, N, -0.5);
        // With inputs of 1.0 and -0.5 the left output reads back the gain applied to that sample
        // and the right reads back -0.5 times it.
        out.OutputStage(l, r);
        gains.insert(gains.end(), l, l + N);
        if (right) right->insert(right->end(), r, r + N);
    }
    return gains;
}

}  // namespace

TEST(OutputVolume, TheGainRampsToEachNewVolumeOneIncrementPerSampleAtMost) {
    struct Case {
        double from, to;  // dB
    } cases[] = {{0, -6.0206}, {0, -kInf}, {-kInf, 0}, {-20, -19.9}, {-3, -40}, {-40, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " dB -> " << c.to << " dB");
        TDSPAudioStereoOutput out(nullptr);
        out.SetVolumeDB(c.from);
        // Five blocks let the move from the default 0 dB to the first volume finish; the gain must
        // then sit exactly at that volume.
        RunOnes(out, 5);  // settled at the first volume
        ASSERT_EQ(out.CurrentGain(), TDSPAudioStereoOutput::GainOfDB(c.from));

        out.SetVolumeDB(c.to);
        const double target = TDSPAudioStereoOutput::GainOfDB(c.to);
        std::vector<double> right;
        const auto gains = RunOnes(out, 6, &right);
        double expected = TDSPAudioStereoOutput::GainOfDB(c.from);
        for (std::size_t k = 0; k < gains.size(); ++k) {
            // expected is stepped before the comparison, because the stage already applies one
            // step to the first sample after the change.
            expected = NextGain(expected, target);
            ASSERT_DOUBLE_EQ(gains[k], expected) << "sample " << k;
            ASSERT_DOUBLE_EQ(right[k], -0.5 * expected) << "sample " << k;
            const double before = k == 0 ? TDSPAudioStereoOutput::GainOfDB(c.from) : gains[k - 1];
            // The 1e-12 slack covers rounding in the difference of two gains.
            ASSERT_LE(std::abs(gains[k] - before), kStep * (1 + 1e-12)) << "sample " << k;
        }
        EXPECT_EQ(gains.back(), target);
        EXPECT_EQ(out.CurrentGain(), target);
    }
}

TEST(OutputVolume, ANewVolumeDuringARampTurnsItAroundWithoutAJump) {
    TDSPAudioStereoOutput out(nullptr);
    out.SetVolumeDB(-kInf);
    auto gains = RunOnes(out, 1);  // halfway down: 1 - 512 increments
    EXPECT_DOUBLE_EQ(gains.back(), 1.0 - N * kStep);
    out.SetVolumeDB(0);
    const auto back = RunOnes(out, 2);
    // The first sample after the new volume is within one step of the last one and above it: the
    // ramp turns around where it stood.
    EXPECT_LE(std::abs(back.front() - gains.back()), kStep * (1 + 1e-12));
    EXPECT_GT(back.front(), gains.back());
    EXPECT_EQ(back.back(), 1.0);
}

TEST(OutputVolume, VolumeLimitsAndDecibels) {
    TDSPAudioStereoOutput out(nullptr);
    EXPECT_EQ(out.VolumeDB(), 0.0);
    EXPECT_EQ(out.TargetGain(), 1.0);
    out.SetVolumeDB(6);  // above 0 dB: 0 dB
    EXPECT_EQ(out.VolumeDB(), 0.0);
    EXPECT_EQ(out.TargetGain(), 1.0);
    out.SetVolumeDB(-6.0206);
    EXPECT_NEAR(out.TargetGain(), 0.5, 1e-5);
    out.SetVolumeDB(std::nan(""));  // changes nothing
    EXPECT_NEAR(out.VolumeDB(), -6.0206, 1e-12);
    out.SetVolumeDB(-kInf);
    EXPECT_EQ(out.TargetGain(), 0.0);
    EXPECT_EQ(out.VolumeDB(), -kInf);
}

// The whole pass: what the device gets is the mix times the ramped gain, and the
// ramp allocates nothing and takes no lock.
TEST(OutputVolume, ThePassPlaysTheMixTimesTheRampedGainWithoutAllocatingOrLocking) {
    TStreamFormat stream;
    stream.PA_NumInputChannels = 2;
    stream.PA_NumOutputChannels = 2;
    TDSPAudioMixer mixer(&stream);
    mixer.AfterConstruction();
    TDSPAudioStereoOutput* out = nullptr;
    for (auto& o : mixer.AudioObjects.Items) {
        // The unmuted input carries the constant 0.5 into the mix, so the output reads 0.5 times
        // the gain.
        if (o->ObjectType == otStereoInput) o->SetMuted(false);
        if (o->ObjectType == otStereoOutput) out = static_cast<TDSPAudioStereoOutput*>(o.get());
    }
    ASSERT_NE(out, nullptr);
    std::vector<float> in(2 * N, 0.5f), played(2 * N);
    std::vector<float> left;
    ResetRealtimeViolations();
    for (int b = 0; b < 6; ++b) {
        // The volume changes before block 1, so block 0 plays at gain 1 and the ramp begins at
        // sample N.
        if (b == 1) out->SetVolumeDB(-12);
        {
            TRealtimeGuard guard;
            mixer.ProcessAudio(in.data(), played.data());
        }
        for (int k = 0; k < N; ++k) left.push_back(played[2 * k]);
    }
    if (RealtimeGuardActive()) {
        EXPECT_EQ(RealtimeAllocations(), 0u);
        EXPECT_EQ(RealtimeLocks(), 0u);
        EXPECT_EQ(RealtimeStaticInits(), 0u);
    }
    const double target = TDSPAudioStereoOutput::GainOfDB(-12);
    double gain = 1.0;
    for (std::size_t k = 0; k < left.size(); ++k) {
        if (k >= N) gain = NextGain(gain, target);
        ASSERT_FLOAT_EQ(left[k], static_cast<float>(0.5 * gain)) << "sample " << k;
        if (k > 0) {
            // The signal is 0.5, so neighbouring samples may differ by at most half a step, plus
            // 1e-7 for float rounding.
            ASSERT_LE(std::abs(left[k] - left[k - 1]), 0.5 * kStep + 1e-7) << "sample " << k;
        }
    }
    EXPECT_FLOAT_EQ(left.back(), static_cast<float>(0.5 * target));
}
