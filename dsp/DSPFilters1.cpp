/*
 * Implements the concrete filter families together with the shared TDSPCustomFilter members. The
 * families are RBJ-style biquads, Butterworth sections, ladder and resonant low-passes, Moog and
 * 303 models, state-variable, notch, resonator, C-filter, pinking, simple and pole filters. Each
 * Design turns Frequency, Resonance and Bandwidth, scaled by the rate values from UpdateDSPXState,
 * into the family's coefficient set. Compute and ProcessArray take the newest published set from
 * FShared at their start and advance History, which Reset clears. The block paths copy the
 * coefficients and history into locals and write the history back once per block.
 */
#include "dsp/DSPFilters1.h"

#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <exception>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// At frequency 0, z1 and z2 are both 1, so the result is the DC gain |B0 + B1 + B2| / |1 + A1 +
// A2|.
double BiquadMagnitude(const TBiquadCoefficients& c, double frequency, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.B0 + c.B1 * z1 + c.B2 * z2) / (1.0 + c.A1 * z1 + c.A2 * z2));
}

// ---- TDSPCustomFilter ----

TDSPCustomFilter::TDSPCustomFilter() {
    FPorts[1] = OneTable;
    FPorts[2] = ZeroTable;
}

TDSPCustomFilter::~TDSPCustomFilter() { TDSPCustomFilter::ReleaseBuffers(); }

// The multiplications mix double-precision rates with float constants. For example, at 48000 Hz
// FTwoPeriod is 2 / 48000 and FCutoffLimit is 11520.
void TDSPCustomFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPControl::UpdateDSPXState(p);
    const double rate = FState->SampleRate;
    FRateCenti = rate * 0.01f;
    FRatePi = rate * SinglePi;
    MaskFPUExceptions();
    try {
        FPiPeriod = SinglePi * FState->SamplePeriod;
    } catch (const std::exception& e) {
        ShowMessage(e.what(), TMessageKind::Error);
    } catch (...) {
        ShowMessage("Exception in TDSPFilter.UpdateDSPXState", TMessageKind::Error);
    }
    FRateTwoPi = rate * SingleTwoPi;
    FTwoPiPeriod = SingleTwoPi * FState->SamplePeriod;
    FTwoPeriod = 2.0 * FState->SamplePeriod;
    FCutoffLimit = rate * 0.24;
}

void TDSPCustomFilter::Reallocate() {
    ReleaseBuffers();
    if (!FUseBuffers) return;
    const std::int32_t bytes = FState->BufferBytes;
    for (double** buffer : {&FBufferA, &FBufferB, &FBufferC, &FBufferE, &FBufferD})
        *buffer = static_cast<double*>(std::calloc(1, static_cast<std::size_t>(bytes)));
}

void TDSPCustomFilter::ReleaseBuffers() {
    for (double** buffer : {&FBufferA, &FBufferB, &FBufferC, &FBufferD, &FBufferE}) FreeBuffer(*buffer);
    ClearBufferPointers();
}

void TDSPCustomFilter::ClearBufferPointers() {
    TDSPControl::ClearBufferPointers();
    FBufferC = nullptr;
    FBufferD = nullptr;
    FBufferE = nullptr;
}

void TDSPCustomFilter::ProcessBuffer() {
    for (std::int32_t i = 0; i < FState->FrameCount; ++i) {
        FInput = FBufferA[i];
        Compute();
        FlushTiny(FOutput);
        FBufferB[i] = FOutput;
    }
}

void TDSPCustomFilter::Recalculate() {
    Design();
    PublishCoefficients();
}

// Each of the three values is mapped linearly and then held to its limits. Frequency is mapped
// over 0 to Nyquist; Resonance and Bandwidth are mapped over 0 to 1.
void TDSPCustomFilter::Design() {
    if (FLocked) return;
    FCutoff = MapRange(Frequency, 0, FState->Nyquist, CutoffMin, CutoffMax);
    if (FCutoff > CutoffMax)
        FCutoff = CutoffMax;
    else if (FCutoff < CutoffMin)
        FCutoff = CutoffMin;
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    if (FRes > ResMax)
        FRes = ResMax;
    else if (FRes < ResMin)
        FRes = ResMin;
    FBand = MapRange(Bandwidth, 0, 1, BandMin, BandMax);
    if (FBand > BandMax)
        FBand = BandMax;
    else if (FBand < BandMin)
        FBand = BandMin;
}

void TDSPCustomFilter::ProcessPort() { TDSPControl::ProcessPort(); }

void TDSPCustomFilter::ProcessPortAt() { TDSPControl::ProcessPortAt(); }

void TDSPCustomFilter::SetFrequency(double value) {
    if (value == Frequency) return;
    ClampValue(value, 0.001, 22050.0);
    Frequency = value;
    Recalculate();
}

void TDSPCustomFilter::SetResonance(double value) {
    if (value == Resonance) return;
    ClampValue(value, 0.001, 0.999);
    Resonance = value;
    Recalculate();
}

void TDSPCustomFilter::SetBandwidth(double value) {
    if (value == Bandwidth) return;
    ClampValue(value, 0.001, 0.999);
    Bandwidth = value;
    Recalculate();
}

// Reads port 0 directly instead of FBufferA, so the modulated paths filter whatever signal the
// host attached.
void TDSPCustomFilter::ModBlockLoop() {
    const double* in = FPorts[0];
    for (std::int32_t i = 0; i < FState->FrameCount; ++i) {
        FInput = in[i];
        Compute();
        FlushTiny(FOutput);
        FBufferB[i] = FOutput;
    }
}

void TDSPCustomFilter::ModSampleStep(std::int32_t i) {
    FInput = FPorts[0][i];
    Compute();
    FlushTiny(FOutput);
    FBufferB[i] = FOutput;
}

void TDSPCustomFilter::ProcessModFreq() {
    SetFrequency(FPorts[1][0]);
    ModBlockLoop();
}

void TDSPCustomFilter::ProcessModRes() {
    SetResonance(FPorts[2][0]);
    ModBlockLoop();
}

