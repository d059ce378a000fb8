/*
 * Implements the radix-2 transform declared in Fourier.h and a wrapper around an FFTW
 * real-to-complex plan. Fourier copies the input into bit-reversed order, then merges butterflies
 * of doubling size, advancing the twiddle factor by a recurrence instead of calling sin and cos at
 * each step. TRealFourier owns FFTW-allocated buffers and one plan, and Execute reruns that plan
 * on whatever Input() currently holds.
 */
#include "dsp/Fourier.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

bool IsFourierSize(unsigned numSamples) {
    // n & (n − 1) clears the lowest set bit, so it is zero only for powers of two: 8 & 7 = 0, but
    // 12 & 11 = 8.
    return numSamples >= 2 && numSamples <= 32768 && (numSamples & (numSamples - 1)) == 0;
}

std::string FourierSizeError(unsigned numSamples) {
    return "Error in procedure Fourier:  NumSamples=" + std::to_string(numSamples) +
           " is not a positive integer power of 2.";
}

bool Fourier(double angleNumerator, std::uint16_t numSamples, const double* realIn, const double* imagIn,
             double* realOut, double* imagOut) {
    if (!IsFourierSize(numSamples)) return false;
    // Wider counters than the sample count: a 16-bit block size would wrap to 0 after 32768.
    const std::uint32_t n = numSamples;
    // bits ends at log2 n, for example 3 for n = 8.
    unsigned bits = 0;
    while ((1u << bits) < n) ++bits;

    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t j = 0;
        // Reverses the low bits of i. For example, with 3 bits, i = 1 (001) gives j = 4 (100).
        for (unsigned b = 0, x = i; b < bits; ++b, x >>= 1) j = (j << 1) | (x & 1u);
        // The writes land at scattered indices, so the output arrays must not be the input arrays.
        realOut[j] = realIn[i];
        imagOut[j] = imagIn[i];
    }

    std::uint32_t blockEnd = 1;
    for (std::uint32_t blockSize = 2; blockSize <= n; blockSize <<= 1) {
        // delta is the twiddle angle step for this block size.
        const double delta = angleNumerator / blockSize;
        const double sh = std::sin(delta / 2.0);
        // alpha = 1 − cos δ and beta = sin δ, so each step in the loop below rotates (ar, ai) by
        // e^(iδ). Using 1 − cos δ keeps precision for small δ.
        const double alpha = 2.0 * sh * sh;
        const double beta = std::sin(delta);
        for (std::uint32_t i = 0; i < n; i += blockSize) {
            double ar = 1.0, ai = 0.0;
            for (std::uint32_t m = 0; m < blockEnd; ++m) {
                const std::uint32_t j = i + m, k = j + blockEnd;
                const double tr = ar * realOut[k] - ai * imagOut[k];
                const double ti = ar * imagOut[k] + ai * realOut[k];
                realOut[k] = realOut[j] - tr;
                imagOut[k] = imagOut[j] - ti;
                realOut[j] += tr;
                imagOut[j] += ti;
                const double d = alpha * ar + beta * ai;
                ai -= alpha * ai - beta * ar;
                ar -= d;
            }
        }
        // The next pass pairs elements blockSize apart.
        blockEnd = blockSize;
    }
    return true;
}

bool FFT(std::uint16_t numSamples, const double* realIn, const double* imagIn, double* realOut, double* imagOut) {
    return Fourier(static_cast<double>(2.0L * std::numbers::pi_v<long double>), numSamples, realIn, imagIn, realOut, imagOut);
}

TRealFourier::TRealFourier(int n) : FSize(n) {
    FIn = fftw_alloc_real(static_cast<std::size_t>(n));
    // An r2c transform of n reals yields n/2 + 1 complex bins.
    FOut = reinterpret_cast<double*>(fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
    // Measured: FFTW times its candidates once here (a few milliseconds at the view's sizes).
    FPlan = fftw_plan_dft_r2c_1d(n, FIn, reinterpret_cast<fftw_complex*>(FOut), FFTW_MEASURE);
    // The buffers are zeroed after planning because FFTW_MEASURE may overwrite them while timing
    // its candidates.
    std::fill_n(FIn, n, 0.0);
    // n + 2 doubles are the n/2 + 1 interleaved complex values for even n.
    std::fill_n(FOut, n + 2, 0.0);
}

TRealFourier::~TRealFourier() {
    fftw_destroy_plan(static_cast<fftw_plan>(FPlan));
    fftw_free(FIn);
    fftw_free(FOut);
}

void TRealFourier::Execute() { fftw_execute(static_cast<fftw_plan>(FPlan)); }
