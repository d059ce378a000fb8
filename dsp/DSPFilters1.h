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

// ---- Butterworth-type sections ----

struct TSectionHistory {
    double X1 = 0.0, X2 = 0.0, Y1 = 0.0, Y2 = 0.0;
};

class TCustomButterworthFilter : public TDSPCustomFilter {
public:
    // y = A1 x + A2 x1 + A3 x2 - B1 y1 - B2 y2
    struct TCoefficients {
        double A1 = 0.0, A2 = 0.0, A3 = 0.0, B1 = 0.0, B2 = 0.0;
    };
    TCustomButterworthFilter();
    void Reset() override;
    void Compute() override;
    void ProcessSample(double& x) override;
    void ProcessPort() override;
    void ProcessArray(double* a) override;
    double MagnitudeAt(double frequency) const;

    static double Step(const TCoefficients& k, TSectionHistory& h, double x) {
        const double y = k.A1 * x + k.A2 * h.X1 + k.A3 * h.X2 - k.B1 * h.Y1 - k.B2 * h.Y2;
        h.X2 = h.X1;
        h.X1 = x;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

    TCoefficients Coefs;
    TSectionHistory History;
    double FreqOffset = 0.0, FreqScale = 1.0;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TButterworthFilterLP : public TCustomButterworthFilter {
public:
    TButterworthFilterLP() { FMode = 0; }
};

class TButterworthFilterHP : public TCustomButterworthFilter {
public:
    TButterworthFilterHP() { FMode = 1; }
};

class TLowLP1 : public TButterworthFilterLP {
public:
    TLowLP1() {
        FreqOffset = 0.0;
        FreqScale = 0.0625;
    }
};

class TLowLP4 : public TButterworthFilterLP {
public:
    TLowLP4() {
        FreqOffset = 300.0;
        FreqScale = 0.03125;
    }
};

class TCustomButterworthFilter2 : public TDSPCustomFilter {
public:
    // y = A0 x + A1 x1 + A2 x2 - B1 y1 - B2 y2
    struct TCoefficients {
        double A0 = 0.0, A1 = 0.0, A2 = 0.0, B1 = 0.0, B2 = 0.0;
    };
    TCustomButterworthFilter2();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    double MagnitudeAt(double frequency) const;

    static double Step(const TCoefficients& k, TSectionHistory& h, double x) {
        const double y = k.A0 * x + k.A1 * h.X1 + k.A2 * h.X2 - k.B1 * h.Y1 - k.B2 * h.Y2;
        h.X2 = h.X1;
        h.X1 = x;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

    double C = 0.0, D = 0.0;
    TCoefficients Coefs;
    TSectionHistory History;

protected:
    // The prewarped frequency, kept below the Nyquist frequency.
    double CornerFrequency() const;
    void Design() override {}
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TButterworthFilterLP2 : public TCustomButterworthFilter2 {
protected:
    void Design() override;
};

class TButterworthFilterHP2 : public TCustomButterworthFilter2 {
protected:
    void Design() override;
};

class TButterworthFilterBP2 : public TCustomButterworthFilter2 {
protected:
    void Design() override;
};

class TButterworthFilterBR2 : public TCustomButterworthFilter2 {
protected:
    void Design() override;
};

// ---- Ladder and resonant filters ----

class T24DBResonantFilterLP : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double A = 0.0, G = 0.0, Feedback = 0.0;
    };
    struct THistory {
        double Out1 = 0.0, Out2 = 0.0, Out3 = 0.0, Out4 = 0.0, In1 = 0.0, In2 = 0.0, In3 = 0.0, In4 = 0.0;
    };
    T24DBResonantFilterLP();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    TCoefficients Coefs;
    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class T24DBResonantFilter3 : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double K = 0.0, P = 0.0, Feedback = 0.0;
    };
    struct THistory {
        double Y1 = 0.0, Y2 = 0.0, Y3 = 0.0, Y4 = 0.0, X0 = 0.0, OldY1 = 0.0, OldY2 = 0.0, OldY3 = 0.0;
    };
    T24DBResonantFilter3();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    TCoefficients Coefs;
    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TCustom24dBResonantFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double P = 0.0, K = 0.0, Feedback = 0.0, InScale = 0.001, OutScale = 1000.0, Clip = 0.166667;
        std::int16_t Mode = 0;
    };
    struct THistory {
        double B0 = 0.0, B1 = 0.0, B2 = 0.0, B3 = 0.0, B4 = 0.0;
    };
    TCustom24dBResonantFilter();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    TCoefficients Coefs;
    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
    double FInScale = 0.001, FOutScale = 1000.0;
    double FClip = static_cast<double>(0.166667L);
};

