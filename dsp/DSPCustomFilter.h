// The filter base every filter family derives from: three parameters with their
// limits, the values derived from them and from the rate, the modulated port
// paths, and the templates that give a family its coefficient hand-over, its
// signal history and its sample and block paths once for all.
//
// Threading: parameter setters run on the GUI thread and recalculate there; the
// finished coefficient set is published through a TCoefficientExchange, and
// Compute/ProcessArray (audio thread) take the newest complete set at their start.
// The signal history belongs to the processing thread.
#pragma once

#include "dsp/DSPControl.h"

#include <cstdint>

// Constants stored in single precision and used at that precision.
constexpr float SinglePi = 3.14159265358979323846f;
constexpr float SingleTwoPi = 6.28318530717958647692f;
constexpr float SingleHalfPi = 1.57079632679489661923f;
constexpr float SingleInv22050 = 1.0f / 22050.0f;
constexpr float SingleLn2 = 0.69314718055994530942f;
constexpr float SingleSqrt2 = 1.41421356237309504880f;

// Runs `step` over a block in place with the coefficients and the history held
// in locals; the history is written back once at the end.
template <class TCoefs, class THistory, class TStep>
inline void RunBlock(double* a, std::int32_t count, const TCoefs& coefs, THistory& history, TStep step) {
    const TCoefs k = coefs;
    THistory h = history;
    for (std::int32_t i = 0; i < count; ++i) a[i] = step(k, h, a[i]);
    history = h;
}

