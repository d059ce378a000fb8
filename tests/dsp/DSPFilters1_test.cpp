/*
 * Tests many filters against formulas written out here: RBJ biquads against an independent
 * cookbook implementation, Butterworth sections against bilinear-transformed prototypes, and the
 * ladder, Moog, 303, state-variable, notch, resonator and simple filters against expected edge
 * behaviour. The local Configured builds each filter in one fixed order before applying frequency,
 * resonance and bandwidth. Impulse and Energy turn a filter into an impulse response and sum its
 * tail for the stability and ringing checks. Most checks pair MagnitudeAt, the computed response,
 * with MeasuredGain, the response seen by processing.
 */
#include "dsp/DSPFilters1.h"

#include "DSPTestSignals.h"
#include "platform/SupportRoutines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>

namespace {

template <class T>
std::unique_ptr<T> Configured(double frequency, double resonance, double bandwidth) {
    auto f = std::make_unique<T>();
    // Builds the filter in a fixed order: own state attached, then Reset and Recalculate, then the
    // frequency, resonance and bandwidth setters in turn.
    f->UpdateDSPXState(f->State());
    f->Reset();
    f->Recalculate();
    f->SetFrequency(frequency);
    f->SetResonance(resonance);
    f->SetBandwidth(bandwidth);
    return f;
}

// Robert Bristow-Johnson's Audio EQ Cookbook, written out independently.
enum class TCook { LP, HP, BPF0dB, Notch, APF, Peaking, LowShelf, HighShelf };

// Settings for CookbookMagnitude; only the fields its kind reads matter, and scale multiplies the
// final magnitude.
struct TCookParams {
    TCook kind;
    double f0;
    double Q = 0.0;     // LP, HP
    double BW = 0.0;    // octaves: band-pass, notch, all-pass, peaking
    double dB = 0.0;    // peaking and shelves
    double S = 1.0;     // shelves
    double scale = 1.0; // extra numerator factor
};

double CookbookMagnitude(const TCookParams& p, double f) {
    const double Fs = TestRate;
    const double w0 = 2 * std::numbers::pi * p.f0 / Fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    // A is 10^(dB/40), the square root of the linear gain; 20 dB gives A = sqrt(10), about 3.162.
    const double A = std::pow(10.0, p.dB / 40.0);
    double alpha = 0.0;
    // LP and HP use the Q form of alpha, the shelves the slope form with S, and every other kind
    // the bandwidth-in-octaves form.
    if (p.kind == TCook::LP || p.kind == TCook::HP)
        alpha = sw / (2 * p.Q);
    else if (p.kind == TCook::LowShelf || p.kind == TCook::HighShelf)
        alpha = sw / 2 * std::sqrt((A + 1 / A) * (1 / p.S - 1) + 2);
    else
        alpha = sw * std::sinh(std::numbers::ln2 / 2 * p.BW * w0 / sw);
    // Only the two shelf branches read sA.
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
    // z1 is e^(-jw) and z2 its square, so the ratio below is H(z) evaluated on the unit circle at
    // f.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    // a0 stays inside the denominator polynomial, so no separate normalisation step is needed.
    return p.scale * std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Maps a 0..1 control onto 0.001..0.999; 0.3 becomes 0.3004 and 0.5 stays 0.5.
double Mapped(double v) { return 0.001 + 0.998 * v; }

// One cookbook comparison: a name, a factory that builds a fresh filter, and the parameters
// CookbookMagnitude should reproduce.
struct TRBJCase {
    const char* name;
    std::function<std::unique_ptr<TCustomRBJFilter>()> make;
    TCookParams cook;
};

template <class T>
std::function<std::unique_ptr<TCustomRBJFilter>()> Maker(double f, double r, double b) {
    // Moves the concrete filter into a base-class unique_ptr so that different filter types fit
    // one case type.
    return [=] { return std::unique_ptr<TCustomRBJFilter>(Configured<T>(f, r, b).release()); };
}

}  // namespace

TEST(DSPCustomFilter, SettersClampAndBaseMapping) {
    TDSPCustomFilter f;
    f.SetFrequency(0);
    EXPECT_EQ(f.Frequency, 0.001);
    f.SetFrequency(30000);
    EXPECT_EQ(f.Frequency, 22050.0);
    f.SetResonance(1.5);
    EXPECT_EQ(f.Resonance, 0.999);
    f.SetBandwidth(-3);
    EXPECT_EQ(f.Bandwidth, 0.001);
    f.Frequency = 8000;
    f.Recalculate();
    // With the 0..22050 to 10.001..16384 mapping, 8000 lands near 5950.7.
    EXPECT_DOUBLE_EQ(f.Cutoff(), 10.001 + (16384 - 10.001) * 8000 / 22050);
    f.SetLocked(1);
    f.Frequency = 100;
    f.Recalculate();
    // After SetLocked(1) the cutoff keeps the value it had before the frequency change.
    EXPECT_DOUBLE_EQ(f.Cutoff(), 10.001 + (16384 - 10.001) * 8000 / 22050);
    EXPECT_EQ(f.Port(1), OneTable);
    EXPECT_EQ(f.Port(2), ZeroTable);
}

TEST(RBJFilters, MatchTheCookbook) {
    // Expected centres are the request times 0.49, so 8000 gives 3920 and 2000 gives 980; HP asks
    // for 1000 but expects 12.25 = 25 × 0.49, since FilterStageSettings shows it pinned at 25. Q
    // is 32 times the mapped resonance, and LowLP2 first turns its frequency into f/16 + 340.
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
        for (double factor : {0.1, 0.5, 0.9, 1.0, 1.1, 2.0, 8.0}) {
            const double f = BinFrequency(c.cook.f0 * factor);
            if (f >= 20000) continue;
            const double expected = CookbookMagnitude(c.cook, f);
            // Each probe gets a fresh filter, so no probe inherits history from the one before.
            auto filter = c.make();
            // Tolerances are relative for gains above 1 and absolute below: 1e-6 for MagnitudeAt,
            // 1e-3 for MeasuredGain.
            EXPECT_NEAR(filter->MagnitudeAt(f), expected, 1e-6 * std::max(1.0, expected)) << f << " Hz";
            EXPECT_NEAR(MeasuredGain(*filter, f), expected, 1e-3 * std::max(1.0, expected)) << f << " Hz";
        }
    }
}

