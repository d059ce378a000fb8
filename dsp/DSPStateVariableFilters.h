// Three second-order designs: the state-variable filter (low, high, band, notch
// and peak computed together, one of them chosen, run twice a sample), a notch
// with poles at radius FRes, and a two-pole resonator.
#pragma once

#include "dsp/DSPCustomFilter.h"

struct TStateVariableCoefficients {
    // F is the integrator gain, Damping receives FRes from Design, and Scale multiplies the input
    // once per sample.
    double F = 0.0, Damping = 0.0, Scale = 0.0;
    // Mode selects Step's output: 1 high, 2 band, 3 notch, 4 peak, and anything else low.
    std::int16_t Passes = 2, Mode = 0;
};
struct TStateVariableHistory {
    // Band and Low carry between samples; Step recomputes High, Peak and Notch on every pass.
    double High = 0.0, Band = 0.0, Low = 0.0, Peak = 0.0, Notch = 0.0;
};

class TCustomStateVariableFilter
    : public TFilterFamily<TCustomStateVariableFilter, TStateVariableCoefficients, TStateVariableHistory> {
public:
    TCustomStateVariableFilter();
    static double Step(const TCoefficients& k, THistory& h, double x);

    // Design sets these from the same values it packs into Coefs.
    double F = 0.0, QCoef = 0.0, Scale = 0.0;
    std::int16_t Passes = 2;

protected:
    TCustomStateVariableFilter(double cutoffMin, double cutoffMax, double resMin, double resMax, std::int16_t mode);
    void Design() override;
};

class TStateVariableFilterLP : public TCustomStateVariableFilter {
public:
    // Each subclass fixes its cutoff range, damping range and mode, and Design reads the ranges.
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

struct TIIRNotchCoefficients {
    // The numerator weights are G, A and G; the denominator weights are B and C.
    double A = 0.0, B = 0.0, C = 0.0, G = 0.0;
};
struct TIIRNotchHistory {
    // Out holds the last output before the 16-bit clamp.
    double X1 = 0.0, X2 = 0.0, Out = 0.0, Y1 = 0.0, Y2 = 0.0;
};

class TIIRNotchFilter : public TFilterFamily<TIIRNotchFilter, TIIRNotchCoefficients, TIIRNotchHistory> {
public:
    TIIRNotchFilter();
    static double Step(const TCoefficients& k, THistory& h, double x);

    // Cached by the last Design.
    double CosW = 0.0;

protected:
    void Design() override;
};

struct TResonatorCoefficients {
    // R is both the y2 weight in Step and the input to B1 and B0.
    double B0 = 0.0, B1 = 0.0, R = 0.0;
};
struct TResonatorHistory {
    double Y1 = 0.0, Y2 = 0.0;
};

class TResonatorFilter2 : public TFilterFamily<TResonatorFilter2, TResonatorCoefficients, TResonatorHistory> {
public:
    TResonatorFilter2();
    // Clears input and output only: the resonator rings on from its history.
    void Reset() override { TDSPControl::Reset(); }
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = x * k.B0 - h.Y1 * k.B1 - h.Y2 * k.R;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

protected:
    void Design() override;
};
