/*
 * Checks the radix-2 FFT and the planned real transform against a long-double direct DFT, and
 * against the exact spectra of an impulse, a constant and a single complex exponential. The FFT
 * writes separate real and imaginary output arrays and returns a success flag. For a size that is
 * no power of two, it returns false and leaves the outputs alone. The real transform is filled
 * through Input(), run by Execute() and read bin by bin.
 */
#include "dsp/Fourier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Direct evaluation of X[k] = sum x[n] e^(+2 pi i n k / N), with the angle reduced exactly.
std::vector<std::complex<long double>> DirectDft(const std::vector<double>& re, const std::vector<double>& im) {
    const std::size_t n = re.size();
    std::vector<std::complex<long double>> out(n), twiddle(n);
    // Indexing this table by (t*k) mod n keeps every angle below 2 pi, so large products lose no
    // precision. For n = 4096 the product reaches 4095*4095, well within size_t.
    for (std::size_t m = 0; m < n; ++m)
        twiddle[m] = std::polar(1.0L, 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(m) / n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> sum = 0.0L;
        for (std::size_t t = 0; t < n; ++t) sum += std::complex<long double>(re[t], im[t]) * twiddle[(t * k) % n];
        out[k] = sum;
    }
    return out;
}

TEST(Fourier, MatchesDirectTransformForEverySizeTo4096) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (unsigned n = 2; n <= 4096; n *= 2) {
        std::vector<double> re(n), im(n), outRe(n), outIm(n);
        for (unsigned i = 0; i < n; ++i) re[i] = u(rng), im[i] = u(rng);
        // Sizes from 2 to 4096 all fit the 16-bit size argument.
        ASSERT_TRUE(FFT(static_cast<std::uint16_t>(n), re.data(), im.data(), outRe.data(), outIm.data()));
        const auto ref = DirectDft(re, im);
        double worst = 0.0;
        for (unsigned k = 0; k < n; ++k)
            worst = std::max(worst, static_cast<double>(std::abs(ref[k] - std::complex<long double>(outRe[k], outIm[k]))));
        EXPECT_LT(worst, 1e-9) << "N=" << n;
    }
}

TEST(Fourier, ImpulseGivesFlatSpectrum) {
    const unsigned n = 1024;
    // The outputs start at -5, so a bin the transform fails to write cannot pass as the expected 1
    // or 0.
    std::vector<double> re(n, 0.0), im(n, 0.0), outRe(n, -5.0), outIm(n, -5.0);
    re[0] = 1.0;
    ASSERT_TRUE(FFT(n, re.data(), im.data(), outRe.data(), outIm.data()));
    for (unsigned k = 0; k < n; ++k) {
        EXPECT_DOUBLE_EQ(outRe[k], 1.0);
        EXPECT_DOUBLE_EQ(outIm[k], 0.0);
    }
}

// The positive exponent: a cosine at bin 3 of 16 shows at bins 3 and 13 with N/2, and a
// complex exponential e^(-2 pi i 3 n / N) lands at bin 3 alone.
TEST(Fourier, SignConventionIsPositiveExponent) {
    const unsigned n = 16;
    std::vector<double> re(n), im(n), outRe(n), outIm(n);
    for (unsigned t = 0; t < n; ++t) {
        // cos minus i sin is e^(-2 pi i 3t/16). The kernel e^(+2 pi i t k/16) cancels that phase
        // only at k = 3, where the 16 unit terms add up to magnitude 16.
        re[t] = std::cos(2.0 * std::numbers::pi * 3 * t / n);
        im[t] = -std::sin(2.0 * std::numbers::pi * 3 * t / n);
    }
    ASSERT_TRUE(FFT(n, re.data(), im.data(), outRe.data(), outIm.data()));
    for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(std::hypot(outRe[k], outIm[k]), k == 3 ? 16.0 : 0.0, 1e-12) << k;
}

// The largest accepted size must finish; 16-bit counters would loop forever there.
TEST(Fourier, LargestSizeCompletes) {
    const unsigned n = 32768;
    std::vector<double> re(n, 1.0), im(n, 0.0), outRe(n), outIm(n);
    // 32768 still fits uint16_t. A constant 1 puts all its energy in bin 0, whose sum is 32768.
    ASSERT_TRUE(FFT(32768, re.data(), im.data(), outRe.data(), outIm.data()));
    EXPECT_NEAR(outRe[0], 32768.0, 1e-6);
    double rest = 0.0;
    for (unsigned k = 1; k < n; ++k) rest = std::max(rest, std::hypot(outRe[k], outIm[k]));
    EXPECT_LT(rest, 1e-6);
}

TEST(Fourier, RejectsSizesThatAreNoPowerOfTwoWithoutTouchingOutput) {
    std::vector<double> in(1000, 1.0), outRe(1000, 7.0), outIm(1000, 7.0);
    for (unsigned n : {0u, 1u, 3u, 1000u, 1023u, 40000u}) {
        // min keeps the requested count within the 1000-element buffers, so 40000 is tried as
        // 1000. One buffer serves as both the real and the imaginary input.
        EXPECT_FALSE(Fourier(1.0, static_cast<std::uint16_t>(std::min(n, 1000u)), in.data(), in.data(), outRe.data(),
                             outIm.data()))
            << n;
        EXPECT_FALSE(IsFourierSize(n)) << n;
    }
    EXPECT_TRUE(std::all_of(outRe.begin(), outRe.end(), [](double v) { return v == 7.0; }));
    EXPECT_EQ(FourierSizeError(1000), "Error in procedure Fourier:  NumSamples=1000 is not a positive integer power of 2.");
}

// The planned real transform gives the radix-2 transform's bins for real input: the same
// real parts, the imaginary parts negated (the opposite sign of the exponent).
TEST(Fourier, RealTransformMatchesTheRadix2TransformOfRealInput) {
    for (int n : {8, 512, 1024}) {
        TRealFourier t(n);
        std::vector<double> re(n), im(n, 0.0), outRe(n), outIm(n);
        std::uint32_t seed = 7;
        for (int i = 0; i < n; ++i) {
            // This is a linear congruential step. The top 16 bits minus 32768 give integers in
            // [-32768, 32767], which is why the tolerance scales with n times 32768.
            seed = seed * 1664525u + 1013904223u;
            re[i] = t.Input()[i] = static_cast<double>(static_cast<std::int32_t>(seed >> 16) - 32768);
        }
        t.Execute();
        ASSERT_TRUE(FFT(static_cast<std::uint16_t>(n), re.data(), im.data(), outRe.data(), outIm.data()));
        // Real input gives a conjugate-symmetric spectrum, so bins above n/2 hold nothing new.
        for (int k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(t.Real(k), outRe[k], 1e-9 * n * 32768) << n << " bin " << k;
            EXPECT_NEAR(t.Imag(k), -outIm[k], 1e-9 * n * 32768) << n << " bin " << k;
        }
    }
}

}  // namespace
