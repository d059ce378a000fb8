/*
 * Checks the block list of TAudioRingBufferST16 (advancing, stopping on the last block,
 * repositioning and growing) and the checks and output of ConvertSampleRate_Float32. The output is
 * judged by length, tone level and RMS, using ToneAmplitude and Rms from the test helpers.
 */
#include "threads/AudioRingBuffer.h"

#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using AudioRingBuffer::ConvertSampleRate_Float32;
using AudioRingBuffer::TAudioRingBufferST16;

TEST(BlockList, NextBufferStopsOnTheLastBlock) {
    TAudioRingBufferST16 list(3, 2048);
    std::uint8_t* b0 = list.NextBuffer();
    std::uint8_t* b1 = list.NextBuffer();
    std::uint8_t* b2 = list.NextBuffer();
    EXPECT_NE(b0, b1);
    EXPECT_NE(b1, b2);
    // Once on the last block, NextBuffer keeps returning that same block instead of wrapping
    // round.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.NextBuffer(), b2);
    EXPECT_EQ(list.Position(), 2u);
    list.SetPosition(1);
    EXPECT_EQ(list.NextBuffer(), b1);
    EXPECT_EQ(list.GetNumBuffers(), 3u);
    EXPECT_EQ(list.GetBufSize(), 2048u);
}

TEST(BlockList, GrowsWithoutLosingBlocksAndCopiesOutBlockByBlock) {
    TAudioRingBufferST16 list(1000, 2048);
    // Fill as the MP3 loader does: one NextBuffer per block, growing before the
    // position would settle on the last block.
    const std::uint32_t blocks = 2500;
    // Each block's first four bytes hold its index. Trace: after block 998 is handed out, the
    // position is 999, the last of 1000, so the list grows to 2000. The same happens at 1998,
    // giving 3000 blocks in all. Without growing, the next NextBuffer would return block 999 again
    // and overwrite it.
    for (std::uint32_t i = 0; i < blocks; ++i) {
        std::uint8_t* b = list.NextBuffer();
        std::memcpy(b, &i, sizeof i);
        if (list.Position() + 1 == list.GetNumBuffers()) list.AddBuffers(1000);
    }
    EXPECT_EQ(list.GetNumBuffers(), 3000u);
    list.SetLastValidBuf(blocks);
    for (std::uint32_t i = 0; i < list.LastValidBuf(); ++i) {
        list.SetPosition(i);
        std::uint32_t n;
        std::memcpy(&n, list.NextBuffer(), sizeof n);
        list.SetPosition(i);
        ASSERT_EQ(n, i);
    }
    // Block 2999 was never handed out; it must read back as zeros, as blocks added by growing do.
    list.SetPosition(2999);
    std::vector<std::uint8_t> zeros(2048, 0);
    EXPECT_EQ(std::memcmp(list.NextBuffer(), zeros.data(), 2048), 0);
}

namespace {

std::vector<float> Sine(std::uint32_t rate, std::int64_t frames, std::uint32_t channels, double freq, double amp) {
    // Channel c carries freq × (c + 1). With 441 Hz and six channels, that runs from 441 to 2646
    // Hz, so each channel can be checked separately.
    std::vector<float> x(static_cast<std::size_t>(frames) * channels);
    for (std::int64_t n = 0; n < frames; ++n)
        for (std::uint32_t c = 0; c < channels; ++c)
            x[n * channels + c] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * (c + 1) * n / rate));
    return x;
}

std::vector<double> Channel(const std::vector<float>& x, std::uint32_t channels, std::uint32_t c, std::size_t skip) {
    std::vector<double> out;
    const std::size_t frames = x.size() / channels;
    // `skip` frames are dropped at both ends to leave out the converter's edge transients. Fewer
    // than 2 × skip frames give an empty result.
    for (std::size_t n = skip; n + skip < frames; ++n) out.push_back(x[n * channels + c]);
    return out;
}

}  // namespace

TEST(ConvertSampleRate, RefusesRatesOutsideTheConverterRange) {
    // Together with 11025 and 192000 being accepted in the next test, these show the accepted
    // source range excludes 11024 and 192001. Refusal returns -1 and leaves the buffer unchanged.
    for (std::uint32_t rate : {8000u, 11024u, 192001u}) {
        std::vector<float> x = Sine(44100, 100, 2, 440, 0.5);
        const std::vector<float> before = x;
        EXPECT_EQ(ConvertSampleRate_Float32(x, rate, 44100, 2, 100, 0), -1) << rate;
        EXPECT_EQ(x, before);
    }
    std::vector<float> x = Sine(44100, 100, 1, 440, 0.5);
    const std::vector<float> before = x;
    // Invalid arguments, unlike an unsupported rate, return 0. The buffer stays untouched in every
    // case.
    EXPECT_EQ(ConvertSampleRate_Float32(x, 44100, 0, 1, 100, 0), 0);  // ratio 0
    EXPECT_EQ(ConvertSampleRate_Float32(x, 44100, 48000, 1, 101, 0), 0);  // more frames than the buffer
    EXPECT_EQ(ConvertSampleRate_Float32(x, 44100, 48000, 0, 100, 0), 0);
    EXPECT_EQ(x, before);
}

// The output is sized by frames: for these rates the rounded byte count is smaller
// than the rounded frame count times the frame size.
TEST(ConvertSampleRate, ConvertsLengthFrequencyAndAmplitude) {
    struct Case {
        std::uint32_t src, dst, channels;
        std::int64_t frames;
    };
    const Case cases[] = {
        {22050, 44100, 1, 1000},  {11025, 44100, 2, 4410},  {192000, 44100, 2, 19200}, {48000, 44100, 2, 4801},
        {32000, 44100, 2, 3203},  {96000, 44100, 6, 9601},  {44100, 48000, 2, 4411},
    };
    for (const Case& c : cases) {
        std::vector<float> x = Sine(c.src, c.frames, c.channels, 441.0, 0.5);
        const std::int32_t n = ConvertSampleRate_Float32(x, c.src, c.dst, c.channels, c.frames, 0);
        // For example, 4801 frames going from 48000 to 44100 Hz expect about 4412.07 frames;
        // within 2 is accepted.
        const double expected = static_cast<double>(c.frames) * c.dst / c.src;
        EXPECT_NEAR(n, expected, 2.0) << c.src << "->" << c.dst;
        // The buffer is resized to exactly the frames produced.
        ASSERT_EQ(x.size(), static_cast<std::size_t>(n) * c.channels);
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
            const double f = 441.0 * (ch + 1);
            // A harmonic near the lower rate's Nyquist frequency would be filtered out. Here none
            // reaches 0.45 × the lower rate: the highest is 2646 Hz, against a limit of at least
            // 4961 Hz.
            if (f > 0.45 * std::min(c.src, c.dst)) continue;
            const std::vector<double> y = Channel(x, c.channels, ch, 200);
            // The tone is measured at the destination rate, because the output is at that rate.
            EXPECT_NEAR(ToneAmplitude(y, f, c.dst), 0.5, 0.01) << c.src << "->" << c.dst << " ch " << ch;
            EXPECT_NEAR(Rms(y), 0.5 / std::sqrt(2.0), 0.01) << c.src << "->" << c.dst << " ch " << ch;
        }
    }
}