TEST(RBJFilters, FilterStageSettings) {
    // Asked for 3000 it reads 25, and SetFrequency(440) leaves it at 25: this high-pass keeps one
    // frequency, with a cutoff of 12.25.
    auto cut = Configured<TRBJFilterHP>(3000, 0.001, 0.5);
    EXPECT_EQ(cut->Frequency, 25.0);
    EXPECT_NEAR(cut->Cutoff(), 12.25, 1e-5);
    cut->SetFrequency(440);
    EXPECT_EQ(cut->Frequency, 25.0);

    // The low boost: +4.8064 dB below 490 Hz.
    auto boost = Configured<TRBJFilterLowShelf>(8000, 0.3, 0.5);
    boost->SetFrequency(1000);
    EXPECT_NEAR(boost->Cutoff(), 490.0, 1e-4);
    EXPECT_NEAR(boost->ShelfA, 1.3187, 1e-4);
    // At 5 Hz, far below the shelf, the full boost applies; at 15 kHz the gain is back to 0 dB.
    EXPECT_NEAR(20 * std::log10(boost->MagnitudeAt(5)), 4.8064, 1e-3);
    EXPECT_NEAR(20 * std::log10(boost->MagnitudeAt(15000)), 0.0, 0.01);
}

TEST(RBJFilters, EdgeCases) {
    // The peaking EQ only boosts.
    for (double r : {0.001, 0.3, 0.999}) {
        // For resonances from the minimum to the maximum, the gain at the centre is at least
        // unity.
        auto p = Configured<TRBJFilterPeakIngEQ>(3000, r, 0.4);
        EXPECT_GE(p->MagnitudeAt(p->Cutoff()), 1.0);
    }
    // A shelf at the top of both controls stays finite: 15.98 dB.
    auto s = Configured<TRBJFilterLowShelf>(1000, 0.999, 0.999);
    EXPECT_TRUE(std::isfinite(s->Coefs.B0) && std::isfinite(s->Coefs.A2));
    EXPECT_NEAR(20 * std::log10(s->MagnitudeAt(1)), 16 * Mapped(0.999), 1e-3);
    // A zero leading denominator gives silence instead of a division by zero.
    s->RawA0 = 0;
    s->Normalize();
    EXPECT_EQ(s->Coefs.B0, 0.0);
    EXPECT_EQ(s->Coefs.A1, 0.0);
}