void TDSPCustomFilter::ProcessModFreqRes() {
    SetFrequency(FPorts[1][0]);
    SetResonance(FPorts[2][0]);
    ModBlockLoop();
}

void TDSPCustomFilter::ProcessModBand() {
    SetBandwidth(FPorts[2][0]);
    ModBlockLoop();
}

void TDSPCustomFilter::ProcessModFreqBand() {
    SetFrequency(FPorts[1][0]);
    SetBandwidth(FPorts[2][0]);
    ModBlockLoop();
}

// DSPFrameIndex selects both the modulation sample and the signal sample, keeping them aligned.
void TDSPCustomFilter::ProcessModFreqAt() {
    const std::int32_t i = DSPFrameIndex;
    SetFrequency(FPorts[1][i]);
    ModSampleStep(i);
}

void TDSPCustomFilter::ProcessModResAt() {
    const std::int32_t i = DSPFrameIndex;
    SetResonance(FPorts[2][i]);
    ModSampleStep(i);
}

void TDSPCustomFilter::ProcessModFreqResAt() {
    const std::int32_t i = DSPFrameIndex;
    SetFrequency(FPorts[1][i]);
    SetResonance(FPorts[2][i]);
    ModSampleStep(i);
}

void TDSPCustomFilter::ProcessModBandAt() {
    const std::int32_t i = DSPFrameIndex;
    SetBandwidth(FPorts[2][i]);
    ModSampleStep(i);
}

void TDSPCustomFilter::ProcessModBandFreqAt() {
    const std::int32_t i = DSPFrameIndex;
    SetBandwidth(FPorts[2][i]);
    SetFrequency(FPorts[1][i]);
    ModSampleStep(i);
}

// ---- RBJ ----

TCustomRBJFilter::TCustomRBJFilter() {
    // These limits replace the base defaults. CutoffMax is overwritten again by Design from the
    // rate.
    CutoffMin = 0.001;
    CutoffMax = 22500.0;
    ResMin = 0.001;
    ResMax = 0.999;
    BandMin = 0.001;
    BandMax = 0.999;
}

// Dividing by RawA0 makes the stored denominator start with 1, as SectionStep-style steps expect.
// A zero RawA0 gives all-zero coefficients, so the filter outputs 0.
void TCustomRBJFilter::Normalize() {
    if (RawA0 == 0.0) {
        Coefs = TBiquadCoefficients{};
        return;
    }
    Coefs.B0 = RawB0 / RawA0;
    Coefs.B1 = RawB1 / RawA0;
    Coefs.B2 = RawB2 / RawA0;
    Coefs.A1 = RawA1 / RawA0;
    Coefs.A2 = RawA2 / RawA0;
}

// Skips any intermediate Reset and goes straight to the base, which zeroes FInput and FOutput
// before the history is cleared.
void TCustomRBJFilter::Reset() {
    TDSPControl::Reset();
    History = TRBJHistory{};
}

void TCustomRBJFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TCustomRBJFilter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TBiquadCoefficients& k, TRBJHistory& h, double x) { return Step(k, h, x); });
}

double TCustomRBJFilter::MagnitudeAt(double frequency) const {
    return BiquadMagnitude(Coefs, frequency, FState->SampleRate);
}

// For example, with FreqScale 0.0625 and FreqOffset 340 at 44100 Hz, CutoffMax is 10804.5.
// Frequency 8000 then gives (500 + 340) / 22050 x 10804.5, about 411.6 Hz.
void TCustomRBJFilter::Design() {
    CutoffMax = FState->SampleRate * 0.245;
    FCutoff = (FreqScale * Frequency + FreqOffset) * SingleInv22050 * CutoffMax;
    ClampValue(FCutoff, CutoffMin, CutoffMax);
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    if (FRes > ResMax)
        FRes = ResMax;
    else if (FRes < ResMin)
        FRes = ResMin;
    FBand = MapRange(Bandwidth, 0, 1, BandMin, BandMax);
    if (FBand > BandMax)
        FBand = BandMax;
    else if (FBand < BandMin)
        FBand = BandMin;
}

// Omega is the corner as a fraction of 2 pi per sample. Alpha then sets the peak width from FRes.
void TRBJFilter::Design() {
    TCustomRBJFilter::Design();
    Omega = SingleTwoPi * FCutoff / FState->SampleRate;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    // Q = 32 FRes
    Alpha = SinW / (64.0 * FRes);
}

// Both zeros sit at Nyquist. At DC the numerator sums to 2(1 - c) and the denominator to (1 +
// Alpha) - 2c + (1 - Alpha) = 2 - 2c, so the DC gain is exactly 1.
void TRBJFilterLP::Design() {
    TRBJFilter::Design();
    const double c = CosW;
    RawB0 = (1.0 - c) / 2.0;
    RawB1 = 1.0 - c;
    RawB2 = (1.0 - c) / 2.0;
    RawA0 = 1.0 + Alpha;
    RawA1 = -2.0 * c;
    RawA2 = 1.0 - Alpha;
    Normalize();
}

// Scales Frequency by 1/16 and adds 340 before the rate mapping in TCustomRBJFilter::Design.
TLowLP2::TLowLP2() {
    FreqScale = 0.0625;
    FreqOffset = 340.0;
}

// At DC the numerator sums to 0. At Nyquist the alternating sums are 2(1 + c) over 2 + 2c, so the
// gain there is 1.
void TRBJFilterHP::Design() {
    TRBJFilter::Design();
    const double c = CosW;
    RawB0 = (1.0 + c) / 2.0;
    RawB1 = -(1.0 + c);
    RawB2 = (1.0 + c) / 2.0;
    RawA0 = 1.0 + Alpha;
    RawA1 = -2.0 * c;
    RawA2 = 1.0 - Alpha;
    // Design resets Frequency to 25. When the value differed, SetFrequency re-enters Recalculate
    // and designs again at 25; that inner SetFrequency returns early because Frequency already
    // equals 25, so the re-entry stops after one level.
    Normalize();
    // The low cut always sits at 25 x 0.49 Hz.
    SetFrequency(25.0);
}

