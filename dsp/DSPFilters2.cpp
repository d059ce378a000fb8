/*
 * Computes the biquad coefficients A1, A2, B0, B1, B2 that Step runs, with the leading denominator
 * term scaled to 1. They are either written directly or produced by SetAnalog, which maps a
 * second-order analogue prototype onto z with s = (1 - z^-1)/(1 + z^-1). UpdateDSPXState must run
 * before any design, because MaxFreq and FormantScale derive from the sample rate and stay 0 until
 * then. While MaxFreq is 0, PrewarpTan and PrewarpCot cap every positive frequency to 0. Each
 * catalogue subclass's Design maps Frequency and MappedRes() to coefficients and keeps the values
 * it used in FCutoff and FRes.
 */
#include "dsp/DSPFilters2.h"

#include <algorithm>
#include <cmath>

TBiquadFilter1Base::TBiquadFilter1Base() {
    CutoffMin = 0.01;
    CutoffMax = 256.0;
    ResMin = 0.01;
    ResMax = 265.0;
}

void TBiquadFilter1Base::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    FormantScale = FState->SampleRate * 0.2f;
    MaxFreq = FState->SampleRate * 0.4f;
}

double TBiquadFilter1Base::MagnitudeAt(double frequency) const {
    return BiquadMagnitude({Coefs.B0, Coefs.B1, Coefs.B2, Coefs.A1, Coefs.A2}, frequency, FState->SampleRate);
}

double TBiquadFilter1Base::PrewarpTan(double f) { return std::tan(std::min(f, MaxFreq) * FPiPeriod); }

double TBiquadFilter1Base::PrewarpCot(double f) { return std::tan(SingleHalfPi - std::min(f, MaxFreq) * FPiPeriod); }

// Both polynomials are multiplied by (1 + z^-1)², which gives the sums below. d, the resulting
// leading denominator term, divides every coefficient and must not be 0. For example,
// DesignLowPass1 with x = 1 gives B = 0.5, 1, 0.5, A1 = 1 and A2 = 0, which cancels to 0.5(1 +
// z^-1).
void TBiquadFilter1Base::SetAnalog(double n0, double n1, double n2, double d0, double d1, double d2) {
    const double d = d0 + d1 + d2;
    Coefs.B0 = (n0 + n1 + n2) / d;
    Coefs.B1 = 2.0 * (n0 - n2) / d;
    Coefs.B2 = (n0 - n1 + n2) / d;
    Coefs.A1 = 2.0 * (d0 - d2) / d;
    Coefs.A2 = (d0 - d1 + d2) / d;
    PublishCoefficients();
}

void TBiquadFilter1Base::DesignHighShelf(double f, double q, double g, double rate) {
    const double gs = std::sqrt(2.0 * g);
    const double K = std::tan((SinglePi - SingleTwoPi * f / rate) * 0.5);
    const double K2 = K * K;
    const double V = K2 * g;
    const double n = 1.0 / (K / q + 1.0 + K2);
    Coefs.B0 = (K * gs + 1.0 + V) * n;
    Coefs.B1 = (V - 1.0) * -2.0 * n;
    Coefs.B2 = (1.0 - K * gs + V) * n;
    Coefs.A1 = (K2 - 1.0) * -2.0 * n;
    Coefs.A2 = (1.0 - K / q + K2) * n;
    PublishCoefficients();
}

// n scales the leading denominator term to 1. At z = 1 the numerator sums to 4·K²·g·n and the
// denominator to 4·K²·n, so the 0 Hz gain is exactly g; at z = -1 both sum to 4n, giving 1.
void TBiquadFilter1Base::DesignLowShelf(double f, double q, double g, double rate) {
    const double gs = std::sqrt(2.0 * g);
    const double K = std::tan(0.5f * SingleTwoPi * f / rate);
    const double K2 = K * K;
    const double V = K2 * g;
    const double n = 1.0 / (K / q + 1.0 + K2);
    Coefs.B0 = (K * gs + 1.0 + V) * n;
    Coefs.B1 = (V - 1.0) * 2.0 * n;
    Coefs.B2 = (1.0 - K * gs + V) * n;
    Coefs.A1 = (K2 - 1.0) * 2.0 * n;
    Coefs.A2 = (1.0 - K / q + K2) * n;
    PublishCoefficients();
}