namespace {

// Bilinear transform of an analogue prototype: the digital response at f is the
// prototype's at the prewarped frequency tan(pi f / rate) / tan(pi corner / rate).
double Warped(double f, double corner) {
    return std::tan(std::numbers::pi * f / TestRate) / std::tan(std::numbers::pi * corner / TestRate);
}

double SecondOrderLowPass(double f, double corner, double damping) {
    const double w = Warped(f, corner);
    // At w = 1 the denominator is just the damping term, so the gain at the corner is 1/damping.
    return 1.0 / std::hypot(1.0 - w * w, damping * w);
}

double SecondOrderHighPass(double f, double corner, double damping) {
    const double w = Warped(f, corner);
    // The numerator w² makes the same section a high-pass: 0 at DC, tending to 1 far above the
    // corner.
    return w * w / std::hypot(1.0 - w * w, damping * w);
}

// Feeds a single impulse of the given height through the filter in 512-sample blocks and returns
// the whole response; height 0 shows only what the filter's existing state rings out.
std::vector<double> Impulse(TDSPControl& f, int blocks, double height = 1.0) {
    std::vector<double> x(static_cast<std::size_t>(blocks) * 512, 0.0);
    x[0] = height;
    for (int b = 0; b < blocks; ++b) f.ProcessArray(x.data() + 512 * b);
    return x;
}

// Sums squares from index from to the end, so a response's tail can be compared with the whole of
// it.
double Energy(const std::vector<double>& x, std::size_t from) {
    double e = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) e += x[i] * x[i];
    return e;
}

}  // namespace

TEST(ButterworthFilters, SecondFamilyIsMinus3dBAtItsCorner) {
    for (double corner : {BinFrequency(100), BinFrequency(1000), BinFrequency(8000)}) {
        auto lp = Configured<TButterworthFilterLP2>(corner, 0.5, 0.5);
        auto hp = Configured<TButterworthFilterHP2>(corner, 0.5, 0.5);
        EXPECT_NEAR(MeasuredGain(*lp, corner), std::sqrt(0.5), 1e-4) << corner;
        EXPECT_NEAR(MeasuredGain(*hp, corner), std::sqrt(0.5), 1e-4) << corner;
        for (double factor : {0.25, 0.5, 2.0, 4.0}) {
            const double f = BinFrequency(corner * factor);
            if (f > 20000) continue;
            EXPECT_NEAR(lp->MagnitudeAt(f), SecondOrderLowPass(f, corner, std::sqrt(2.0)), 1e-6) << f;
            EXPECT_NEAR(hp->MagnitudeAt(f), SecondOrderHighPass(f, corner, std::sqrt(2.0)), 1e-6) << f;
        }
    }
}

TEST(ButterworthFilters, ResonantFamilyFollowsItsPrototype) {
    struct {
        bool lowPass;
        double frequency, resonance, corner;
    } cases[] = {
        {true, 5000, 0.2, 5000},   {false, 300, 0.5, 300}, {false, 10, 0.001, 40},  // lower clamp
        {true, 1000, 0.001, 2560},                                                   // mirrored clamp
        {true, 12000, 0.999, 12000},
    };
    for (auto c : cases) {
        std::unique_ptr<TCustomButterworthFilter> f;
        if (c.lowPass)
            f = Configured<TButterworthFilterLP>(c.frequency, c.resonance, 0.5);
        else
            f = Configured<TButterworthFilterHP>(c.frequency, c.resonance, 0.5);
        // Resonance 0.5 gives res 0.001 + 1.299 × 0.5 = 0.6505 and damping 0.6495.
        const double res = 0.001f + (1.3 - 0.001f) * c.resonance;
        const double damping = 1.3 - res;
        // Low-pass corners are read back as 22050 minus Cutoff(), to a relative 1e-7.
        EXPECT_NEAR(c.lowPass ? 22050 - f->Cutoff() : f->Cutoff(), c.corner, 1e-7 * c.corner);
        for (double factor : {0.3, 1.0, 1.7}) {
            const double probe = BinFrequency(c.corner * factor);
            const double expected = c.lowPass ? SecondOrderLowPass(probe, c.corner, damping)
                                              : SecondOrderHighPass(probe, c.corner, damping);
            // pi is stored in single precision: a relative 1e-7 shift of the corner.
            EXPECT_NEAR(f->MagnitudeAt(probe), expected, 1e-4 * std::max(1.0, expected)) << probe;
            if (c.resonance < 0.9) {
                EXPECT_NEAR(MeasuredGain(*f, probe), expected, 1e-3 * std::max(1.0, expected)) << probe;
            }
        }
    }
    // Default resonance: damping 1.3 - 0.002299.
    auto d = Configured<TButterworthFilterLP>(8000, 0.001, 0.5);
    // 0.001 + 1.299 × 0.001 = 0.002299, so the damping is about 1.2977.
    EXPECT_NEAR(1.3 - d->Res(), 1.2977, 1e-4);
    // The per-sample path works on the value itself.
    double x = 1.0;
    d->ProcessSample(x);
    EXPECT_EQ(d->Output(), 0.0);
    EXPECT_NEAR(x, d->Coefs.A1, 1e-15);
}

