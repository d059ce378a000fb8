// The cookbook biquads (Robert Bristow-Johnson's Audio EQ Cookbook): one
// direct-form-I section and one normalisation; the classes differ in how they
// turn the three filter parameters into omega, Q, bandwidth, gain and slope.
#pragma once

#include "dsp/DSPCustomFilter.h"

struct TRBJHistory {
    double Y1 = 0.0, X1 = 0.0, Y2 = 0.0, X2 = 0.0;
};

class TCustomRBJFilter : public TFilterFamily<TCustomRBJFilter, TBiquadCoefficients, TRBJHistory> {
public:
    TCustomRBJFilter();
    virtual void Normalize();
    // Magnitude of the designed section at `frequency` hertz.
    double MagnitudeAt(double frequency) const;

    static double Step(const TBiquadCoefficients& k, TRBJHistory& h, double x) {
        return SectionStep(k.B0, k.B1, k.B2, k.A1, k.A2, h, x);
    }

    double RawA0 = 0.0, RawB0 = 0.0, RawA1 = 0.0, RawB1 = 0.0, RawA2 = 0.0, RawB2 = 0.0;
    double FreqScale = 1.0, FreqOffset = 0.0;
    double ShelfA = 0.0, Omega = 0.0, BetaSin = 0.0, SinW = 0.0, CosW = 0.0, Alpha = 0.0, Beta = 0.0;

protected:
    void Design() override;
    // The cookbook coefficients, then Normalize.
    void SetRaw(double b0, double b1, double b2, double a0, double a1, double a2);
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
