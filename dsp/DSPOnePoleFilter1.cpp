/*
 * Design turns Frequency into FCoefA = 1 - Frequency/22050. The LP variant sets A = FCoefA and B =
 * 1 - A, and y = A·x + B·y runs with y kept in FOutput.
 */
#include "dsp/DSPOnePoleFilter1.h"

void TDSPOnePoleFilter::Design() {
    const double f = SingleInv22050 * Frequency;
    FCutoff = FState->Nyquist * f;
    FCoefA = 1.0 - f;
}

void TDSPOnePoleFilter::Compute() {
    const TCoefficients& k = FShared.Acquire();
    FOutput = FInput * k.A + FOutput * k.B;
}

void TDSPOnePoleFilter::ProcessArray(double* a) {
    const TCoefficients k = FShared.Acquire();
    double y = FOutput;
    for (std::int32_t i = 0; i < FState->BlockLength; ++i) {
        y = a[i] * k.A + y * k.B;
        a[i] = y;
    }
    FOutput = y;
}

// Frequency 0 passes the input through, and 22050 holds the output.
void TDSPOnePoleFilterLP::Design() {
    TDSPOnePoleFilter::Design();
    Coefs.A = FCoefA;
    Coefs.B = 1.0 - FCoefA;
}
