/*
 * Implements four-pole ladder low-passes and two simpler resonant filters. Each Design maps
 * Frequency, usually through SingleInv22050, and the mapped resonance into a small coefficient
 * struct. The static Step runs one sample through a history struct, most of them feeding back an
 * earlier output of the last stage. TMoogFilter and T303Filter take rate-dependent scales from
 * UpdateDSPXState, which must run before their Design. On x86, TMoogFilter's block processing also
 * watches the SSE status register for denormals.
 */
#include "dsp/DSPLadderFilters.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

T24DBResonantFilterLP::T24DBResonantFilterLP() {
    ResMin = 0.001;
    ResMax = 3.999;
    CutoffMin = 0.1;
    CutoffMax = 1.0;
    Recalculate();
}

// Frequency 22050 puts f0 at L, the top of the input range, so FCutoff is 1. Then A = 1.16, G =
// 0.35013·A⁴ ≈ 0.634 and Feedback ≈ 0.798·FRes.
void T24DBResonantFilterLP::Design() {
    const long double L = FState->SampleRate * 0.24L;
    const long double f0 = SingleInv22050 * Frequency * L;
    FCutoff = MapRange(static_cast<double>(f0), 0.001, static_cast<double>(L), 0.1, 1.0);
    FRes = MappedRes();
    FCoefA = static_cast<double>(1.16L * FCutoff);
    const long double a2 = static_cast<long double>(FCoefA) * FCoefA;
    Coefs.A = FCoefA;
    Coefs.G = static_cast<double>(0.35013L * a2 * a2);
    FCoefB = static_cast<double>((1.0L - 0.15L * a2) * FRes);
    Coefs.Feedback = FCoefB;
}

// Each of the four stages computes in + 0.3·previous in + (1 - A)·previous out. The feedback uses
// Out4 from the previous sample, read before the stages update it.
double T24DBResonantFilterLP::Step(const TCoefficients& k, THistory& h, double x) {
    constexpr double w = 0.3f;
    const double damp = 1.0 - k.A;
    x = (x - k.Feedback * h.Out4) * k.G;
    h.Out1 = x + w * h.In1 + damp * h.Out1;
    h.In1 = x;
    h.Out2 = h.Out1 + w * h.In2 + damp * h.Out2;
    h.In2 = h.Out1;
    h.Out3 = h.Out2 + w * h.In3 + damp * h.Out3;
    h.In3 = h.Out2;
    h.Out4 = h.Out3 + w * h.In4 + damp * h.Out4;
    h.In4 = h.Out3;
    return h.Out4;
}

T24DBResonantFilter3::T24DBResonantFilter3() {
    CutoffMin = 10.001;
    CutoffMax = 16384.0;
    ResMin = 0.001;
    ResMax = 1.0;
}

// For example, f = 0.5 gives K = 0.4, P = 0.7 and a feedback scale of 0.5^(0.3·1.386249) ≈ 0.75. f
// ≤ 0 gives a scale of 0 without calling pow.
void T24DBResonantFilter3::Design() {
    const double L = FState->SampleRate * 0.12;
    FCutoff = SingleInv22050 * Frequency * L;
    ClampValue(FCutoff, 0.001, L);
    FRes = MappedRes();
    const double f = FTwoPeriod * FCutoff;
    FCoefA = f;
    const long double lf = f;
    Coefs.K = static_cast<double>(3.6L * lf - 1.6L * lf * lf - 1.0L);
    Coefs.P = (Coefs.K + 1.0) * 0.5;
    const double s = f > 0 ? static_cast<double>(std::pow(lf, (1.0L - Coefs.P) * 1.386249L)) : 0.0;
    FCoefB = FRes * s;
    Coefs.Feedback = FCoefB;
}

double T24DBResonantFilter3::Step(const TCoefficients& k, THistory& h, double x) {
    x = x - k.Feedback * h.Y4;
    h.Y1 = k.P * x + k.P * h.X0 - k.K * h.Y1;
    h.Y2 = k.P * h.Y1 + k.P * h.OldY1 - k.K * h.Y2;
    h.Y3 = k.P * h.Y2 + k.P * h.OldY2 - k.K * h.Y3;
    h.Y4 = k.P * h.Y3 + k.P * h.OldY3 - k.K * h.Y4;
    // The old values are saved only after all four stages, so each stage pairs its new input with
    // the previous sample's input.
    h.X0 = x;
    h.OldY1 = h.Y1;
    h.OldY2 = h.Y2;
    h.OldY3 = h.Y3;
    return h.Y4;
}