// Alpha comes from a bandwidth in octaves, FBand x BandScale, scaled by the ratio Omega /
// sin(Omega).
void TRBJFilterBTP::Design() {
    TCustomRBJFilter::Design();
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    Alpha = SinW * SinhValue(0.5 * SingleLn2 * FBand * BandScale * Omega / SinW);
}

// Loads all six raw terms and normalizes in one step, so no family can publish a half-updated set.
static void SetRaw(TCustomRBJFilter& f, double b0, double b1, double b2, double a0, double a1, double a2) {
    f.RawB0 = b0;
    f.RawB1 = b1;
    f.RawB2 = b2;
    f.RawA0 = a0;
    f.RawA1 = a1;
    f.RawA2 = a2;
    f.Normalize();
}

// Gives the same response as TRBJFilterBPFP scaled by FRes: at the centre the gain is FRes.
void TRBJFilterBPFS::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, FRes * Alpha, 0.0, -FRes * Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

// At the centre, multiplying through by z gives a numerator of Alpha x 2j sin(w) and an identical
// denominator, so the peak gain is exactly 1.
void TRBJFilterBPFP::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, Alpha, 0.0, -Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

// The numerator 1 - 2cos(w) z^-1 + z^-2 has both roots on the unit circle at plus and minus the
// corner, giving zero output there.
void TRBJFilterNotch::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, 1.0, -2.0 * CosW, 1.0, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

// The numerator is the denominator with its coefficients in reverse order, so the magnitude is 1
// at every frequency and only the phase changes.
void TRBJFilterAPF::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, 1.0 - Alpha, -2.0 * CosW, 1.0 + Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

// FRes is rescaled before ShelfA is formed. By the same reduction as the band-pass, the gain at
// the centre is ShelfA squared.
void TRBJFilterPeakIngEQ::Design() {
    TCustomRBJFilter::Design();
    FRes = 1.9675 * FRes;
    ShelfA = std::exp(2.302585092994 * FRes);
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    // When SinW is 0, Alpha is set to 0 and the numerator equals the denominator, giving a flat
    // gain of 1 instead of 0/0.
    Alpha = SinW == 0.0 ? 0.0 : SinW * SinhValue(0.5 * SingleLn2 * FBand * Omega / SinW);
    const double a = ShelfA;
    SetRaw(*this, 1.0 + Alpha * a, -2.0 * CosW, 1.0 - Alpha * a, 1.0 + Alpha / a, -2.0 * CosW, 1.0 - Alpha / a);
}

void TRBJFilterShelf::Design() {
    TCustomRBJFilter::Design();
    // FRes is stretched 16-fold and kept at or above 0.001. FBand takes the raw Bandwidth, not the
    // value mapped onto BandMin to BandMax.
    FRes = 16.0 * FRes;
    if (FRes < 0.001f) FRes = 0.001f;
    FBand = Bandwidth;
    constexpr float k = 0.05756462732485114210f;  // ln 10 / 40
    ShelfA = std::exp(k * FRes);
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    const double a = ShelfA;
    Beta = std::sqrt((1.0 + a * a) / FBand - (a - 1.0) * (a - 1.0));
    // BetaSin is the product that the two shelves add to and subtract from their outer
    // coefficients.
    BetaSin = SinW * Beta;
}

// Summing the coefficients gives 4 ShelfA^2 (1 - c) over 4(1 - c), so the DC gain is ShelfA
// squared; the alternating sums give a gain of 1 at Nyquist.
void TRBJFilterLowShelf::Design() {
    TRBJFilterShelf::Design();
    const double a = ShelfA, c = CosW, bs = BetaSin;
    SetRaw(*this, a * ((a + 1) - (a - 1) * c + bs), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - bs),
           (a + 1) + (a - 1) * c + bs, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - bs);
}

// This is the mirror of the low shelf: the gain is 1 at DC and ShelfA squared at Nyquist.
void TRBJFilterHighShelf::Design() {
    TRBJFilterShelf::Design();
    const double a = ShelfA, c = CosW, bs = BetaSin;
    SetRaw(*this, a * ((a + 1) + (a - 1) * c + bs), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - bs),
           (a + 1) - (a - 1) * c + bs, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - bs);
}

// ---- Butterworth-type sections ----

namespace {

// Has the same shape as the header's unrolled runner, but its history type is fixed to
// TSectionHistory.
template <class TCoefs, class TStep>
void RunUnrolled(double* a, const TDSPXState& s, const TCoefs& coefs, TSectionHistory& history, TStep step) {
    const TCoefs k = coefs;
    TSectionHistory h = history;
    double* p = a;
    for (std::int32_t q = s.BlockQuarter; q > 0; --q, p += 4) {
        p[0] = step(k, h, p[0]);
        p[1] = step(k, h, p[1]);
        p[2] = step(k, h, p[2]);
        p[3] = step(k, h, p[3]);
    }
    for (std::int32_t r = s.BlockRemainder; r > 0; --r, ++p) *p = step(k, h, *p);
    history = h;
}

// Checks the upper bound first, matching the order used by Limited.
void Limit(double& x, double lo, double hi) {
    if (x > hi)
        x = hi;
    else if (x < lo)
        x = lo;
}

}  // namespace

// ResMax of 1.3 lets the damping 1.3 - FRes in Design reach 0 at the top of Resonance.
TCustomButterworthFilter::TCustomButterworthFilter() {
    CutoffMin = 40.0;
    CutoffMax = 22050.0;
    ResMin = 0.001f;
    ResMax = 1.3;
    FTuning = 1;
    FVariant = 0;
}

void TCustomButterworthFilter::Reset() {
    TDSPControl::Reset();
    History = TSectionHistory{};
}

void TCustomButterworthFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

// Runs on the caller's value and leaves FInput and FOutput untouched.
void TCustomButterworthFilter::ProcessSample(double& x) { x = Step(FShared.Acquire(), History, x); }

// Ports 1 and 2 change the design once, then the base loop filters port 0 into FBufferB without
// flushing tiny values.
void TCustomButterworthFilter::ProcessPort() {
    SetFrequency(FPorts[1][0]);
    SetResonance(FPorts[2][0]);
    TDSPControl::ProcessPort();
}

