// The filter base and the filter families of the catalogue: RBJ biquads,
// Butterworth-type sections, ladder and resonant filters, state-variable, notch
// and resonator filters, and the small simple, pole, C- and pinking filters.
//
// Threading: parameter setters run on the GUI thread and recalculate there; the
// finished coefficient set is published through a TCoefficientExchange, and
// Compute/ProcessArray (audio thread) take the newest complete set at their start.
// The signal history belongs to the processing thread.
#pragma once

#include "dsp/DSPControl.h"

#include <cmath>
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

// Direct-form-I biquad y = B0 x + B1 x1 + B2 x2 - A1 y1 - A2 y2.
struct TBiquadCoefficients {
    double B0 = 0.0, B1 = 0.0, B2 = 0.0, A1 = 0.0, A2 = 0.0;
};
// Magnitude of a biquad at `frequency` for the sample rate `rate`.
double BiquadMagnitude(const TBiquadCoefficients& c, double frequency, double rate);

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
    void ProcessPort() override;
    void ProcessPortAt() override;

    virtual void SetFrequency(double value);
    virtual void SetResonance(double value);
    virtual void ProcessModFreq();
    virtual void ProcessModRes();
    virtual void ProcessModFreqRes();
    virtual void ProcessModBand();
    virtual void ProcessModFreqBand();
    virtual void ProcessModFreqAt();
    virtual void ProcessModResAt();
    virtual void ProcessModFreqResAt();
    virtual void ProcessModBandAt();
    virtual void ProcessModBandFreqAt();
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
    void ModBlockLoop();
    void ModSampleStep(std::int32_t i);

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

// ---- RBJ cookbook biquads ----

struct TRBJHistory {
    double Y1 = 0.0, X1 = 0.0, Y2 = 0.0, X2 = 0.0;
};

class TCustomRBJFilter : public TDSPCustomFilter {
public:
    TCustomRBJFilter();
    virtual void Normalize();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    // Magnitude of the designed section at `frequency` hertz.
    double MagnitudeAt(double frequency) const;

    static double Step(const TBiquadCoefficients& k, TRBJHistory& h, double x) {
        const double y = k.B0 * x + k.B1 * h.X1 + k.B2 * h.X2 - k.A1 * h.Y1 - k.A2 * h.Y2;
        h.X2 = h.X1;
        h.X1 = x;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

    TBiquadCoefficients Coefs;
    TRBJHistory History;
    double RawA0 = 0.0, RawB0 = 0.0, RawA1 = 0.0, RawB1 = 0.0, RawA2 = 0.0, RawB2 = 0.0;
    double FreqScale = 1.0, FreqOffset = 0.0;
    double ShelfA = 0.0, Omega = 0.0, BetaSin = 0.0, SinW = 0.0, CosW = 0.0, Alpha = 0.0, Beta = 0.0;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TBiquadCoefficients> FShared;
};

class TRBJFilter : public TCustomRBJFilter {
protected:
    void Design() override;
};

class TRBJFilterLP : public TRBJFilter {
protected:
    void Design() override;
};

class TLowLP2 : public TRBJFilterLP {
public:
    TLowLP2();
};

class TRBJFilterHP : public TRBJFilter {
protected:
    void Design() override;
};

class TRBJFilterBTP : public TCustomRBJFilter {
public:
    double BandScale = 1.0;

protected:
    void Design() override;
};

class TRBJFilterBPFS : public TRBJFilterBTP {
protected:
    void Design() override;
};

class TRBJFilterBPFP : public TRBJFilterBTP {
protected:
    void Design() override;
};

class TRBJFilterNotch : public TRBJFilterBTP {
public:
    TRBJFilterNotch() { BandScale = 10.0; }

protected:
    void Design() override;
};

class TRBJFilterAPF : public TRBJFilterBTP {
public:
    TRBJFilterAPF() { BandScale = 10.0; }

protected:
    void Design() override;
};

class TRBJFilterPeakIngEQ : public TCustomRBJFilter {
protected:
    void Design() override;
};

class TRBJFilterShelf : public TCustomRBJFilter {
protected:
    void Design() override;
};

class TRBJFilterLowShelf : public TRBJFilterShelf {
protected:
    void Design() override;
};

class TRBJFilterHighShelf : public TRBJFilterShelf {
protected:
    void Design() override;
};