// The same over one block of the state record, four samples a turn
// (BlockQuarter turns, then BlockRemainder single samples).
template <class TCoefs, class THistory, class TStep>
inline void RunUnrolled(double* a, const TDSPXState& s, const TCoefs& coefs, THistory& history, TStep step) {
    const TCoefs k = coefs;
    THistory h = history;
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

// Above the maximum becomes the maximum, otherwise below the minimum the minimum.
inline double Limited(double x, double lo, double hi) {
    if (x > hi) return hi;
    if (x < lo) return lo;
    return x;
}

// Direct-form-I biquad y = B0 x + B1 x1 + B2 x2 - A1 y1 - A2 y2.
struct TBiquadCoefficients {
    double B0 = 0.0, B1 = 0.0, B2 = 0.0, A1 = 0.0, A2 = 0.0;
};
// Magnitude of a biquad at `frequency` for the sample rate `rate`.
double BiquadMagnitude(const TBiquadCoefficients& c, double frequency, double rate);

// History of a second-order section: inputs and outputs one and two samples back.
struct TSectionHistory {
    double X1 = 0.0, X2 = 0.0, Y1 = 0.0, Y2 = 0.0;
};

// One step of a direct-form-I section, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
// summed in that order, whatever a family calls its coefficients.
template <class THistory>
inline double SectionStep(double b0, double b1, double b2, double a1, double a2, THistory& h, double x) {
    const double y = b0 * x + b1 * h.X1 + b2 * h.X2 - a1 * h.Y1 - a2 * h.Y2;
    h.X2 = h.X1;
    h.X1 = x;
    h.Y2 = h.Y1;
    h.Y1 = y;
    return y;
}

class TDSPCustomFilter : public TDSPControl {
public:
    TDSPCustomFilter();
    ~TDSPCustomFilter() override;

    void UpdateDSPXState(TDSPXState* p) override;
    void Reallocate() override;
    void ReleaseBuffers() override;
    void ClearBufferPointers() override;
    void ProcessBuffer() override;
    // Derives every value from the parameters, then publishes the finished set to
    // the processing side in one step.
    void Recalculate() final;

    virtual void SetFrequency(double value);
    virtual void SetResonance(double value);
    virtual void ProcessModFreq();
    virtual void ProcessModRes();
    virtual void ProcessModFreqRes();
    virtual void ProcessModBand();
    virtual void ProcessModFreqBand();
    // The per-sample variants: modulation and signal at the index the host is at.
    virtual void ProcessModFreqAt(std::int32_t index);
    virtual void ProcessModResAt(std::int32_t index);
    virtual void ProcessModFreqResAt(std::int32_t index);
    virtual void ProcessModBandAt(std::int32_t index);
    virtual void ProcessModBandFreqAt(std::int32_t index);
    virtual void SetBandwidth(double value);

    double Frequency = 8000.0;
    double Resonance = 0.001;
    double Bandwidth = 0.5;

    double Cutoff() const { return FCutoff; }
    double Res() const { return FRes; }
    double Band() const { return FBand; }
    double CoefA() const { return FCoefA; }
    double CoefB() const { return FCoefB; }
    std::int16_t Mode() const { return FMode; }
    void SetLocked(std::int32_t locked) { FLocked = locked; }

protected:
    // The family's coefficient formulas (the base maps the three parameters unless FLocked).
    virtual void Design();
    // Hands the designed coefficients to the processing side.
    virtual void PublishCoefficients() {}
    // Resonance and Bandwidth mapped from 0..1 onto their limits and held there.
    double MappedRes() const { return Limited(MapRange(Resonance, 0, 1, ResMin, ResMax), ResMin, ResMax); }
    double MappedBand() const { return Limited(MapRange(Bandwidth, 0, 1, BandMin, BandMax), BandMin, BandMax); }
    // FInput from `in`, Compute, the flushed FOutput into FBufferB, for FrameCount samples or one.
    void FlushedLoop(const double* in);
    void FlushedStep(std::int32_t index);

public:
    double CutoffMin = 10.001, CutoffMax = 16384.0;
    double ResMin = 0.001, ResMax = 0.999;
    double BandMin = 0.001, BandMax = 22050.0;

protected:
    double FCutoff = 0.0, FRes = 0.0, FBand = 0.0;
    double FRateCenti = 0.0, FRatePi = 0.0, FRateTwoPi = 0.0;
    double FPiPeriod = 0.0, FTwoPiPeriod = 0.0, FTwoPeriod = 0.0, FCutoffLimit = 0.0;
    double FCoefA = 0.0, FCoefB = 0.0;
    std::int16_t FMode = 0, FTuning = 0, FVariant = 0;
    bool FModulateCutoff = false;
    std::int32_t FLocked = 0;
    double* FBufferC = nullptr;
    double* FBufferD = nullptr;
    double* FBufferE = nullptr;
};

// A filter with a coefficient set `Coefs` that its Design fills and that reaches
// the audio thread whole, and a signal history `History` that Reset clears.
template <class TCoefs, class THist>
class TCoefficientFilter : public TDSPCustomFilter {
public:
    using TCoefficients = TCoefs;
    using THistory = THist;

    void Reset() override {
        TDSPControl::Reset();
        History = THistory{};
    }

    TCoefficients Coefs;
    THistory History;

protected:
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

// Compute and ProcessArray of a family from its one sample step,
// `static double TFamily::Step(const TCoefficients&, THistory&, double x)`: the
// block path runs it without virtual calls, coefficients and history in locals.
template <class TFamily, class TBase, bool Unrolled = false>
class TSteppedFilter : public TBase {
public:
    using typename TBase::TCoefficients;
    using typename TBase::THistory;

    void Compute() override { this->FOutput = TFamily::Step(this->FShared.Acquire(), this->History, this->FInput); }

    void ProcessArray(double* a) override {
        const auto step = [](const TCoefficients& k, THistory& h, double x) { return TFamily::Step(k, h, x); };
        if constexpr (Unrolled)
            RunUnrolled(a, *this->FState, this->FShared.Acquire(), this->History, step);
        else
            RunBlock(a, this->FState->BlockLength, this->FShared.Acquire(), this->History, step);
    }
};

// The usual family base: its coefficient set and history, and its paths around Step.
template <class TFamily, class TCoefs, class THist, bool Unrolled = false>
using TFilterFamily = TSteppedFilter<TFamily, TCoefficientFilter<TCoefs, THist>, Unrolled>;