TCustom24dBResonantFilter::TCustom24dBResonantFilter() {
    CutoffMin = 0.001;
    CutoffMax = 1.0;
    ResMin = 0.001;
    ResMax = 0.88;
    FTuning = 2;
    FMode = 0;
}

TCustom24dBResonantFilter::TCustom24dBResonantFilter(std::int16_t mode, float inScale, double outScale)
    : TCustom24dBResonantFilter() {
    FMode = mode;
    FInScale = inScale;
    FOutScale = outScale;
    FClip = 0.166667f;
}

// For example, f = 0.5 gives q = 0.5, p = 0.7, K = 0.4 and Feedback = 1.475·FRes.
void TCustom24dBResonantFilter::Design() {
    const double f = SingleInv22050 * Frequency;
    FCutoff = f;
    FRes = MappedRes();
    const long double q = 1.0L - f;
    const double p = static_cast<double>(f + 0.8L * f * q);
    FCoefA = 2.0 * p - 1.0;
    FCoefB = static_cast<double>(FRes * (1.0L + 0.5L * q * (1.0L - q + 5.6L * q * q)));
    Coefs = {p, FCoefA, FCoefB, FInScale, FOutScale, FClip, FMode};
}

// t1 and t2 keep each stage's previous value before it is overwritten. The last stage is
// soft-clipped as y - y³·Clip before the feedback reads it on the next sample.
double TCustom24dBResonantFilter::Step(const TCoefficients& k, THistory& h, double input) {
    const double x = input * k.InScale - k.Feedback * h.B4;
    double t1 = h.B1;
    h.B1 = (x + h.B0) * k.P - h.B1 * k.K;
    const double t2 = h.B2;
    h.B2 = (h.B1 + t1) * k.P - h.B2 * k.K;
    t1 = h.B3;
    h.B3 = (h.B2 + t2) * k.P - h.B3 * k.K;
    h.B4 = (h.B3 + t1) * k.P - h.B4 * k.K;
    h.B4 = h.B4 - h.B4 * h.B4 * h.B4 * k.Clip;
    h.B0 = x;
    // Any Mode other than 0, 1 or 2 outputs 0.
    switch (k.Mode) {
    case 0: return h.B4 * k.OutScale;
    case 1: return (x - h.B4) * k.OutScale;
    case 2: return 3.0 * (h.B3 - h.B4) * k.OutScale;
    default: return 0.0;
    }
}

TXResonantFilter1::TXResonantFilter1() {
    CutoffMin = 0.001;
    CutoffMax = 0.999;
    ResMin = 0.001;
    ResMax = 0.999;
}

void TXResonantFilter1::Design() {
    const double f0 = std::min(Frequency, 16384.0) * SingleInv22050 * FCutoffLimit;
    FCutoff = MapRange(f0, 0.001, FCutoffLimit, 0.001, 0.999);
    FRes = MappedRes();
    Coefs.F = FCutoff;
    Coefs.Feedback = FRes + FRes / (1.0 - FCutoff);
}

void TMoogFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    RateQuarter = FState->SampleRate * 0.25f;
    // PiPerRate is about π/rate, so the top cutoff RateQuarter maps to F ≈ π/4. At 44100 Hz,
    // Frequency 8192 gives fc = 5512.5 and F ≈ 0.393.
    PiPerRate = static_cast<double>(6.28319L / (2.0L * FState->SampleRate));
}

void TMoogFilter::Design() {
    Coefs.Res = static_cast<double>(Resonance * 4.2L);
    double fc = std::min(Frequency, 16384.0) * (1.0 / 16384.0) * RateQuarter;
    ClampValue(fc, 10.0, RateQuarter);
    FCutoff = fc;
    Coefs.F = PiPerRate * fc;
}