class T24DBResonantFilterLP2 : public TCustom24dBResonantFilter {
public:
    T24DBResonantFilterLP2();
};

class T24DBResonantFilterHP2 : public TCustom24dBResonantFilter {
public:
    T24DBResonantFilterHP2();
};

class T24DBResonantFilterBP2 : public TCustom24dBResonantFilter {
public:
    T24DBResonantFilterBP2();
};

class TXResonantFilter1 : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double F = 0.0, Feedback = 0.0;
    };
    struct THistory {
        double Buf0 = 0.0, Buf1 = 0.0;
    };
    TXResonantFilter1();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        h.Buf0 = h.Buf0 + ((h.Buf0 - h.Buf1) * k.Feedback + (x - h.Buf0)) * k.F;
        h.Buf1 = h.Buf1 + k.F * (h.Buf0 - h.Buf1);
        return h.Buf1;
    }

    TCoefficients Coefs;
    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TMoogFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double F = 0.0, Res = 0.0;
    };
    struct THistory {
        double PrevInput = 0.0;
        double S[4] = {}, Y[4] = {}, T[4] = {};
        double PrevA = 0.0, PrevB = 0.0, Feedback = 0.0;
    };
    void UpdateDSPXState(TDSPXState* p) override;
    void Reset() override;
    void Compute() override;
    // Resets the filter after any block that met denormal operands.
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    TCoefficients Coefs;
    THistory History;
    double RateQuarter = 0.0, PiPerRate = 0.0;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class T303Filter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double K = 0.0, P = 0.0, Res = 0.0, Drive = 0.0;
    };
    struct THistory {
        double Y1 = 0.0, Y2 = 0.0, Y3 = 0.0, Y4 = 0.0, X0 = 0.0, OldY1 = 0.0, OldY2 = 0.0, OldY3 = 0.0;
        double F = 0.0, PrevF = 0.0;
    };
    void UpdateDSPXState(TDSPXState* p) override;
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Saturate(double z);
    static double Step(const TCoefficients& k, THistory& h, double x);

    TCoefficients Coefs;
    THistory History;
    double FreqScale = 1.0, FreqOffset = 0.0, MaxCutoff = 0.0;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TLowLP3 : public T303Filter {
public:
    TLowLP3() {
        FreqScale = 1.0 / 7.0;
        FreqOffset = 900.0;
    }
};

// ---- State-variable, notch and resonator filters ----

class TCustomStateVariableFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double F = 0.0, Damping = 0.0, Scale = 0.0;
        std::int16_t Passes = 2, Mode = 0;
    };
    struct THistory {
        double High = 0.0, Band = 0.0, Low = 0.0, Peak = 0.0, Notch = 0.0;
    };
    TCustomStateVariableFilter();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    double F = 0.0, QCoef = 0.0, Scale = 0.0;
    std::int16_t Passes = 2;
    THistory History;

protected:
    TCustomStateVariableFilter(double cutoffMin, double cutoffMax, double resMin, double resMax, std::int16_t mode);
    void Design() override;
    void PublishCoefficients() override { FShared.Publish({F, FRes, Scale, Passes, FMode}); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TStateVariableFilterLP : public TCustomStateVariableFilter {
public:
    TStateVariableFilterLP() : TCustomStateVariableFilter(0.001, 6000, 0.03, 0.4, 0) {}
};

class TStateVariableFilterHP : public TCustomStateVariableFilter {
public:
    TStateVariableFilterHP() : TCustomStateVariableFilter(0.001, 3100, 0.33, 0.55, 1) {}
};

class TStateVariableFilterBP : public TCustomStateVariableFilter {
public:
    TStateVariableFilterBP() : TCustomStateVariableFilter(0.001, 5000, 0.395, 0.55, 2) {}
};

class TStateVariableFilterNOTCH : public TCustomStateVariableFilter {
public:
    TStateVariableFilterNOTCH() : TCustomStateVariableFilter(0, 3333, 0.3, 0.65, 3) {}
};

class TStateVariableFilterPEAKING : public TCustomStateVariableFilter {
public:
    TStateVariableFilterPEAKING() : TCustomStateVariableFilter(3000, 5000, 0.7, 0.999, 4) {}
};

class TIIRNotchFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double A = 0.0, B = 0.0, C = 0.0, G = 0.0;
    };
    struct THistory {
        double X1 = 0.0, X2 = 0.0, Out = 0.0, Y1 = 0.0, Y2 = 0.0;
    };
    TIIRNotchFilter();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    TCoefficients Coefs;
    double CosW = 0.0;
    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TResonatorFilter2 : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double B0 = 0.0, B1 = 0.0, R = 0.0;
    };
    struct THistory {
        double Y1 = 0.0, Y2 = 0.0;
    };
    TResonatorFilter2();
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = x * k.B0 - h.Y1 * k.B1 - h.Y2 * k.R;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

    TCoefficients Coefs;
    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