// Numerator and denominator differ only in their middle terms, K·g/q against K/q, so the gain at 0
// Hz and at the Nyquist frequency is exactly level.
void TBiquadFilter1Base::DesignPeak(double f, double q, double g, double rate, double level) {
    const double w = SingleTwoPi * f / rate;
    const double K = std::tan(w / 2.0);
    const double K2 = K * K;
    const double n = 1.0 / (1.0 + K / q + K2);
    Coefs.B0 = (1.0 + K * g / q + K2) * n * level;
    Coefs.B1 = (K2 - 1.0) * 2.0 * n * level;
    Coefs.B2 = (1.0 - K * g / q + K2) * n * level;
    Coefs.A1 = (K2 - 1.0) * 2.0 * n;
    Coefs.A2 = (1.0 - K / q + K2) * n;
    PublishCoefficients();
}

void TBiquadFilter1Base::DesignLowPass1(double f) {
    const double x = PrewarpTan(f);
    SetAnalog(x, 0, 0, x, 1, 0);
}

void TBiquadFilter1Base::DesignHighPass1(double f) {
    const double x = PrewarpTan(f);
    SetAnalog(0, 1, 0, x, 1, 0);
}

void TBiquadFilter1Base::DesignFirstOrderS(double f) {
    const double x = PrewarpTan(f);
    SetAnalog(0, 1, 1, 0, 2 * x, 2);
}

void TBiquadFilter1Base::DesignAllpass1(double f) {
    const double x = PrewarpTan(f);
    SetAnalog(1, -x, 0, 1, x, 0);
}

void TBiquadFilter1Base::DesignAllpass2(double f, double w) {
    const double x = PrewarpTan(f);
    SetAnalog(x * x + w * w, -2 * x, 1, x * x + w * w, 2 * x, 1);
}

void TBiquadFilter1Base::DesignBandPass(double f, double b, double rate) {
    const double t = SingleTwoPi * b / rate;
    const double c = PrewarpCot(f);
    SetAnalog(0, c * t, 0, 1, c * t, c * c);
}

// Numerator 1 + s² gives B0 = B2 and B1 = 0, so the zeros sit at z = ±j, a quarter of the sample
// rate, whatever f is; x enters only the denominator and sets the width.
void TBiquadFilter1Base::DesignNotch(double f) {
    const double x = PrewarpTan(f);
    SetAnalog(1, 0, 1, 1, x, 1);
}

// In field order this sets A1 = -1 and B0 = 1, so y = x + y1.
void TBiquadFilter1Base::DesignIntegrator() {
    Coefs = {-1.0, 0.0, 1.0, 0.0, 0.0};
    PublishCoefficients();
}

// t = √(r² - 1)/r is real only for |r| ≥ 1. For example, r = 2 gives t ≈ 0.866 and d ≈ 0.232; as r
// grows, d tends to 0 and the peak sharpens.
void TBiquadFilter1Base::DesignResonantLowPass(double f, double r) {
    const double c = PrewarpCot(f);
    const double t = std::sqrt(r * r - 1.0) / r;
    const double d = 2.0 * t * (1.0 - t);
    SetAnalog(1, 0, 0, 1, c * d, t * c * c);
}

void TBiquadFilter1Base::DesignResonantHighPass(double p, double r) {
    const double c = PrewarpCot(FState->SampleRate / p);
    const double t = std::sqrt(r * r - 1.0) / r;
    const double d = 2.0 * t * (1.0 - t);
    SetAnalog(0, 0, 1, t * c * c, c * d, 1);
}

double TBiquadFilter1Base::NormalisedFrequency() const { return std::min(Frequency, 16384.0) * SingleInv22050; }

