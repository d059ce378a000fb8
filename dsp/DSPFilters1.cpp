#include "dsp/DSPFilters1.h"

#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <exception>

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
    CutoffMin = 0.001;
    CutoffMax = 22500.0;
    ResMin = 0.001;
    ResMax = 0.999;
    BandMin = 0.001;
    BandMax = 0.999;
}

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

void TRBJFilter::Design() {
    TCustomRBJFilter::Design();
    Omega = SingleTwoPi * FCutoff / FState->SampleRate;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    // Q = 32 FRes
    Alpha = SinW / (64.0 * FRes);
}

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

TLowLP2::TLowLP2() {
    FreqScale = 0.0625;
    FreqOffset = 340.0;
}

void TRBJFilterHP::Design() {
    TRBJFilter::Design();
    const double c = CosW;
    RawB0 = (1.0 + c) / 2.0;
    RawB1 = -(1.0 + c);
    RawB2 = (1.0 + c) / 2.0;
    RawA0 = 1.0 + Alpha;
    RawA1 = -2.0 * c;
    RawA2 = 1.0 - Alpha;
    Normalize();
    // The low cut always sits at 25 x 0.49 Hz.
    SetFrequency(25.0);
}

void TRBJFilterBTP::Design() {
    TCustomRBJFilter::Design();
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    Alpha = SinW * SinhValue(0.5 * SingleLn2 * FBand * BandScale * Omega / SinW);
}

static void SetRaw(TCustomRBJFilter& f, double b0, double b1, double b2, double a0, double a1, double a2) {
    f.RawB0 = b0;
    f.RawB1 = b1;
    f.RawB2 = b2;
    f.RawA0 = a0;
    f.RawA1 = a1;
    f.RawA2 = a2;
    f.Normalize();
}

void TRBJFilterBPFS::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, FRes * Alpha, 0.0, -FRes * Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterBPFP::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, Alpha, 0.0, -Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterNotch::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, 1.0, -2.0 * CosW, 1.0, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterAPF::Design() {
    TRBJFilterBTP::Design();
    SetRaw(*this, 1.0 - Alpha, -2.0 * CosW, 1.0 + Alpha, 1.0 + Alpha, -2.0 * CosW, 1.0 - Alpha);
}

void TRBJFilterPeakIngEQ::Design() {
    TCustomRBJFilter::Design();
    FRes = 1.9675 * FRes;
    ShelfA = std::exp(2.302585092994 * FRes);
    Omega = FTwoPiPeriod * FCutoff;
    SinW = std::sin(Omega);
    CosW = std::cos(Omega);
    Alpha = SinW == 0.0 ? 0.0 : SinW * SinhValue(0.5 * SingleLn2 * FBand * Omega / SinW);
    const double a = ShelfA;
    SetRaw(*this, 1.0 + Alpha * a, -2.0 * CosW, 1.0 - Alpha * a, 1.0 + Alpha / a, -2.0 * CosW, 1.0 - Alpha / a);
}

void TRBJFilterShelf::Design() {
    TCustomRBJFilter::Design();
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
    BetaSin = SinW * Beta;
}

void TRBJFilterLowShelf::Design() {
    TRBJFilterShelf::Design();
    const double a = ShelfA, c = CosW, bs = BetaSin;
    SetRaw(*this, a * ((a + 1) - (a - 1) * c + bs), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - bs),
           (a + 1) + (a - 1) * c + bs, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - bs);
}

void TRBJFilterHighShelf::Design() {
    TRBJFilterShelf::Design();
    const double a = ShelfA, c = CosW, bs = BetaSin;
    SetRaw(*this, a * ((a + 1) + (a - 1) * c + bs), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - bs),
           (a + 1) - (a - 1) * c + bs, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - bs);
}