// Processes BlockQuarter groups of four, then BlockRemainder single samples.
void TCustomButterworthFilter::ProcessArray(double* a) {
    RunUnrolled(a, *FState, FShared.Acquire(), History,
                [](const TCoefficients& k, TSectionHistory& h, double x) { return Step(k, h, x); });
}

double TCustomButterworthFilter::MagnitudeAt(double frequency) const {
    // The A and B roles are swapped relative to TBiquadCoefficients. A1 to A3 are this family's
    // numerator and B1 and B2 its feedback terms, so they go into BiquadMagnitude's B0 to B2 and
    // A1, A2.
    return BiquadMagnitude({Coefs.A1, Coefs.A2, Coefs.A3, Coefs.B1, Coefs.B2}, frequency, FState->SampleRate);
}

void TCustomButterworthFilter::Design() {
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    double f = Frequency;
    // With FModulateCutoff set, Bandwidth above 0.002 adds up to about 4088 to Frequency before
    // scaling.
    if (FModulateCutoff) f = std::max(0.0, Bandwidth - 0.002) * 4096 + Frequency;
    const double nyquist = FState->Nyquist;
    // For example, TLowLP4 at 44100 Hz with Frequency 8000 gives (250 + 300) / 22050 x 22050,
    // about 550 Hz.
    f = (FreqScale * f + FreqOffset) * SingleInv22050 * nyquist;
    // The low-pass uses the mirrored frequency: its tangent is the cotangent of the corner.
    if (FMode == 0) f = nyquist - f;
    // The upper bound shrinks with the block length. With BlockLength 512 at 44100 Hz it is 22050
    // - 2560 = 19490.
    ClampValue(f, 40.0, nyquist - 5.0 * FState->BlockLength);
    FCutoff = f;
    MaskFPUExceptions();
    // r is the damping: about 1.299 at the lowest Resonance and 0 at FRes 1.3. At that point B2
    // becomes (1 + c^2) / (1 + c^2) = 1, putting both poles on the unit circle.
    const double r = 1.3 - FRes;
    // Values above 1 become 0, so the branch below sees only 0 for the low-pass; any other
    // remaining value takes the high-pass branch.
    if (FMode > 1) FMode = 0;
    // For example, a high-pass at 8000 Hz and 44100 Hz gives c = tan(pi x 8000 / 44100), about
    // 0.640.
    const double c = std::tan(FPiPeriod * FCutoff);
    MaskFPUExceptions();
    const double c2 = c * c;
    const double rc = r * c;
    // A1 normalizes the section. A1 and A3 are always equal, and A2 is twice A1 with the mode's
    // sign.
    Coefs.A1 = 1.0 / (1.0 + rc + c2);
    Coefs.A3 = Coefs.A1;
    Coefs.B2 = (1.0 - rc + c2) * Coefs.A1;
    if (FMode == 0) {
        Coefs.A2 = 2.0 * Coefs.A1;
        Coefs.B1 = 2.0 * (1.0 - c2) * Coefs.A1;
    } else {
        Coefs.A2 = -2.0 * Coefs.A1;
        Coefs.B1 = 2.0 * (c2 - 1.0) * Coefs.A1;
    }
}

// Unlike the resonant section, this family keeps a fixed damping of the square root of 2.
// Resonance and Bandwidth only matter where a Design reads them.
TCustomButterworthFilter2::TCustomButterworthFilter2() {
    CutoffMin = 0.001;
    CutoffMax = 22050.0;
    BandMin = 0.001;
    BandMax = 22050.0;
    ResMin = 0.001;
    ResMax = 0.999;
}

void TCustomButterworthFilter2::Reset() {
    TDSPControl::Reset();
    History = TSectionHistory{};
}

void TCustomButterworthFilter2::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TCustomButterworthFilter2::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, TSectionHistory& h, double x) { return Step(k, h, x); });
}

double TCustomButterworthFilter2::MagnitudeAt(double frequency) const {
    return BiquadMagnitude({Coefs.A0, Coefs.A1, Coefs.A2, Coefs.B1, Coefs.B2}, frequency, FState->SampleRate);
}

double TCustomButterworthFilter2::CornerFrequency() const {
    // At the very top the prewarped angle would pass pi/2 (pi in single precision)
    // and flip the tangent's sign, giving a double pole on the unit circle.
    return std::min(SingleInv22050 * Frequency * FState->Nyquist, 0.999 * FState->Nyquist);
}

void TButterworthFilterLP2::Design() {
    FCutoff = CornerFrequency();
    // The cotangent form keeps the low-pass formula in the same shape as the high-pass. The
    // numerator sums to 4 A0 and the denominator to 1 + B1 + B2 = 4 A0, so the DC gain is 1.
    const double c = 1.0 / std::tan(FPiPeriod * FCutoff);
    const double s2 = SingleSqrt2;
    Coefs.A0 = 1.0 / (1.0 + s2 * c + c * c);
    Coefs.A1 = 2.0 * Coefs.A0;
    Coefs.A2 = Coefs.A0;
    Coefs.B1 = 2.0 * (1.0 - c * c) * Coefs.A0;
    Coefs.B2 = (1.0 - s2 * c + c * c) * Coefs.A0;
}

void TButterworthFilterHP2::Design() {
    FCutoff = CornerFrequency();
    // With tan in place of cot and a sign-flipped A1 and B1, the section mirrors the low-pass: the
    // gain at Nyquist is 1.
    const double c = std::tan(FPiPeriod * FCutoff);
    const double s2 = SingleSqrt2;
    Coefs.A0 = 1.0 / (1.0 + s2 * c + c * c);
    Coefs.A1 = -2.0 * Coefs.A0;
    Coefs.A2 = Coefs.A0;
    Coefs.B1 = 2.0 * (c * c - 1.0) * Coefs.A0;
    Coefs.B2 = (1.0 - s2 * c + c * c) * Coefs.A0;
}

