// Radix-2 complex Fourier transform (iterative, decimation in time), unscaled.
#pragma once

#include <cstdint>
#include <string>

// X[k] = sum over n of x[n] * e^(+i * angleNumerator * n * k / numSamples).
// numSamples must be a power of two from 2 to 32768; for any other size nothing is
// written and the result is false (FourierSizeError gives the text to report).
bool Fourier(double angleNumerator, std::uint16_t numSamples, const double* realIn, const double* imagIn,
             double* realOut, double* imagOut);

// Fourier with the angle numerator 2 pi: the transform the views use.
bool FFT(std::uint16_t numSamples, const double* realIn, const double* imagIn, double* realOut, double* imagOut);

bool IsFourierSize(unsigned numSamples);
std::string FourierSizeError(unsigned numSamples);

// The transform of n real samples by an FFTW plan made once, at construction: bins
// 0 ... n/2 of X[k] = sum over j of x[j] * e^(-2 pi i j k / n), unscaled. For real input
// the e^(+i...) transform of Fourier has the same real parts and the negated imaginary parts.
// Construct on one thread at a time (FFTW's planner is not thread-safe); Execute may run anywhere.
class TRealFourier {
public:
    explicit TRealFourier(int n);
    ~TRealFourier();
    TRealFourier(const TRealFourier&) = delete;
    TRealFourier& operator=(const TRealFourier&) = delete;

    int Size() const { return FSize; }
    // The input to fill before Execute: Size() samples.
    double* Input() { return FIn; }
    void Execute();
    double Real(int bin) const { return FOut[2 * bin]; }
    double Imag(int bin) const { return FOut[2 * bin + 1]; }

private:
    int FSize;
    double* FIn;
    double* FOut;  // n/2 + 1 complex values, real and imaginary interleaved
    void* FPlan;
};
