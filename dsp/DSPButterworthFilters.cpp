/*
 * Designs second-order Butterworth sections. TCustomButterworthFilter builds a resonant low- or
 * high-pass. The Filter2 classes build low-, high-, band-pass and band-reject sections around
 * CornerFrequency. A1..A3 (first class) and A0..A2 (second) are feed-forward and B1, B2 feedback,
 * the order MagnitudeAt passes them.
 */
#include "dsp/DSPButterworthFilters.h"

#include <algorithm>
#include <cmath>

TCustomButterworthFilter::TCustomButterworthFilter() {
    CutoffMin = 40.0;
    CutoffMax = 22050.0;
    ResMin = 0.001f;
    ResMax = 1.3;
    FTuning = 1;
    FVariant = 0;
}

void TCustomButterworthFilter::ProcessSample(double& x) { x = Step(FShared.Acquire(), History, x); }

// The first value of ports 1 and 2 sets cutoff and resonance before the base port processing.
void TCustomButterworthFilter::ProcessPort() {
    SetFrequency(FPorts[1][0]);
    SetResonance(FPorts[2][0]);
    TDSPControl::ProcessPort();
}

double TCustomButterworthFilter::MagnitudeAt(double frequency) const {
    return BiquadMagnitude({Coefs.A1, Coefs.A2, Coefs.A3, Coefs.B1, Coefs.B2}, frequency, FState->SampleRate);
}

void TCustomButterworthFilter::Design() {
    FRes = MappedRes();
    double f = Frequency;
    if (FModulateCutoff) f = std::max(0.0, Bandwidth - 0.002) * 4096 + Frequency;
    const double nyquist = FState->Nyquist;
    // Frequencies are on a 0..22050 scale mapped to the actual Nyquist, e.g. 11025 at 48000 Hz
    // with FreqScale 1 and FreqOffset 0 becomes 12000 Hz.
    f = (FreqScale * f + FreqOffset) * SingleInv22050 * nyquist;
    // The low-pass uses the mirrored frequency: its tangent is the cotangent of the corner.
    if (FMode == 0) f = nyquist - f;
    // The clamp applies after mirroring; with the 512 block the top is nyquist minus 2560, e.g.
    // 19490 at 44100 Hz.
    ClampValue(f, 40.0, nyquist - 5.0 * FState->BlockLength);
    FCutoff = f;
    MaskFPUExceptions();
    const double r = 1.3 - FRes;
    if (FMode > 1) FMode = 0;
    const double c = std::tan(FPiPeriod * FCutoff);
    MaskFPUExceptions();
    const double c2 = c * c;
    const double rc = r * c;
    Coefs.A1 = 1.0 / (1.0 + rc + c2);
    Coefs.A3 = Coefs.A1;
    Coefs.B2 = (1.0 - rc + c2) * Coefs.A1;
    // The low-pass numerator (1, 2, 1) puts both zeros at Nyquist; the high-pass (1, -2, 1) puts
    // them at DC.
    if (FMode == 0) {
        Coefs.A2 = 2.0 * Coefs.A1;
        Coefs.B1 = 2.0 * (1.0 - c2) * Coefs.A1;
    } else {
        Coefs.A2 = -2.0 * Coefs.A1;
        Coefs.B1 = 2.0 * (c2 - 1.0) * Coefs.A1;
    }
}

TCustomButterworthFilter2::TCustomButterworthFilter2() {
    CutoffMin = 0.001;
    CutoffMax = 22050.0;
    BandMin = 0.001;
    BandMax = 22050.0;
    ResMin = 0.001;
    ResMax = 0.999;
}

double TCustomButterworthFilter2::MagnitudeAt(double frequency) const {
    return BiquadMagnitude({Coefs.A0, Coefs.A1, Coefs.A2, Coefs.B1, Coefs.B2}, frequency, FState->SampleRate);
}

// E.g. Frequency 22050 at 44100 Hz gives about 22050, capped to 22027.95.
double TCustomButterworthFilter2::CornerFrequency() const {
    // At the very top the prewarped angle would pass pi/2 (pi in single precision)
    // and flip the tangent's sign, giving a double pole on the unit circle.
    return std::min(SingleInv22050 * Frequency * FState->Nyquist, 0.999 * FState->Nyquist);
}

void TCustomButterworthFilter2::SetLowHighPass(double c, bool highPass) {
    const double s2 = SingleSqrt2;
    // Sqrt2 is the Butterworth damping; c is a cotangent for the low-pass and a tangent for the
    // high-pass.
    Coefs.A0 = 1.0 / (1.0 + s2 * c + c * c);
    Coefs.A1 = highPass ? -2.0 * Coefs.A0 : 2.0 * Coefs.A0;
    Coefs.A2 = Coefs.A0;
    Coefs.B1 = highPass ? 2.0 * (c * c - 1.0) * Coefs.A0 : 2.0 * (1.0 - c * c) * Coefs.A0;
    Coefs.B2 = (1.0 - s2 * c + c * c) * Coefs.A0;
}

void TButterworthFilterLP2::Design() {
    FCutoff = CornerFrequency();
    SetLowHighPass(1.0 / std::tan(FPiPeriod * FCutoff), false);
}

void TButterworthFilterHP2::Design() {
    FCutoff = CornerFrequency();
    SetLowHighPass(std::tan(FPiPeriod * FCutoff), true);
}

void TButterworthFilterBP2::Design() {
    FCutoff = CornerFrequency();
    // Bandwidth is a fraction of Nyquist: 0.1 at 44100 Hz gives 2205 Hz.
    FBand = FState->Nyquist * Bandwidth;
    C = 1.0 / std::tan(FPiPeriod * FBand);
    D = 2.0 * std::cos(FTwoPiPeriod * FCutoff);
    Coefs.A0 = 1.0 / (1.0 + C);
    Coefs.A1 = 0.0;
    // The numerator (1, 0, -1) places zeros at DC and Nyquist.
    Coefs.A2 = -Coefs.A0;
    Coefs.B1 = -C * D * Coefs.A0;
    Coefs.B2 = (C - 1.0) * Coefs.A0;
}

void TButterworthFilterBR2::Design() {
    FCutoff = CornerFrequency();
    FBand = FState->Nyquist * Bandwidth;
    const double c = std::tan(FPiPeriod * FBand);
    const double d = 2.0 * std::cos(FTwoPiPeriod * FCutoff);
    Coefs.A0 = 1.0 / (1.0 + c);
    // The numerator 1 - d z^-1 + z^-2 has its zeros on the unit circle at angle FTwoPiPeriod *
    // FCutoff, so the gain there is 0.
    Coefs.A1 = -d * Coefs.A0;
    Coefs.A2 = Coefs.A0;
    Coefs.B1 = Coefs.A1;
    Coefs.B2 = (1.0 - c) * Coefs.A0;
}