void TButterworthFilterBP2::Design() {
    FCutoff = CornerFrequency();
    // Bandwidth is a fraction of Nyquist. For example, 0.5 at 44100 Hz gives FBand 11025, so C =
    // cot(pi/4) = 1, A0 = 0.5 and B2 = 0.
    FBand = FState->Nyquist * Bandwidth;
    C = 1.0 / std::tan(FPiPeriod * FBand);
    D = 2.0 * std::cos(FTwoPiPeriod * FCutoff);
    Coefs.A0 = 1.0 / (1.0 + C);
    Coefs.A1 = 0.0;
    // With A1 at 0 and A2 at -A0, the zeros fall at DC and Nyquist.
    Coefs.A2 = -Coefs.A0;
    Coefs.B1 = -C * D * Coefs.A0;
    Coefs.B2 = (C - 1.0) * Coefs.A0;
}

void TButterworthFilterBR2::Design() {
    FCutoff = CornerFrequency();
    FBand = FState->Nyquist * Bandwidth;
    const double c = std::tan(FPiPeriod * FBand);
    // The numerator 1 - d z^-1 + z^-2 vanishes where 2cos(w) equals d, which is at the corner.
    const double d = 2.0 * std::cos(FTwoPiPeriod * FCutoff);
    Coefs.A0 = 1.0 / (1.0 + c);
    Coefs.A1 = -d * Coefs.A0;
    Coefs.A2 = Coefs.A0;
    Coefs.B1 = Coefs.A1;
    Coefs.B2 = (1.0 - c) * Coefs.A0;
}

// ---- Ladder and resonant filters ----

T24DBResonantFilterLP::T24DBResonantFilterLP() {
    ResMin = 0.001;
    ResMax = 3.999;
    CutoffMin = 0.1;
    CutoffMax = 1.0;
    // During construction the virtual Design resolves to this class's own Design.
    Recalculate();
}

void T24DBResonantFilterLP::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void T24DBResonantFilterLP::Design() {
    const long double L = FState->SampleRate * 0.24L;
    // Frequency 22050 reaches L, which maps onto FCutoff 1.0. Lower frequencies fall linearly
    // towards 0.1.
    const long double f0 = SingleInv22050 * Frequency * L;
    FCutoff = MapRange(static_cast<double>(f0), 0.001, static_cast<double>(L), 0.1, 1.0);
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    // For example, FCutoff 0.5 gives a coefficient of 0.58 and a^2 = 0.3364. G is then 0.35013 x
    // 0.1132, about 0.0396, and the feedback scale is 1 - 0.0505, about 0.9495, times FRes.
    FCoefA = static_cast<double>(1.16L * FCutoff);
    const long double a2 = static_cast<long double>(FCoefA) * FCoefA;
    Coefs.A = FCoefA;
    Coefs.G = static_cast<double>(0.35013L * a2 * a2);
    FCoefB = static_cast<double>((1.0L - 0.15L * a2) * FRes);
    Coefs.Feedback = FCoefB;
}

// Four identical one-pole stages, each adding 0.3 of its previous input and (1 - A) of its
// previous output. The feedback subtracts the last sample's fourth-stage output from the scaled
// input.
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

void T24DBResonantFilterLP::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void T24DBResonantFilterLP::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

T24DBResonantFilter3::T24DBResonantFilter3() {
    CutoffMin = 10.001;
    CutoffMax = 16384.0;
    ResMin = 0.001;
    ResMax = 1.0;
}

void T24DBResonantFilter3::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void T24DBResonantFilter3::Design() {
    const double L = FState->SampleRate * 0.12;
    FCutoff = SingleInv22050 * Frequency * L;
    ClampValue(FCutoff, 0.001, L);
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    // f is the cutoff as a fraction of Nyquist. For example, at 44100 Hz, Frequency 22050 gives
    // FCutoff 5292 and f = 0.24, so K is about -0.228 and P about 0.386.
    const double f = FTwoPeriod * FCutoff;
    FCoefA = f;
    const long double lf = f;
    Coefs.K = static_cast<double>(3.6L * lf - 1.6L * lf * lf - 1.0L);
    Coefs.P = (Coefs.K + 1.0) * 0.5;
    // The guard avoids raising 0 to a power when f is not positive; the feedback then becomes 0.
    const double s = f > 0 ? static_cast<double>(std::pow(lf, (1.0L - Coefs.P) * 1.386249L)) : 0.0;
    FCoefB = FRes * s;
    Coefs.Feedback = FCoefB;
}

// Each stage computes y = P(x + previous x) - K y, fed by the stage before it. The input first
// loses the fourth stage's last output times Feedback.
double T24DBResonantFilter3::Step(const TCoefficients& k, THistory& h, double x) {
    x = x - k.Feedback * h.Y4;
    h.Y1 = k.P * x + k.P * h.X0 - k.K * h.Y1;
    h.Y2 = k.P * h.Y1 + k.P * h.OldY1 - k.K * h.Y2;
    h.Y3 = k.P * h.Y2 + k.P * h.OldY2 - k.K * h.Y3;
    h.Y4 = k.P * h.Y3 + k.P * h.OldY3 - k.K * h.Y4;
    h.X0 = x;
    h.OldY1 = h.Y1;
    h.OldY2 = h.Y2;
    h.OldY3 = h.Y3;
    return h.Y4;
}

void T24DBResonantFilter3::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void T24DBResonantFilter3::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

TCustom24dBResonantFilter::TCustom24dBResonantFilter() {
    CutoffMin = 0.001;
    CutoffMax = 1.0;
    ResMin = 0.001;
    ResMax = 0.88;
    FTuning = 2;
    FMode = 0;
}

T24DBResonantFilterLP2::T24DBResonantFilterLP2() {
    FMode = 0;
    // Input is scaled down by 100 and output up by 100, so the cubic clip in Step acts on a signal
    // 100 times smaller.
    FInScale = 0.01f;
    FOutScale = 100.0;
    FClip = 0.166667f;
}

T24DBResonantFilterHP2::T24DBResonantFilterHP2() {
    FMode = 1;
    FInScale = 0.001f;
    FOutScale = 1000.0;
    FClip = 0.166667f;
}

T24DBResonantFilterBP2::T24DBResonantFilterBP2() {
    FMode = 2;
    FInScale = 0.001f;
    FOutScale = 1000.0;
    FClip = 0.166667f;
}