// b is F/1.3. A first pass runs the stages on the averaged input, with coefficients averaged with
// the previous sample's, to fill Y. A second pass starts from the input less u·Res, reads Y and
// shifts T into S.
double TMoogFilter::Step(const TCoefficients& k, THistory& h, double x) {
    const double a = k.F - 1.0;
    const double b = 0.7692307692307693 * k.F;
    const double a2 = (h.PrevA + a) / 2.0;
    const double b2 = (h.PrevB + b) / 2.0;
    h.PrevA = a;
    h.PrevB = b;
    double v = (h.PrevInput + x) / 2.0 - h.Feedback;
    double u = 0.0;
    for (int s = 0; s < 4; ++s) {
        const double t = v * b2;
        u = t + h.S[s];
        h.Y[s] = 0.3 * t - a2 * u;
        v = u;
    }
    double t = (x - u * k.Res) * b;
    for (int s = 0; s < 4; ++s) {
        u = t + h.Y[s];
        h.S[s] = h.T[s];
        h.T[s] = 0.3 * t - a * u;
        t = u * b;
    }
    h.Feedback = u * k.Res;
    h.PrevInput = x;
    return u;
}

void TMoogFilter::ProcessArray(double* a) {
#if defined(__x86_64__) || defined(__i386__)
    // 0x3F selects the six sticky exception flags of MXCSR and 0x02 the denormal one. Clearing
    // them first means the later read holds only this block's flags.
    constexpr unsigned flags = 0x3F, denormalFlag = 0x02;
    _mm_setcsr(_mm_getcsr() & ~flags);
    TSteppedFilter::ProcessArray(a);
    const unsigned status = _mm_getcsr();
    _mm_setcsr(status & ~flags);
    if (status & denormalFlag) Reset();
#else
    TSteppedFilter::ProcessArray(a);
#endif
}

void T303Filter::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    MaxCutoff = FState->SampleRate * 0.2;
}

void T303Filter::Design() {
    FCoefB = static_cast<double>(Resonance * 1.15L);
    double c = std::min(Frequency, 16384.0);
    c = (FreqScale * c + FreqOffset) * (1.0 / 16384.0) * MaxCutoff;
    ClampValue(c, 1.0, MaxCutoff);
    FCoefA = c;
    const long double fc = c / (FState->SampleRate * 0.5);
    // c ≤ 0.2·rate keeps fc at most 0.4. There k ≈ -0.0005, P ≈ 0.5 and Res = (4.5264 - 2.7079·(k
    // + 1))·FCoefB ≈ 1.82·FCoefB.
    const long double k = ((-2.7528L * fc + 3.0429L) * fc + 1.718L) * fc - 0.9984L;
    const long double res = ((k + 1.0L) * (-2.7079L) + 10.963L - 14.934L + 8.4974L) * FCoefB;
    Coefs.K = static_cast<double>(k);
    Coefs.Res = static_cast<double>(res);
    Coefs.P = static_cast<double>((k + 1.0L) * 0.5L);
    Coefs.Drive = Bandwidth;
}

// Computes tanh of z·0.999999327347282 from one exponential: 0 maps to 0, and large negative z
// maps to -1.
double T303Filter::Saturate(double z) {
    const double e = z == 0.0 ? 1.0 : std::exp(2.0 * z * 0.999999327347282);
    // A saturated exponential would give inf / inf.
    if (std::isinf(e)) return 1.0;
    const double d = e + 1.0;
    return d == 0.0 ? 0.0 : (e - 1.0) / d;
}

// PrevF holds F from the previous call, so the feedback saturates Y4 from two samples back, times
// Drive.
double T303Filter::Step(const TCoefficients& k, THistory& h, double x) {
    h.F = h.Y4 * k.Drive;
    const double fb = Saturate(h.PrevF);
    h.PrevF = h.F;
    x = x - fb * k.Res;
    h.Y1 = (x + h.X0) * k.P - h.Y1 * k.K;
    h.X0 = x;
    h.Y2 = (h.Y1 + h.OldY1) * k.P - h.Y2 * k.K;
    h.OldY1 = h.Y1;
    h.Y3 = (h.Y2 + h.OldY2) * k.P - h.Y3 * k.K;
    h.OldY2 = h.Y2;
    h.Y4 = (h.Y3 + h.OldY3) * k.P - h.Y4 * k.K;
    h.OldY3 = h.Y3;
    return Saturate(h.Y4);
}
