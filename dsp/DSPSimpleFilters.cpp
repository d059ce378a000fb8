/*
 * Designs the coefficients of the small filters. Each Design turns Frequency, Resonance and
 * Bandwidth into a few fields of its coefficient struct, which the header's Step functions then
 * read per sample. TCustomSimpleFilter keeps MaxCut and TwoPiPeriodSimple, which UpdateDSPXState
 * refreshes from the shared state, so that update must come before a Design that uses them. The
 * phaser alone overrides ProcessArray to clip its output.
 */
#include "dsp/DSPSimpleFilters.h"

#include <algorithm>
#include <cmath>

TCustomCFilter::TCustomCFilter() {
    ResMin = 1.0;
    ResMax = 255.0;
    CutoffMin = 0.001;
    CutoffMax = 22050.0;
}

void TCFilterXBP::Design() {
    FRes = MappedRes();
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    // R is FRes/256 and is also the pole radius. With ResMax 255 it stays below 1; FRes 128 gives
    // 0.5.
    const double R = FRes * 0.00390625;
    const double c = std::cos(FTwoPiPeriod * FCutoff);
    // B1 = 2cR and B2 = −R² put the poles at R·e^(±iω).
    Coefs.G = std::sqrt(1.0 + R * (2.0 + R - 4.0 * c * c)) * (1.0 - R);
    Coefs.B1 = 2.0 * c * R;
    Coefs.B2 = -R * R;
}

void TCFilterXPhaser::Design() {
    // g runs from 0.4 at Resonance 0 to 1.9 at Resonance 1.
    const double g = 1.5 * Resonance + 0.4;
    Coefs.Limit = 4.0 * Bandwidth + 0.25;
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    const double w = SingleTwoPi * FCutoff / FState->SampleRate;
    const double c = std::cos(w), s = std::sin(w);
    const double g2 = g * g;
    Coefs.A0 = g2;
    // The A terms reduce to A0 = g², A1 = −2cg and A2 = c² + s² = 1, and B2 reduces to −g².
    Coefs.A1 = -2.0 * (c / g) * g2;
    Coefs.A2 = ((c / g) * (c / g) + (s / g) * (s / g)) * g2;
    Coefs.B1 = 2.0 * g * c;
    Coefs.B2 = -(g * s) * (g * s) - (g * c) * (g * c);
}

double TCFilterXPhaser::Step(const TCoefficients& k, THistory& h, double x, bool limited) {
    double y = x * k.A0 + h.X1 * k.A1 + h.X2 * k.A2 + h.Y1 * k.B1 + h.Y2 * k.B2;
    if (limited) y = Limited(y, -k.Limit, k.Limit);
    h.X2 = h.X1;
    h.X1 = x;
    h.Y2 = h.Y1;
    h.Y1 = y;
    return y;
}

void TCFilterXPhaser::ProcessArray(double* a) {
    // Only this path passes limited = true; the three-argument Step never clips.
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x, true); });
}

TPinkNoiseFilter::TPinkNoiseFilter() {
    CutoffMin = 0.01;
    CutoffMax = 4.0;
}

void TPinkNoiseFilter::Design() {
    FCutoff = 4.0 * SingleInv22050 * Frequency;
    Coefs.Cutoff = FCutoff;
}

void TCustomSimpleFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    // One eighth of the rate: 5512.5 Hz at 44100 Hz.
    MaxCut = FState->SampleRate * 0.125;
    TwoPiPeriodSimple = static_cast<double>(FState->SamplePeriod * 6.28319L);
}

double TCustomSimpleFilter::OnePoleCoefficient(double cutoff) const {
    // Example at 44100 Hz: a cutoff at MaxCut gives about 0.785, and any cutoff below 10 Hz is
    // treated as 10 Hz.
    ClampValue(cutoff, 10.0, MaxCut);
    return TwoPiPeriodSimple * cutoff;
}

void TCustomSimpleFilter::Design() {
    // Frequency is capped at 16384 and mapped linearly onto 0 .. MaxCut, so 8192 asks for
    // MaxCut/2.
    FCoefA = OnePoleCoefficient(std::min(Frequency, 16384.0) * (1.0 / 16384.0) * MaxCut);
    Coefs.A = FCoefA;
}

void TSimpleFilter2::Design() {
    TCustomSimpleFilter::Design();
    // B falls from 2 at Resonance 0 to 0 at Resonance 1 and acts as the feedback damping in
    // TSimpleLP2Pole::Step.
    FCoefB = (1.0 - Resonance) * 2.0;
    // Here Frequency is the cutoff in hertz itself.
    FCoefA = OnePoleCoefficient(Frequency);
    Coefs.A = FCoefA;
    Coefs.B = FCoefB;
}

void TSimple1F2Pole::Design() {
    // M is the share of dry input mixed after the first pole (0.4 at full Resonance), and N is the
    // rest.
    Coefs.M = static_cast<double>(Resonance * 0.4L);
    Coefs.N = 1.0 - Coefs.M;
    const double w = std::min(Frequency, 16384.0) * (1.0 / 16384.0);
    // K1 is a one-pole weight for a cutoff from 1 to 6 Hz and skips the clamp in
    // OnePoleCoefficient. K2's cutoff runs from 10 to 210 Hz.
    Coefs.K1 = (1.0 + 5.0 * w) * TwoPiPeriodSimple;
    Coefs.K2 = OnePoleCoefficient((1.0 + 20.0 * w) * 10.0);
    Coefs.Gain = 30.0;
}

// Fc is Frequency capped at 16384 and scaled to 0 .. 1.
void TCustomPoleFilter::Design() { Fc = std::min(Frequency, 16384.0) * (1.0 / 16384.0); }

void TPoleDCBlockFilter::Design() {
    TCustomPoleFilter::Design();
    // Step subtracts B1·y1, so this is y = x − x1 + (0.8 + 0.2·Fc)·y1, with a pole from 0.8 to
    // 1.0; Fc 0.5 puts it at 0.9.
    Coefs = {1.0, -1.0, -(0.8 + 0.2 * Fc)};
}

void TPoleAllpassFilter::Design() {
    TCustomPoleFilter::Design();
    const double k = 2.0 * Fc - 1.0;
    // k runs from −1 to 1, giving the first-order all-pass y = k·x + x1 − k·y1.
    Coefs = {k, 1.0, k};
}
