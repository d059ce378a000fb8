// The true peak against libebur128's own (the interpolator it reimplements) on signals
// whose peaks fall between samples, at each oversampling factor, fed in uneven pieces.
#include "dsp/TruePeak.h"

#include "DSPTestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Interleaved channels: noise, a sine just below Nyquist/2 and a quarter-rate sine at 45 degrees.
std::vector<float> Signals(unsigned rate, std::size_t frames) {
    const std::vector<double> noise = Noise(frames, 7);
    std::vector<float> x;
    for (std::size_t n = 0; n < frames; ++n) {
        x.push_back(static_cast<float>(0.6 * noise[n]));
        x.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (rate * 0.2371) * n / rate)));
        x.push_back(static_cast<float>(0.5 * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4)));
    }
    return x;
}

TEST(TruePeak, ReadsAsTheLoudnessLibraryAtEveryFactor) {
    for (const unsigned rate : {44100u, 48000u, 96000u, 192000u}) {
        const std::size_t frames = rate / 2 + 77;
        const std::vector<float> x = Signals(rate, frames);
        TTruePeak peak(rate, 3);
        ebur128_state* st = ebur128_init(3, rate, EBUR128_MODE_TRUE_PEAK);
        double lastLibrary[3] = {};
        for (std::size_t at = 0, piece = 3; at < frames; at += piece, piece = piece * 5 % 2999 + 1) {
            const std::size_t n = std::min(piece, frames - at);
            peak.AddFrames(x.data() + 3 * at, n);
            ebur128_add_frames_float(st, x.data() + 3 * at, n);
            for (unsigned c = 0; c < 3; ++c) ebur128_prev_true_peak(st, c, &lastLibrary[c]);
        }
        EXPECT_EQ(peak.Factor(), rate < 96000 ? 4u : rate < 192000 ? 2u : 1u);
        for (unsigned c = 0; c < 3; ++c) {
            double library = 0;
            ebur128_true_peak(st, c, &library);
            EXPECT_NEAR(peak.Peak(c), library, 1e-5 * library) << rate << " Hz, channel " << c;
            EXPECT_NEAR(peak.LastPeak(c), lastLibrary[c], 1e-5) << rate << " Hz, channel " << c;
        }
        // The quarter-rate sine reaches 0.5 between samples that all sit at 0.354.
        if (rate < 192000) {
            EXPECT_NEAR(20 * std::log10(peak.Peak(2) / 0.5), 0.0, 0.2) << rate;
        }
        ebur128_destroy(&st);

        peak.Reset();
        EXPECT_EQ(peak.Peak(0), 0.0);
        EXPECT_EQ(peak.Peak(3), 0.0);  // no such channel
    }
}

}  // namespace
