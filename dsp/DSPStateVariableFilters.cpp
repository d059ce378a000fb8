/*
 * Designs and runs the state-variable filter, an IIR notch and a two-pole resonator.
 * TCustomStateVariableFilter::Design maps Frequency through mode-dependent constants into FCutoff.
 * It derives the integrator gain F, the damping and the input Scale, then packs them with Passes
 * and FMode into Coefs. Step runs the integrator loop Passes times, feeding each pass's chosen
 * output into the next. The notch and the resonator each compute a few coefficients in Design and
 * apply a direct-form difference equation in Step.
 */
#include "dsp/DSPStateVariableFilters.h"

#include <cmath>

// The default is mode 0 (low pass) with a cutoff range of 0.001 .. 0.999 and a damping range of
// 0.03 .. 0.999.
TCustomStateVariableFilter::TCustomStateVariableFilter() : TCustomStateVariableFilter(0.001, 0.999, 0.03, 0.999, 0) {}

TCustomStateVariableFilter::TCustomStateVariableFilter(double cutoffMin, double cutoffMax, double resMin,
                                                       double resMax, std::int16_t mode) {
    CutoffMin = cutoffMin;
    CutoffMax = cutoffMax;
    ResMin = resMin;
    ResMax = resMax;
    FMode = mode;
    FTuning = 4;
    FVariant = 0;
}

void TCustomStateVariableFilter::Design() {
    const long double rate = FState->SampleRate;
    if (FMode == 4) {
        FCutoff = MapRange(Frequency, 0, static_cast<double>(rate * 0.48L), CutoffMin, CutoffMax);
        FCutoff = static_cast<double>(FCutoff / (3.0L * rate) * (rate * 0.000004L));
    } else {
        long double c;
        switch (FMode) {
        case 1: c = 0.000004L; break;
        case 2: c = 0.000006L; break;
        case 3: c = 0.0000036L; break;
        default: c = 0.000022L; break;
        }
        // The rate cancels: FCutoff is Frequency·c/2.8. In mode 0, Frequency 10000 gives about
        // 0.0786.
        FCutoff = static_cast<double>(Frequency / (rate * 2.8L) * (rate * c));
    }
    // The damping falls as Resonance rises.
    FRes = ResMin + ResMax - MappedRes();
    FBand = MappedBand();
    Passes = 2;
    FCoefA = std::exp((0.003875863833152 * FCutoff - 69.0) * 0.05776226504658) * FRateCenti;
    // The negated test also catches NaN, so F's divisor below is never zero or negative.
    if (!(FCoefA > 0.0)) FCoefA = 0.001;
    // Dividing by Passes halves the angle, because Step integrates twice per sample.
    F = 2.0 * std::sin(FRatePi / (Passes * FCoefA));
    QCoef = 2.0 * std::cos(SingleHalfPi * static_cast<double>(std::pow(static_cast<long double>(FRes), 0.1L)));
    // QCoef 0 gives Scale 0, which mutes the input.
    Scale = QCoef == 0.0 ? 0.0 : std::sqrt(0.5 * QCoef + 0.01f);
    Coefs = {F, FRes, Scale, Passes, FMode};
}

double TCustomStateVariableFilter::Step(const TCoefficients& k, THistory& h, double x) {
    double out = 0.0;
    double v = x * k.Scale;
    for (int pass = 0; pass < k.Passes; ++pass) {
        FlushTiny(v);
        FlushTiny(h.Low);
        // A cubic term softly limits Band. For example, Band 10 loses 1.
        h.Band = h.Band - 0.001 * h.Band * h.Band * h.Band;
        // Band and Low integrate High with gain F each pass; Notch is High + Low and Peak is Low −
        // High.
        h.High = (v - h.Low) - h.Band * k.Damping;
        h.Band = h.High * k.F + h.Band;
        h.Low = h.Band * k.F + h.Low;
        h.Notch = h.High + h.Low;
        h.Peak = h.Low - h.High;
        switch (k.Mode) {
        case 1: out = h.High; break;
        case 2: out = h.Band; break;
        case 3: out = h.Notch; break;
        case 4: out = h.Peak; break;
        default: out = h.Low; break;
        }
        // The next pass filters the selected output again, with the same history.
        v = out;
    }
    return out;
}

TIIRNotchFilter::TIIRNotchFilter() {
    CutoffMin = 10.001;
    CutoffMax = 16384.0;
    ResMin = 0.001;
    ResMax = 0.999;
    FMode = FTuning = FVariant = 0;
}

void TIIRNotchFilter::Design() {
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    FRes = MappedRes();
    CosW = std::cos(FTwoPiPeriod * FCutoff);
    // The numerator G·(1 − 2c·z⁻¹ + z⁻²) has zeros on the unit circle at the cutoff, and B and C
    // place the poles at the same angle.
    Coefs.G = FRes + (1.0 - FRes) * (1.0 - FRes) / ((std::fabs(CosW) + 1.0) * 2.0);
    Coefs.A = -2.0 * CosW * Coefs.G;
    Coefs.B = -2.0 * CosW * FRes;
    Coefs.C = FRes * FRes;
}

double TIIRNotchFilter::Step(const TCoefficients& k, THistory& h, double x) {
    h.Out = (h.X2 + x) * k.G + h.X1 * k.A - h.Y1 * k.B - h.Y2 * k.C;
    h.Y2 = h.Y1;
    h.Y1 = h.Out;
    h.X2 = h.X1;
    h.X1 = x;
    // Out keeps the unclamped value; only the returned sample is held to the 16-bit range.
    return Limited(h.Out, -32768.0, 32767.0);
}

TResonatorFilter2::TResonatorFilter2() {
    CutoffMin = 0.001;
    CutoffMax = 22050.0;
    BandMin = 1.0;
    BandMax = 22050.0;
}

void TResonatorFilter2::Design() {
    FBand = MappedBand();
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    // A wider FBand gives a smaller R, which makes the peak wider and lower.
    Coefs.R = std::exp(-SingleTwoPi * FBand * FState->SamplePeriod);
    Coefs.B1 = -4.0 * Coefs.R / (1.0 + Coefs.R) * std::cos(FTwoPiPeriod * FCutoff);
    // Step uses R as the y2 weight, so the pole radius is √R; B0 depends on B1 and R only.
    Coefs.B0 = std::sqrt(1.0 - Coefs.B1 * Coefs.B1 / (4.0 * Coefs.R)) * (1.0 - Coefs.R);
}