TEST(ButterworthFilters, BandFiltersAndExtremes) {
    auto bp = Configured<TButterworthFilterBP2>(BinFrequency(5000), 0.5, 0.1);
    // 0.1 times 22050 is 2205.
    EXPECT_NEAR(bp->Band(), 2205.0, 1e-9);
    EXPECT_NEAR(MeasuredGain(*bp, BinFrequency(5000)), 1.0, 2e-3);
    auto br = Configured<TButterworthFilterBR2>(BinFrequency(5000), 0.5, 0.05);
    EXPECT_LT(MeasuredGain(*br, BinFrequency(5000)), 1e-3);
    EXPECT_NEAR(MeasuredGain(*br, BinFrequency(500)), 1.0, 2e-3);

    // The smallest frequency: finite and nearly closed.
    auto low = Configured<TButterworthFilterLP2>(0.001, 0.5, 0.5);
    EXPECT_TRUE(std::isfinite(low->Coefs.A0) && std::isfinite(low->Coefs.B1));
    EXPECT_LT(low->MagnitudeAt(1000), 1e-6);
    // The top frequency keeps the section stable: the impulse response dies away.
    auto top = Configured<TButterworthFilterHP2>(22050, 0.5, 0.5);
    const auto y = Impulse(*top, 16);
    // The last of sixteen blocks must carry under a billionth of the total impulse energy.
    EXPECT_LT(Energy(y, 15 * 512), 1e-9 * Energy(y, 0));
}

TEST(LadderFilters, ResonanceAndScaling) {
    auto plain = Configured<T24DBResonantFilterLP>(2000, 0.001, 0.5);
    auto ringing = Configured<T24DBResonantFilterLP>(2000, 0.999, 0.5);
    const auto a = Impulse(*plain, 4), b = Impulse(*ringing, 4);
    // Past sample 500 the maximum-resonance response holds over 1000 times the energy of the
    // minimal one, yet every sample stays finite.
    EXPECT_GT(Energy(b, 500), 1000 * Energy(a, 500));
    for (double v : b) ASSERT_TRUE(std::isfinite(v));
    // 24 dB per octave: two octaves above the corner the gain is far below one octave's.
    const double g1 = MeasuredGain(*plain, BinFrequency(4000)), g2 = MeasuredGain(*plain, BinFrequency(16000));
    // Two octaves apart the gain must fall by more than 50 times; an ideal 24 dB-per-octave slope
    // gives 48 dB there, about 250 times.
    EXPECT_LT(g2, g1 / 50);

    // The clipper works on the input scaled by 0.01 (LP2) against 0.001 (HP2, BP2):
    // the cubic term, and so the compression at a given level, is 100 times larger.
    auto compression = [](auto make) {
        auto small = make(), large = make();
        const double f = BinFrequency(200);
        const double gs = MeasuredGain(*small, f);
        // The same filter driven at 40 times the level.
        const double w = 2 * std::numbers::pi * f / TestRate;
        std::vector<double> out;
        double block[512];
        long n = 0;
        // 116 blocks at amplitude 10, of which only the last 16 are kept so the start-up transient
        // is left out of the tone estimate.
        for (int blk = 0; blk < 116; ++blk) {
            for (int i = 0; i < 512; ++i, ++n) block[i] = 10.0 * std::sin(w * n);
            large->ProcessArray(block);
            if (blk >= 100) out.insert(out.end(), block, block + 512);
        }
        const double gl = ToneAmplitude(out, f, TestRate) / 10.0;
        return 1.0 - gl / gs;
    };
    const double lp2 = compression([] { return Configured<T24DBResonantFilterLP2>(2000, 0.001, 0.5); });
    // The comparison uses the BP2 variant, which the comment above groups with HP2.
    const double hp2 = compression([] { return Configured<T24DBResonantFilterBP2>(2000, 0.001, 0.5); });
    EXPECT_GT(lp2, 1e-4);
    // LP2 must compress measurably, and by more than 20 times the magnitude of the BP2 figure.
    EXPECT_GT(lp2, 20 * std::fabs(hp2));
}

