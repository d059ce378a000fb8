/*
 * Designs the cookbook biquad coefficients from the shared Frequency, Resonance and Bandwidth
 * parameters. Each Design override first runs its parent's Design. TCustomRBJFilter::Design maps
 * the parameters into FCutoff, FRes and FBand. The middle layer (TRBJFilter, TRBJFilterBTP or
 * TRBJFilterShelf) then derives Omega, SinW, CosW and Alpha or BetaSin, and the leaf hands six raw
 * coefficients to SetRaw. SetRaw stores them, and Normalize divides them by a0 into Coefs, which
 * Step and MagnitudeAt read.
 */
#include "dsp/DSPRBJFilters.h"

#include <cmath>

TCustomRBJFilter::TCustomRBJFilter() {
    CutoffMin = 0.001;
    // Design overwrites this with 0.245 times the sample rate before any cutoff is clamped, so
    // this value never limits a design.
    CutoffMax = 22500.0;
    ResMin = 0.001;
    ResMax = 0.999;
    BandMin = 0.001;
    BandMax = 0.999;
}

void TCustomRBJFilter::Normalize() {
    // A zero a0 leaves the value-initialised coefficients in place rather than dividing by zero.
    if (RawA0 == 0.0) {
        Coefs = TBiquadCoefficients{};
        return;
    }
    // After the division a0 is 1, so Coefs keeps no A0 and Step uses A1 and A2 directly as the
    // feedback weights.
    Coefs.B0 = RawB0 / RawA0;
    Coefs.B1 = RawB1 / RawA0;
    Coefs.B2 = RawB2 / RawA0;
    Coefs.A1 = RawA1 / RawA0;
    Coefs.A2 = RawA2 / RawA0;
}

double TCustomRBJFilter::MagnitudeAt(double frequency) const {
    return BiquadMagnitude(Coefs, frequency, FState->SampleRate);
}

void TCustomRBJFilter::Design() {
    // Example: at 44100 Hz the upper cutoff is 10804.5 Hz, just under a quarter of the rate.
    CutoffMax = FState->SampleRate * 0.245;
    FCutoff = (FreqScale * Frequency + FreqOffset) * SingleInv22050 * CutoffMax;
    ClampValue(FCutoff, CutoffMin, CutoffMax);
    FRes = MappedRes();
    FBand = MappedBand();
}

void TCustomRBJFilter::SetRaw(double b0, double b1, double b2, double a0, double a1, double a2) {
    RawB0 = b0;
    RawB1 = b1;
    RawB2 = b2;
    RawA0 = a0;
    RawA1 = a1;
    RawA2 = a2;
    Normalize();
}

void TRBJFilter::Design() {
    TCustomRBJFilter::Design();
    // Omega is in radians per sample; Alpha below follows from the Q noted in the comment.
    Omega = SingleTwoPi * FCutoff / FState->SampleRate;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    // Q = 32 FRes
    Alpha = SinW / (64.0 * FRes);
}

void TRBJFilterLP::Design() {
    TRBJFilter::Design();
    const double c = CosW;
    // At DC the numerator sums to 2(1 − c) and the denominator to 2 − 2c, so the gain there is
    // exactly 1 for any cutoff.
    SetRaw((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + Alpha, -2.0 * c, 1.0 - Alpha);
}

TLowLP2::TLowLP2() {
    FreqScale = 0.0625;
    FreqOffset = 340.0;
}

void TRBJFilterHP::Design() {
    TRBJFilter::Design();
    const double c = CosW;
    // At Nyquist (z = −1) b0 − b1 + b2 and a0 − a1 + a2 both equal 2(1 + c), so the gain there is
    // 1.
    SetRaw((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + Alpha, -2.0 * c, 1.0 - Alpha);
    // The low cut always sits at 25 x 0.49 Hz.
    SetFrequency(25.0);
}

void TRBJFilterBTP::Design() {
    TCustomRBJFilter::Design();
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    // BandScale multiplies the bandwidth before the sinh; the notch and all-pass constructors set
    // it to 10.
    Alpha = SinW * SinhValue(0.5 * SingleLn2 * FBand * BandScale * Omega / SinW);
}

void TRBJFilterBPFS::Design() {
    TRBJFilterBTP::Design();
    // At Omega this section's gain is FRes, while TRBJFilterBPFP's peak gain is 1.
    SetRaw(FRes * Alpha, 0.0, -FRes * Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterBPFP::Design() {
    TRBJFilterBTP::Design();
    SetRaw(Alpha, 0.0, -Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterNotch::Design() {
    TRBJFilterBTP::Design();
    // The numerator's zeros lie on the unit circle at ±Omega, so the gain at the cutoff is exactly
    // 0.
    SetRaw(1.0, -2.0 * CosW, 1.0, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterAPF::Design() {
    TRBJFilterBTP::Design();
    // The numerator is the denominator reversed, so the magnitude is 1 at every frequency and only
    // the phase changes.
    SetRaw(1.0 - Alpha, -2.0 * CosW, 1.0 + Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterPeakIngEQ::Design() {
    TCustomRBJFilter::Design();
    FRes = 1.9675 * FRes;
    ShelfA = std::exp(2.302585092994 * FRes);
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    // A SinW of 0 gives Alpha 0, which makes numerator and denominator equal, so the section
    // passes the signal unchanged instead of dividing by zero. Otherwise the gain at Omega is
    // ShelfA squared.
    Alpha = SinW == 0.0 ? 0.0 : SinW * SinhValue(0.5 * SingleLn2 * FBand * Omega / SinW);
    const double a = ShelfA;
    SetRaw(1.0 + Alpha * a, -2.0 * CosW, 1.0 - Alpha * a, 1.0 + Alpha / a, -2.0 * CosW, 1.0 - Alpha / a);
}

void TRBJFilterShelf::Design() {
    TCustomRBJFilter::Design();
    FRes = 16.0 * FRes;
    // Floors the shelf gain at 0.001; the literal is a float, so the floor is the nearest float to
    // 0.001.
    if (FRes < 0.001f) FRes = 0.001f;
    // The slope comes from Bandwidth as set, not from MappedBand.
    FBand = Bandwidth;
    constexpr float k = 0.05756462732485114210f;  // ln 10 / 40
    // This makes ShelfA 10^(FRes/40). For example, FRes 8 gives about 1.585.
    ShelfA = std::exp(k * FRes);
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    const double a = ShelfA;
    // Example: with ShelfA 1 and slope 1, Beta is √2.
    Beta = std::sqrt((1.0 + a * a) / FBand - (a - 1.0) * (a - 1.0));
    BetaSin = SinW * Beta;
}

void TRBJFilterLowShelf::Design() {
    TRBJFilterShelf::Design();
    const double a = ShelfA, c = CosW, bs = BetaSin;
    // The gain is ShelfA squared at DC (FRes decibels) and 1 at Nyquist.
    SetRaw(a * ((a + 1) - (a - 1) * c + bs), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - bs),
           (a + 1) + (a - 1) * c + bs, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - bs);
}

void TRBJFilterHighShelf::Design() {
    TRBJFilterShelf::Design();
    const double a = ShelfA, c = CosW, bs = BetaSin;
    // The mirror of the low shelf: ShelfA squared at Nyquist and 1 at DC.
    SetRaw(a * ((a + 1) + (a - 1) * c + bs), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - bs),
           (a + 1) - (a - 1) * c + bs, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - bs);
}