// ---- C-filters, pinking filter, simple and pole filters ----

class TCustomCFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double G = 0.0, B1 = 0.0, B2 = 0.0;  // band-pass
        double A0 = 0.0, A1 = 0.0, A2 = 0.0, Limit = 0.0;  // phaser
    };
    struct THistory {
        double X1 = 0.0, X2 = 0.0, Y1 = 0.0, Y2 = 0.0;
    };
    TCustomCFilter();
    void Reset() override;
    void Compute() override {}

    TCoefficients Coefs;
    THistory History;

protected:
    void Design() override {}
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TCFilterXBP : public TCustomCFilter {
public:
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = x * k.G + h.Y1 * k.B1 + h.Y2 * k.B2;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

protected:
    void Design() override;
};

class TCFilterXPhaser : public TCustomCFilter {
public:
    void Compute() override;
    // Unlike Compute, limits every output to +-(4 Bandwidth + 0.25).
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x, bool limited);

protected:
    void Design() override;
};

class TPinkNoiseFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double Cutoff = 0.0;
    };
    struct THistory {
        double B0 = 0.0, B1 = 0.0, B2 = 0.0;
    };
    TPinkNoiseFilter();
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        h.B0 = 0.099046 * k.Cutoff * x + 0.99765 * h.B0;
        h.B1 = 0.963 * h.B1 + 0.2965164 * x;
        h.B2 = 1.0526913 * k.Cutoff * x + 0.57 * h.B2;
        return h.B1 + h.B0 + h.B2 + 0.1848 * x;
    }

    THistory History;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish({FCutoff}); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TCustomSimpleFilter : public TDSPCustomFilter {
public:
    struct TCoefficients {
        double A = 0.0, B = 0.0, K1 = 0.0, K2 = 0.0, M = 0.0, N = 0.0, Gain = 0.0;
    };
    struct THistory {
        double S = 0.0, S2 = 0.0;
    };
    void UpdateDSPXState(TDSPXState* p) override;
    void Reset() override;
    void Compute() override { FOutput = FInput; }

    THistory History;
    double MaxCut = 0.0, TwoPiPeriodSimple = 0.0;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(FCoefs); }
    TCoefficientExchange<TCoefficients> FShared;
    TCoefficients FCoefs;
};

class TDummyFilter : public TCustomSimpleFilter {
public:
    void ProcessArray(double*) override {}
    void SetFrequency(double value) override { Frequency = value; }
    void SetResonance(double value) override { Resonance = value; }
    void SetBandwidth(double value) override { Bandwidth = value; }

protected:
    void Design() override {}
};

class TSimpleLP : public TCustomSimpleFilter {
public:
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = h.S + (x - h.S) * k.A;
        h.S = y;
        return y;
    }
};

class TSimpleHP : public TCustomSimpleFilter {
public:
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double d = x - h.S;
        h.S = h.S + k.A * d;
        return d;
    }
};

class TSimpleFilter2 : public TCustomSimpleFilter {
protected:
    void Design() override;
};

class TSimpleLP2Pole : public TSimpleFilter2 {
public:
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double d = h.S + (x - (k.B * h.S + h.S2)) * k.A;
        const double y = h.S2 + k.A * d;
        h.S2 = y;
        h.S = d;
        return y;
    }
};

class TSimple1F2Pole : public TCustomSimpleFilter {
public:
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        double y = h.S + (x - h.S) * k.K1;
        h.S = y;
        y = k.N * y + x * k.M;
        y = h.S2 + (y - h.S2) * k.K2;
        h.S2 = y;
        return k.Gain * y;
    }

protected:
    void Design() override;
};

class TCustomPoleFilter : public TDSPCustomFilter {
public:
    // y = A0 x + A1 x1 - B1 y1
    struct TCoefficients {
        double A0 = 0.0, A1 = 0.0, B1 = 0.0;
    };
    struct THistory {
        double X1 = 0.0, Y1 = 0.0, Spare = 0.0;
    };
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = x * k.A0 + h.X1 * k.A1 - h.Y1 * k.B1;
        h.X1 = x;
        h.Y1 = y;
        return y;
    }

    TCoefficients Coefs;
    THistory History;
    double Fc = 0.0;

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TPoleDCBlockFilter : public TCustomPoleFilter {
protected:
    void Design() override;
};

class TPoleAllpassFilter : public TCustomPoleFilter {
protected:
    void Design() override;
};