TEST(LadderFilters, MoogRangeAndDenormalRecovery) {
    auto top = Configured<TMoogFilter>(16384, 0.5, 0.5);
    auto above = Configured<TMoogFilter>(20000, 0.5, 0.5);
    // At 16384 the cutoff is capped at 11025 and 20000 gives the same response; 0.001 is raised to
    // 10.
    EXPECT_EQ(top->Cutoff(), 11025.0);
    EXPECT_EQ(Impulse(*top, 2), Impulse(*above, 2));
    auto bottom = Configured<TMoogFilter>(0.001, 0.5, 0.5);
    EXPECT_EQ(bottom->Cutoff(), 10.0);

    auto moog = Configured<TMoogFilter>(3000, 0.5, 0.5);
    std::vector<double> x(512, 0.25);
    moog->ProcessArray(x.data());
    EXPECT_NE(moog->History.S[0], 0.0);
    // A block that meets denormal operands leaves the filter cleared.
    std::vector<double> tiny(512, 1e-310);
    moog->ProcessArray(tiny.data());
    EXPECT_EQ(moog->History.S[0], 0.0);
    EXPECT_EQ(moog->History.Feedback, 0.0);
    EXPECT_EQ(moog->History.PrevInput, 0.0);
    // Ordinary signal after that: processing resumes.
    x.assign(512, 0.25);
    moog->ProcessArray(x.data());
    EXPECT_NE(moog->History.S[0], 0.0);
}

TEST(LadderFilters, The303AndItsLowVariant) {
    auto lp3 = Configured<TLowLP3>(8000, 0.5, 0.5);
    // For 8000: (8000/7 + 900) / 16384 × 8820 = 2042.86 / 16384 × 8820, about 1099.7.
    EXPECT_NEAR(lp3->CoefA(), (8000.0 / 7 + 900) / 16384 * 8820, 1e-9);
    auto f = Configured<T303Filter>(3000, 0.999, 0.999);
    auto noise = Noise(8 * 512);
    for (double& v : noise) v *= 100;
    // One spike of 1e300 inside noise 100 times louder than usual; every output of the eight
    // blocks must stay finite and within ±1.
    noise[100] = 1e300;
    for (int b = 0; b < 8; ++b) f->ProcessArray(noise.data() + 512 * b);
    for (double v : noise) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.0);
    }
}

namespace {
// Lets a test construct the state-variable filter with any FMode value.
class TModeSVF : public TCustomStateVariableFilter {
public:
    explicit TModeSVF(std::int16_t mode = 0) { FMode = mode; }
};
}  // namespace

TEST(StateVariableFilters, UnknownModeGivesLowPass) {
    auto low = Configured<TModeSVF>(3000, 0.4, 0.5);
    // Set up with Configured's steps except the bandwidth setter, with mode 7.
    auto seven = std::make_unique<TModeSVF>(7);
    seven->UpdateDSPXState(seven->State());
    seven->Reset();
    seven->Recalculate();
    seven->SetFrequency(3000);
    seven->SetResonance(0.4);
    const auto noise = Noise(1024);
    auto a = noise, b = noise;
    low->ProcessArray(a.data());
    low->ProcessArray(a.data() + 512);
    seven->ProcessArray(b.data());
    seven->ProcessArray(b.data() + 512);
    // Identical output across two blocks shows mode 7 behaves like mode 0, and the second check
    // rules out plain pass-through.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, noise);
}

