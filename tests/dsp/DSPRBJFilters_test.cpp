/*
 * Compares the RBJ filters with a separate evaluation of the audio EQ cookbook formulas.
 * CookbookMagnitude builds a biquad from explicit parameters, and each case pairs a configured
 * filter with the parameters its control values should map to. MagnitudeAt must agree to 1e-6
 * relative, and the gain measured through ProcessArray to 1e-3. Further tests pin the high-pass
 * frequency hold, the low-shelf boost, the peaking EQ's boost-only range and Normalize's
 * zero-denominator guard.
 */
#include "dsp/DSPRBJFilters.h"

#include "DSPTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>

namespace {

// One kind per cookbook formula, each selecting its alpha and coefficient set in
// CookbookMagnitude.
enum class TCook { LP, HP, BPF0dB, Notch, APF, Peaking, LowShelf, HighShelf };

// Fields a kind does not use keep their defaults. S = 1 is the steepest shelf slope without
// overshoot, and scale multiplies the final magnitude.
struct TCookParams {
    TCook kind;
    double f0;
    double Q = 0.0;     // LP, HP
    double BW = 0.0;    // octaves: band-pass, notch, all-pass, peaking
    double dB = 0.0;    // peaking and shelves
    double S = 1.0;     // shelves
    double scale = 1.0; // extra numerator factor
};

// Takes w0 at TestRate, chooses alpha by kind, and builds unnormalised b and a. It returns scale *
// |B(z)/A(z)| at z = e^{jw}. Dividing the two polynomials makes a separate a0 normalisation
// unnecessary.
double CookbookMagnitude(const TCookParams& p, double f) {
    const double Fs = TestRate;
    const double w0 = 2 * std::numbers::pi * p.f0 / Fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    // Amplitude A = 10^(dB/40), so shelves and peaks reach dB at a magnitude of A².
    const double A = std::pow(10.0, p.dB / 40.0);
    double alpha = 0.0;
    // Q sets alpha for LP and HP, slope S for the shelves, and bandwidth in octaves for the rest,
    // with w0/sin(w0) warping octaves through the bilinear transform.
    if (p.kind == TCook::LP || p.kind == TCook::HP)
        alpha = sw / (2 * p.Q);
    else if (p.kind == TCook::LowShelf || p.kind == TCook::HighShelf)
        alpha = sw / 2 * std::sqrt((A + 1 / A) * (1 / p.S - 1) + 2);
    else
        alpha = sw * std::sinh(std::numbers::ln2 / 2 * p.BW * w0 / sw);
    // 2·sqrt(A)·alpha, used only by the two shelves.
    const double sA = 2 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (p.kind) {
    case TCook::LP: b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
    case TCook::HP: b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
    case TCook::BPF0dB: b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
    case TCook::Notch: b0 = 1, b1 = -2 * cw, b2 = 1, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
    case TCook::APF: b0 = 1 - alpha, b1 = -2 * cw, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
    case TCook::Peaking:
        b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
        break;
    case TCook::LowShelf:
        b0 = A * ((A + 1) - (A - 1) * cw + sA), b1 = 2 * A * ((A - 1) - (A + 1) * cw), b2 = A * ((A + 1) - (A - 1) * cw - sA);
        a0 = (A + 1) + (A - 1) * cw + sA, a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - sA;
        break;
    case TCook::HighShelf:
    default:
        b0 = A * ((A + 1) + (A - 1) * cw + sA), b1 = -2 * A * ((A - 1) + (A + 1) * cw), b2 = A * ((A + 1) + (A - 1) * cw - sA);
        a0 = (A + 1) - (A - 1) * cw + sA, a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - sA;
        break;
    }
    const double w = 2 * std::numbers::pi * f / Fs;
    // z1 = e^{-jw} and z2 = e^{-2jw}, the delays evaluated on the unit circle.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return p.scale * std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// The expected mapping of a 0..1 control onto 0.001..0.999. For example Mapped(0.3) = 0.2984, so
// the LP case expects Q = 32 × 0.2984 ≈ 9.55.
double Mapped(double v) { return 0.001 + 0.998 * v; }

struct TRBJCase {
    const char* name;
    std::function<std::unique_ptr<TCustomRBJFilter>()> make;
    TCookParams cook;
};

template <class T>
std::function<std::unique_ptr<TCustomRBJFilter>()> Maker(double f, double r, double b) {
    // Configured returns unique_ptr<T>, so the pointer is released and rewrapped as the base type
    // the case table stores.
    return [=] { return std::unique_ptr<TCustomRBJFilter>(Configured<T>(f, r, b).release()); };
}


}  // namespace

TEST(RBJFilters, MatchTheCookbook) {
    // Each case gives the cookbook centre its settings should produce, 0.49 times the frequency
    // (8000 → 3920, 2000 → 980, 1000 → 490). The high-pass gives 12.25 Hz whatever frequency it is
    // asked for, and LowLP2 uses 0.49 × (8000/16 + 340) = 411.6 Hz. BPFS carries Mapped(0.5) as an
    // extra factor, and shelves take 16 × Mapped(resonance) dB with bandwidth as S.
    const TRBJCase cases[] = {
        {"LP", Maker<TRBJFilterLP>(8000, 0.3, 0.5), {TCook::LP, 3920, 32 * Mapped(0.3)}},
        {"LP default Q", Maker<TRBJFilterLP>(2000, 0.001, 0.5), {TCook::LP, 980, 32 * Mapped(0.001)}},
        {"LowLP2", Maker<TLowLP2>(8000, 0.1, 0.5), {TCook::LP, 0.49 * (8000 / 16.0 + 340), 32 * Mapped(0.1)}},
        {"HP", Maker<TRBJFilterHP>(1000, 0.02, 0.5), {TCook::HP, 12.25, 32 * Mapped(0.02)}},
        {"BPFS", Maker<TRBJFilterBPFS>(2000, 0.5, 0.3), {TCook::BPF0dB, 980, 0, Mapped(0.3), 0, 1, Mapped(0.5)}},
        {"BPFP", Maker<TRBJFilterBPFP>(2000, 0.5, 0.3), {TCook::BPF0dB, 980, 0, Mapped(0.3)}},
        {"Notch", Maker<TRBJFilterNotch>(4000, 0.5, 0.05), {TCook::Notch, 1960, 0, 10 * Mapped(0.05)}},
        {"APF", Maker<TRBJFilterAPF>(4000, 0.5, 0.05), {TCook::APF, 1960, 0, 10 * Mapped(0.05)}},
        {"Peaking", Maker<TRBJFilterPeakIngEQ>(3000, 0.2, 0.2),
         {TCook::Peaking, 1470, 0, Mapped(0.2), 40 * 1.9675 * Mapped(0.2)}},
        {"LowShelf", Maker<TRBJFilterLowShelf>(1000, 0.3, 0.5), {TCook::LowShelf, 490, 0, 0, 16 * Mapped(0.3), 0.5}},
        {"HighShelf", Maker<TRBJFilterHighShelf>(4000, 0.6, 0.8),
         {TCook::HighShelf, 1960, 0, 0, 16 * Mapped(0.6), 0.8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Probes from a tenth to eight times the centre, each rounded to a measurement bin, and
        // skips anything at or above 20 kHz.
        for (double factor : {0.1, 0.5, 0.9, 1.0, 1.1, 2.0, 8.0}) {
            const double f = BinFrequency(c.cook.f0 * factor);
            if (f >= 20000) continue;
            const double expected = CookbookMagnitude(c.cook, f);
            // A fresh filter for every frequency, so MeasuredGain starts from cleared history.
            auto filter = c.make();
            // The tolerance is absolute up to unity and relative above it, so large boosts are not
            // held to a tighter fraction.
            EXPECT_NEAR(filter->MagnitudeAt(f), expected, 1e-6 * std::max(1.0, expected)) << f << " Hz";
            EXPECT_NEAR(MeasuredGain(*filter, f), expected, 1e-3 * std::max(1.0, expected)) << f << " Hz";
        }
    }
}

TEST(RBJFilters, FilterStageSettings) {
    // The high-pass holds Frequency at 25 through configuration and later calls alike, which gives
    // a 12.25 Hz corner (0.49 × 25).
    auto cut = Configured<TRBJFilterHP>(3000, 0.001, 0.5);
    EXPECT_EQ(cut->Frequency, 25.0);
    EXPECT_NEAR(cut->Cutoff(), 12.25, 1e-5);
    cut->SetFrequency(440);
    EXPECT_EQ(cut->Frequency, 25.0);

    // The low boost: +4.8064 dB below 490 Hz.
    auto boost = Configured<TRBJFilterLowShelf>(8000, 0.3, 0.5);
    boost->SetFrequency(1000);
    EXPECT_NEAR(boost->Cutoff(), 490.0, 1e-4);
    // ShelfA 1.3187 gives 40·log10(1.3187) ≈ 4.806 dB near DC, and the response is back at 0 dB by
    // 15 kHz.
    EXPECT_NEAR(boost->ShelfA, 1.3187, 1e-4);
    EXPECT_NEAR(20 * std::log10(boost->MagnitudeAt(5)), 4.8064, 1e-3);
    EXPECT_NEAR(20 * std::log10(boost->MagnitudeAt(15000)), 0.0, 0.01);
}

TEST(RBJFilters, EdgeCases) {
    // The peaking EQ only boosts.
    for (double r : {0.001, 0.3, 0.999}) {
        // At low, middle and top resonance, the gain at the centre stays at or above unity.
        auto p = Configured<TRBJFilterPeakIngEQ>(3000, r, 0.4);
        EXPECT_GE(p->MagnitudeAt(p->Cutoff()), 1.0);
    }
    // A shelf at the top of both controls stays finite: 15.98 dB.
    auto s = Configured<TRBJFilterLowShelf>(1000, 0.999, 0.999);
    // Both controls at 0.999 must still give finite coefficients and 16 × Mapped(0.999) dB near
    // DC.
    EXPECT_TRUE(std::isfinite(s->Coefs.B0) && std::isfinite(s->Coefs.A2));
    EXPECT_NEAR(20 * std::log10(s->MagnitudeAt(1)), 16 * Mapped(0.999), 1e-3);
    // A zero leading denominator gives silence instead of a division by zero.
    s->RawA0 = 0;
    // RawA0 is set directly and only Normalize is called, so the guard is checked apart from
    // Recalculate.
    s->Normalize();
    EXPECT_EQ(s->Coefs.B0, 0.0);
    EXPECT_EQ(s->Coefs.A1, 0.0);
}