// The 33 Hz floor is applied last, so it wins when nyquist is below 33. With nyquist 22050,
// Frequency 20 maps to 20 and is raised to 33.
static double PeakFrequency(double f0, double nyquist) {
    double f = f0 * nyquist;
    if (f > nyquist) f = nyquist;
    if (f < 33.0) f = 33.0;
    return f;
}

// 0.008333… is 1/120 and 0.0333… is 1/30. FRes = 0 gives q = 1, g = 6 and level ≈ 0.133; FRes =
// 240 gives q = 21, g = 14 and level = 0.4.
void TBiquadFilter14PoleEQ1::Design() {
    FRes = MappedRes();
    FCutoff = PeakFrequency(NormalisedFrequency(), FState->Nyquist);
    DesignPeak(FCutoff, 1.0 + FRes * (1.0f / 12.0f), 6.0 + FRes * 0.03333333333333, FState->SampleRate,
               0.4f / (1.0 + (240.0 - FRes) * 0.008333333333333));
}

void TBiquadFilter14PoleEQ2::Design() {
    FRes = MappedRes();
    FCutoff = PeakFrequency(NormalisedFrequency(), FState->Nyquist);
    DesignPeak(FCutoff, 8.0, 9.0, FState->SampleRate, 0.5);
}

// Writes out the resonant low-pass of DesignResonantLowPass field by field, without the MaxFreq
// cap. 0.004166… is 1/240, and the 1.01 keeps t² - 1 at 0.01 or more for FRes ≥ 0, so FRes = 0
// gives t ≈ 0.0995 and d ≈ 0.179.
void TBiquadFilter14PoleLP::Design() {
    FRes = MappedRes();
    FCutoff = std::max(NormalisedFrequency() * FState->Nyquist, 33.0);
    double t = std::sqrt(14.0 * FRes * 0.004166666666667 + 1.01);
    t = std::sqrt(t * t - 1.0) / t;
    const double d = 2.0 * t * (1.0 - t);
    const double K = 1.0 / std::tan(FCutoff * FPiPeriod);
    const double KD = K * d;
    const double L = t * K * K;
    const double u = 1.0 / (1.0 + KD + L);
    Coefs = {(2.0 - 2.0 * L) * u, (1.0 - KD + L) * u, u, 2.0 * u, u};
}

TBiquadFilter1Vocal1::TBiquadFilter1Vocal1() {
    CutoffMin = 0.01f;
    CutoffMax = 6000.0;
    ResMin = 0.01f;
    ResMax = 6000.0;
}

TBiquadFilter1Vocal2::TBiquadFilter1Vocal2() {
    CutoffMin = 0.01f;
    CutoffMax = 8192.0;
    ResMin = 0.01f;
    ResMax = 5000.0;
}

// The formant line: 270 Hz at 0, `mid` at 120, then on upwards by (top - mid) per 120.
static double FormantFrequency(double c, double mid, double top) {
    return c < 120.0 ? 270.0 + (mid - 270.0) * c * 0.008333333333333 : mid + (top - mid) * (c - 120.0) * 0.008333333333333;
}

// At 44100 Hz FormantScale is 8820, so Frequency 300 gives c = 120 and a 400 Hz centre; q = 2 +
// FRes/48 and g = 6 + FRes/24.
void TBiquadFilter1Vocal1::Design() {
    FRes = MappedRes();
    FCutoff = NormalisedFrequency() * FormantScale;
    DesignPeak(FormantFrequency(FCutoff, 400.0, 800.0), 2.0 + FRes * 0.02083333333333, 6.0 + FRes * 0.04166666666667,
               FState->SampleRate, 0.3f);
}

void TBiquadFilter1Vocal2::Design() {
    FRes = MappedRes();
    FCutoff = NormalisedFrequency() * FormantScale;
    DesignPeak(FormantFrequency(FCutoff, 400.0, 650.0), 2.0 + FRes * 0.01785714285714, 6.0 + FRes * 0.0625,
               FState->SampleRate, 0.3f);
}