TEST(NotchAndResonator, EdgeCases) {
    const double f0 = BinFrequency(2000);
    auto notch = Configured<TIIRNotchFilter>(f0, 0.9, 0.5);
    // The notch sits at the requested frequency, and its gain is below 1e-4 there and above 0.5 at
    // 8 kHz.
    EXPECT_NEAR(notch->Cutoff(), f0, 1e-4);
    EXPECT_LT(MeasuredGain(*notch, f0), 1e-4);
    EXPECT_GT(MeasuredGain(*notch, BinFrequency(8000)), 0.5);
    // A block of 1e7 with one sample of -1e7; every output must stay within -32768..32767.
    std::vector<double> loud(512, 1e7);
    loud[1] = -1e7;
    notch->ProcessArray(loud.data());
    for (double v : loud) ASSERT_TRUE(v <= 32767.0 && v >= -32768.0);

    auto wide = Configured<TResonatorFilter2>(3000, 0.5, 0.999);
    // Bandwidth 0.999 gives 1 + 0.999 × 22049, about 22028 Hz, and R is exp(-2π times that /
    // rate).
    EXPECT_NEAR(wide->Coefs.R, std::exp(-2 * std::numbers::pi * (1 + 0.999 * 22049) / TestRate), 1e-7);
    auto ring = Configured<TResonatorFilter2>(3000, 0.5, 0.001);
    Impulse(*ring, 1);
    // After Reset, an impulse of height 0 must still give nonzero energy from the state the first
    // impulse left.
    ring->Reset();
    const auto after = Impulse(*ring, 1, 0.0);
    EXPECT_GT(Energy(after, 0), 0.0);
}

TEST(SimpleFilters, EdgeCases) {
    const auto noise = Noise(512);
    auto dummy = Configured<TDummyFilter>(123, 0.7, 0.2);
    // The dummy filter keeps even a negative frequency and passes every sample through unchanged.
    dummy->SetFrequency(-5);
    auto x = noise;
    dummy->ProcessArray(x.data());
    EXPECT_EQ(x, noise);
    EXPECT_EQ(dummy->Frequency, -5.0);
    EXPECT_EQ(dummy->ProcessSampleValue(0.125), 0.125);

    // DC blocker: a unit step decays by 0.8 + 0.2 fc per sample.
    auto dc = Configured<TPoleDCBlockFilter>(8000, 0.5, 0.5);
    std::vector<double> step(512, 1.0);
    dc->ProcessArray(step.data());
    // For 8000, p = 0.8 + 0.2 × 0.48828 ≈ 0.8977, and sample n of the step response must equal
    // p^n.
    const double p = 0.8 + 0.2 * 8000 / 16384;
    for (int n = 0; n < 100; ++n) ASSERT_NEAR(step[n], std::pow(p, n), 1e-12);

    // At 8192 the all-pass acts as a one-sample delay: the first output is 0 and each later one is
    // the previous input.
    auto delay = Configured<TPoleAllpassFilter>(8192, 0.5, 0.5);
    x = noise;
    delay->ProcessArray(x.data());
    EXPECT_EQ(x[0], 0.0);
    for (int n = 1; n < 512; ++n) ASSERT_EQ(x[n], noise[n - 1]);

    auto phaser = Configured<TCFilterXPhaser>(3000, 0.9, 0.2);
    auto loud = Noise(8 * 512);
    for (int b = 0; b < 8; ++b) phaser->ProcessArray(loud.data() + 512 * b);
    // With bandwidth 0.2 the bound is 4 × 0.2 + 0.25 = 1.05.
    for (double v : loud) ASSERT_LE(std::fabs(v), 4 * 0.2 + 0.25);

    // 5 Hz and 10 Hz give identical responses, so both fall under the same lower frequency limit.
    auto a = Configured<TSimpleLP2Pole>(5, 0.3, 0.5), b = Configured<TSimpleLP2Pole>(10, 0.3, 0.5);
    EXPECT_EQ(Impulse(*a, 2), Impulse(*b, 2));
}

TEST(SimpleFilters, PinkingFilterIsTheThreePoleRecursion) {
    auto pink = Configured<TPinkNoiseFilter>(5512.5, 0.5, 0.5);
    // 5512.5 is a quarter of 22050 and gives a cutoff of 1.
    EXPECT_NEAR(pink->Cutoff(), 1.0, 1e-7);
    const auto noise = Noise(1024);
    auto x = noise;
    pink->ProcessArray(x.data());
    pink->ProcessArray(x.data() + 512);
    double b0 = 0, b1 = 0, b2 = 0;
    // The reference recursion runs straight across both blocks, so the filter must keep its three
    // accumulators across the block boundary.
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const double w = noise[i];
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        ASSERT_NEAR(x[i], b0 + b1 + b2 + w * 0.1848, 1e-6) << i;
    }
}