void TCustom24dBResonantFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void TCustom24dBResonantFilter::Design() {
    const double f = SingleInv22050 * Frequency;
    FCutoff = f;
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    // For example, f = 0.5 gives q = 0.5 and p = 0.5 + 0.2 = 0.7, so K = 0.4. The feedback scale
    // is 1 + 0.5 x 0.5 x (0.5 + 1.4) = 1.475 times FRes.
    const long double q = 1.0L - f;
    const double p = static_cast<double>(f + 0.8L * f * q);
    FCoefA = 2.0 * p - 1.0;
    FCoefB = static_cast<double>(FRes * (1.0L + 0.5L * q * (1.0L - q + 5.6L * q * q)));
    Coefs = {p, FCoefA, FCoefB, FInScale, FOutScale, FClip, FMode};
}

double TCustom24dBResonantFilter::Step(const TCoefficients& k, THistory& h, double input) {
    const double x = input * k.InScale - k.Feedback * h.B4;
    double t1 = h.B1;
    h.B1 = (x + h.B0) * k.P - h.B1 * k.K;
    const double t2 = h.B2;
    h.B2 = (h.B1 + t1) * k.P - h.B2 * k.K;
    t1 = h.B3;
    h.B3 = (h.B2 + t2) * k.P - h.B3 * k.K;
    h.B4 = (h.B3 + t1) * k.P - h.B4 * k.K;
    // A soft clip, B4 - B4^3 x Clip, applied inside the loop, so its effect returns through the
    // feedback.
    h.B4 = h.B4 - h.B4 * h.B4 * h.B4 * k.Clip;
    h.B0 = x;
    // Mode 0 gives the ladder output, 1 the input minus that output, and 2 three times the
    // difference of the last two stages. Any other mode outputs 0.
    switch (k.Mode) {
    case 0: return h.B4 * k.OutScale;
    case 1: return (x - h.B4) * k.OutScale;
    case 2: return 3.0 * (h.B3 - h.B4) * k.OutScale;
    default: return 0.0;
    }
}

void TCustom24dBResonantFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TCustom24dBResonantFilter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

TXResonantFilter1::TXResonantFilter1() {
    CutoffMin = 0.001;
    CutoffMax = 0.999;
    ResMin = 0.001;
    ResMax = 0.999;
}

void TXResonantFilter1::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void TXResonantFilter1::Design() {
    // Frequency is capped at 16384 before the mapping, so FCutoff never reaches the top of its
    // 0.001 to 0.999 range.
    const double f0 = std::min(Frequency, 16384.0) * SingleInv22050 * FCutoffLimit;
    FCutoff = MapRange(f0, 0.001, FCutoffLimit, 0.001, 0.999);
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    Coefs.F = FCutoff;
    // Feedback grows as the cutoff rises. For example, FCutoff 0.5 with FRes 0.5 gives 0.5 + 1.0 =
    // 1.5.
    Coefs.Feedback = FRes + FRes / (1.0 - FCutoff);
}

void TXResonantFilter1::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TXResonantFilter1::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TMoogFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    RateQuarter = FState->SampleRate * 0.25f;
    // PiPerRate is close to pi / rate, converting a cutoff in Hz into an angle per sample.
    PiPerRate = static_cast<double>(6.28319L / (2.0L * FState->SampleRate));
}

void TMoogFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void TMoogFilter::Design() {
    Coefs.Res = static_cast<double>(Resonance * 4.2L);
    // fc is kept between 10 Hz and a quarter of the rate. For example, Frequency 16384 at 44100 Hz
    // gives 11025 Hz and F of about pi/4.
    double fc = std::min(Frequency, 16384.0) * (1.0 / 16384.0) * RateQuarter;
    if (fc < 10.0)
        fc = 10.0;
    else if (fc > RateQuarter)
        fc = RateQuarter;
    FCutoff = fc;
    Coefs.F = PiPerRate * fc;
}

double TMoogFilter::Step(const TCoefficients& k, THistory& h, double x) {
    const double a = k.F - 1.0;
    const double b = 0.7692307692307693 * k.F;
    // The first pass uses coefficients averaged with the previous sample's and an averaged input,
    // minus the last feedback. The second pass runs from the current input at the current
    // coefficients.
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

void TMoogFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TMoogFilter::ProcessArray(double* a) {
#if defined(__x86_64__) || defined(__i386__)
    // Clears the low six status bits of MXCSR so that only flags raised during this block are seen
    // afterwards.
    constexpr unsigned flags = 0x3F, denormalFlag = 0x02;
    _mm_setcsr(_mm_getcsr() & ~flags);
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
    const unsigned status = _mm_getcsr();
    _mm_setcsr(status & ~flags);
    // When the flag named denormalFlag was raised, Reset clears the history and FInput/FOutput, so
    // the next block starts from zero state.
    if (status & denormalFlag) Reset();
#else
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
#endif
}

void T303Filter::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    MaxCutoff = FState->SampleRate * 0.2;
}

void T303Filter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void T303Filter::Design() {
    FCoefB = static_cast<double>(Resonance * 1.15L);
    double c = std::min(Frequency, 16384.0);
    // The cutoff is held between 1 Hz and a fifth of the rate, then normalized to Nyquist as fc.
    c = (FreqScale * c + FreqOffset) * (1.0 / 16384.0) * MaxCutoff;
    if (c < 1.0)
        c = 1.0;
    else if (c > MaxCutoff)
        c = MaxCutoff;
    FCoefA = c;
    const long double fc = c / (FState->SampleRate * 0.5);
    // The cubic in fc gives the stage pole. For example, fc = 0.4 gives k of about -0.0005 and P
    // of about 0.4997.
    const long double k = ((-2.7528L * fc + 3.0429L) * fc + 1.718L) * fc - 0.9984L;
    const long double res = ((k + 1.0L) * (-2.7079L) + 10.963L - 14.934L + 8.4974L) * FCoefB;
    Coefs.K = static_cast<double>(k);
    Coefs.Res = static_cast<double>(res);
    Coefs.P = static_cast<double>((k + 1.0L) * 0.5L);
    Coefs.Drive = Bandwidth;
}

