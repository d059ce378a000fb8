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