double T303Filter::Saturate(double z) {
    // (e^(2y) - 1) / (e^(2y) + 1) is tanh(y), so the output lies between -1 and 1. A zero input
    // gives exactly 0, and an overflowing exponential returns 1.
    const double e = z == 0.0 ? 1.0 : std::exp(2.0 * z * 0.999999327347282);
    // A saturated exponential would give inf / inf.
    if (std::isinf(e)) return 1.0;
    const double d = e + 1.0;
    return d == 0.0 ? 0.0 : (e - 1.0) / d;
}

double T303Filter::Step(const TCoefficients& k, THistory& h, double x) {
    // The feedback uses PrevF, set on the previous sample from the fourth stage two samples back,
    // so it lags the ladder by two samples.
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

void T303Filter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void T303Filter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

// ---- State-variable, notch and resonator filters ----

TCustomStateVariableFilter::TCustomStateVariableFilter() : TCustomStateVariableFilter(0.001, 0.999, 0.03, 0.999, 0) {}

// Every state-variable filter sets FTuning to 4. The default constructor passes limits 0.001 to
// 0.999 for cutoff, 0.03 to 0.999 for resonance, and mode 0.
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

void TCustomStateVariableFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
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
        // Reduces to Frequency x c / 2.8. For example, mode 0 at 8000 Hz gives 8000 x 0.000022 /
        // 2.8, about 0.0629.
        FCutoff = static_cast<double>(Frequency / (rate * 2.8L) * (rate * c));
    }
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    // Inverts the mapped value within its limits, so the highest Resonance gives FRes = ResMin,
    // i.e. 0.03.
    FRes = ResMin + ResMax - FRes;
    FBand = MapRange(Bandwidth, 0, 1, BandMin, BandMax);
    Limit(FBand, BandMin, BandMax);
    Passes = 2;
    FCoefA = std::exp((0.003875863833152 * FCutoff - 69.0) * 0.05776226504658) * FRateCenti;
    // The test also catches a NaN, not just 0 or a negative value, before FCoefA is used as a
    // divisor.
    if (!(FCoefA > 0.0)) FCoefA = 0.001;
    F = 2.0 * std::sin(FRatePi / (Passes * FCoefA));
    QCoef = 2.0 * std::cos(SingleHalfPi * static_cast<double>(std::pow(static_cast<long double>(FRes), 0.1L)));
    Scale = QCoef == 0.0 ? 0.0 : std::sqrt(0.5 * QCoef + 0.01f);
}

double TCustomStateVariableFilter::Step(const TCoefficients& k, THistory& h, double x) {
    double out = 0.0;
    double v = x * k.Scale;
    // Each pass feeds the chosen output into the next as its input, so with Passes 2 the filter
    // runs twice in series per sample.
    for (int pass = 0; pass < k.Passes; ++pass) {
        FlushTiny(v);
        FlushTiny(h.Low);
        // A cubic soft limit on Band, applied before the update, keeps the band-pass integrator
        // bounded.
        h.Band = h.Band - 0.001 * h.Band * h.Band * h.Band;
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
        v = out;
    }
    return out;
}

void TCustomStateVariableFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TCustomStateVariableFilter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

TIIRNotchFilter::TIIRNotchFilter() {
    CutoffMin = 10.001;
    CutoffMax = 16384.0;
    ResMin = 0.001;
    ResMax = 0.999;
    FMode = FTuning = FVariant = 0;
}

void TIIRNotchFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void TIIRNotchFilter::Design() {
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    FRes = MapRange(Resonance, 0, 1, ResMin, ResMax);
    Limit(FRes, ResMin, ResMax);
    CosW = std::cos(FTwoPiPeriod * FCutoff);
    // G scales the numerator G(1 - 2cos(w) z^-1 + z^-2), whose zeros lie at the corner. The
    // denominator 1 - 2 FRes cos(w) z^-1 + FRes^2 z^-2 places the poles at radius FRes on the same
    // angle.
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
    double y = h.Out;
    // Only the returned value is clamped; the history keeps the unclamped Out.
    Limit(y, -32768.0, 32767.0);
    return y;
}

void TIIRNotchFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TIIRNotchFilter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

TResonatorFilter2::TResonatorFilter2() {
    CutoffMin = 0.001;
    CutoffMax = 22050.0;
    BandMin = 1.0;
    BandMax = 22050.0;
}

void TResonatorFilter2::Design() {
    FBand = MapRange(Bandwidth, 0, 1, 1.0, 22050.0);
    Limit(FBand, 1.0, 22050.0);
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    // R is the pole radius from the bandwidth. For example, FBand 1 at 44100 Hz gives R of about
    // 0.99986, and wider bands shrink R.
    Coefs.R = std::exp(-SingleTwoPi * FBand * FState->SamplePeriod);
    Coefs.B1 = -4.0 * Coefs.R / (1.0 + Coefs.R) * std::cos(FTwoPiPeriod * FCutoff);
    Coefs.B0 = std::sqrt(1.0 - Coefs.B1 * Coefs.B1 / (4.0 * Coefs.R)) * (1.0 - Coefs.R);
}

void TResonatorFilter2::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TResonatorFilter2::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

// ---- C-filters, pinking filter, simple and pole filters ----

TCustomCFilter::TCustomCFilter() {
    ResMin = 1.0;
    ResMax = 255.0;
    CutoffMin = 0.001;
    CutoffMax = 22050.0;
}

void TCustomCFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void TCFilterXBP::Design() {
    FRes = MapRange(Resonance, 0, 1, 1.0, 255.0);
    Limit(FRes, 1.0, 255.0);
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    // R is FRes / 256, so FRes 128 gives R = 0.5 and B2 = -0.25.
    const double R = FRes * 0.00390625;
    const double c = std::cos(FTwoPiPeriod * FCutoff);
    Coefs.G = std::sqrt(1.0 + R * (2.0 + R - 4.0 * c * c)) * (1.0 - R);
    Coefs.B1 = 2.0 * c * R;
    Coefs.B2 = -R * R;
}

void TCFilterXBP::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TCFilterXBP::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TCFilterXPhaser::Design() {
    const double g = 1.5 * Resonance + 0.4;
    // The clamp level runs from 0.25 at Bandwidth 0 to 4.25 at Bandwidth 1.
    Coefs.Limit = 4.0 * Bandwidth + 0.25;
    FCutoff = SingleInv22050 * Frequency * FState->Nyquist;
    const double w = SingleTwoPi * FCutoff / FState->SampleRate;
    const double c = std::cos(w), s = std::sin(w);
    const double g2 = g * g;
    Coefs.A0 = g2;
    Coefs.A1 = -2.0 * (c / g) * g2;
    // The bracket equals (c^2 + s^2) / g^2, so A2 works out to 1. B2 likewise reduces to -g^2, and
    // g = 0.4 at Resonance 0 gives A0 = 0.16 and B2 = -0.16.
    Coefs.A2 = ((c / g) * (c / g) + (s / g) * (s / g)) * g2;
    Coefs.B1 = 2.0 * g * c;
    Coefs.B2 = -(g * s) * (g * s) - (g * c) * (g * c);
}

double TCFilterXPhaser::Step(const TCoefficients& k, THistory& h, double x, bool limited) {
    // The feedback terms are added, not subtracted, so the signs of B1 and B2 carry the feedback
    // direction.
    double y = x * k.A0 + h.X1 * k.A1 + h.X2 * k.A2 + h.Y1 * k.B1 + h.Y2 * k.B2;
    if (limited) Limit(y, -k.Limit, k.Limit);
    h.X2 = h.X1;
    h.X1 = x;
    h.Y2 = h.Y1;
    h.Y1 = y;
    return y;
}

// Compute leaves y unbounded, while ProcessArray clamps every sample to plus or minus Limit.
void TCFilterXPhaser::Compute() { FOutput = Step(FShared.Acquire(), History, FInput, false); }

void TCFilterXPhaser::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x, true); });
}

TPinkNoiseFilter::TPinkNoiseFilter() {
    CutoffMin = 0.01;
    CutoffMax = 4.0;
}

void TPinkNoiseFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

// Frequency 22050 gives 4, the top of the cutoff range.
void TPinkNoiseFilter::Design() { FCutoff = 4.0 * SingleInv22050 * Frequency; }

void TPinkNoiseFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TPinkNoiseFilter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TCustomSimpleFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPCustomFilter::UpdateDSPXState(p);
    MaxCut = FState->SampleRate * 0.125;
    // MaxCut is an eighth of the rate. TwoPiPeriodSimple is close to 2 pi / rate.
    TwoPiPeriodSimple = static_cast<double>(FState->SamplePeriod * 6.28319L);
}

void TCustomSimpleFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

void TCustomSimpleFilter::Design() {
    // For example, at 44100 Hz MaxCut is 5512.5, and Frequency 8192 gives 2756.25 Hz, so the
    // coefficient is about 0.3927. Results below 10 Hz are raised to 10.
    FCoefA = std::min(Frequency, 16384.0) * (1.0 / 16384.0) * MaxCut;
    if (FCoefA < 10.0)
        FCoefA = 10.0;
    else if (FCoefA > MaxCut)
        FCoefA = MaxCut;
    FCoefA = TwoPiPeriodSimple * FCoefA;
    FCoefs.A = FCoefA;
}

void TSimpleLP::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TSimpleLP::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TSimpleHP::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TSimpleHP::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TSimpleFilter2::Design() {
    TCustomSimpleFilter::Design();
    // FCoefB runs from 2 at Resonance 0 down to 0 at Resonance 1.
    FCoefB = (1.0 - Resonance) * 2.0;
    // Overrides the base result with the raw Frequency in Hz, without the 16384 normalization,
    // kept between 10 and MaxCut.
    FCoefA = Frequency;
    if (FCoefA < 10.0)
        FCoefA = 10.0;
    else if (FCoefA > MaxCut)
        FCoefA = MaxCut;
    FCoefA = TwoPiPeriodSimple * FCoefA;
    FCoefs.A = FCoefA;
    FCoefs.B = FCoefB;
}

void TSimpleLP2Pole::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TSimpleLP2Pole::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TSimple1F2Pole::Design() {
    FCoefs.M = static_cast<double>(Resonance * 0.4L);
    FCoefs.N = 1.0 - FCoefs.M;
    const double w = std::min(Frequency, 16384.0) * (1.0 / 16384.0);
    FCoefs.K1 = (1.0 + 5.0 * w) * TwoPiPeriodSimple;
    // k2 runs from 10 at Frequency 0 to 210 at 16384 before the MaxCut bound.
    double k2 = (1.0 + 20.0 * w) * 10.0;
    if (k2 < 10.0)
        k2 = 10.0;
    else if (k2 > MaxCut)
        k2 = MaxCut;
    FCoefs.K2 = k2 * TwoPiPeriodSimple;
    FCoefs.Gain = 30.0;
}

void TSimple1F2Pole::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TSimple1F2Pole::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TCustomPoleFilter::Reset() {
    TDSPControl::Reset();
    History = THistory{};
}

// Fc is Frequency normalized to 0 to 1, with anything above 16384 treated as 16384.
void TCustomPoleFilter::Design() { Fc = std::min(Frequency, 16384.0) * (1.0 / 16384.0); }

void TCustomPoleFilter::Compute() { FOutput = Step(FShared.Acquire(), History, FInput); }

void TCustomPoleFilter::ProcessArray(double* a) {
    RunBlock(a, FState->BlockLength, FShared.Acquire(), History,
             [](const TCoefficients& k, THistory& h, double x) { return Step(k, h, x); });
}

void TPoleDCBlockFilter::Design() {
    TCustomPoleFilter::Design();
    // The third value runs from -0.8 at Fc 0 to -1.0 at Fc 1.
    Coefs = {1.0, -1.0, -(0.8 + 0.2 * Fc)};
}

void TPoleAllpassFilter::Design() {
    TCustomPoleFilter::Design();
    // k runs from -1 at Fc 0 through 0 at Fc 0.5 to 1 at Fc 1.
    const double k = 2.0 * Fc - 1.0;
    Coefs = {k, 1.0, k};
}
