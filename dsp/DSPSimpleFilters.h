// The small members of the catalogue, each a few lines of arithmetic: the
// resonator band-pass and phaser C-filters, the pinking filter, the simple
// one- and two-pole filters and the first-order pole filters.
#pragma once

#include "dsp/DSPCustomFilter.h"

// Both C-filters share one struct: the band-pass reads G, B1 and B2, and the phaser reads every
// field except G.
struct TCFilterCoefficients {
    double G = 0.0, B1 = 0.0, B2 = 0.0;                // band-pass
    double A0 = 0.0, A1 = 0.0, A2 = 0.0, Limit = 0.0;  // phaser
};

class TCustomCFilter : public TCoefficientFilter<TCFilterCoefficients, TSectionHistory> {
public:
    TCustomCFilter();
    // Compute and Design do nothing at this level; each subclass brings its own Design and static
    // Step.
    void Compute() override {}

protected:
    void Design() override {}
};

class TCFilterXBP : public TSteppedFilter<TCFilterXBP, TCustomCFilter> {
public:
    // Only output history is kept: y = G·x + B1·y1 + B2·y2.
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = x * k.G + h.Y1 * k.B1 + h.Y2 * k.B2;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

protected:
    void Design() override;
};

class TCFilterXPhaser : public TSteppedFilter<TCFilterXPhaser, TCustomCFilter> {
public:
    // Unlike Compute, limits every output to +-(4 Bandwidth + 0.25).
    void ProcessArray(double* a) override;
    // The three-argument form never clips.
    static double Step(const TCoefficients& k, THistory& h, double x) { return Step(k, h, x, false); }
    static double Step(const TCoefficients& k, THistory& h, double x, bool limited);

protected:
    void Design() override;
};

struct TPinkNoiseCoefficients {
    double Cutoff = 0.0;
};
struct TPinkNoiseHistory {
    double B0 = 0.0, B1 = 0.0, B2 = 0.0;
};

class TPinkNoiseFilter : public TFilterFamily<TPinkNoiseFilter, TPinkNoiseCoefficients, TPinkNoiseHistory> {
public:
    TPinkNoiseFilter();
    static double Step(const TCoefficients& k, THistory& h, double x) {
        // Three one-pole sections run in parallel on x, plus a direct path. Cutoff scales the
        // inputs of B0 and B2 only, so at Cutoff 0 only B1 and the direct term remain.
        h.B0 = 0.099046 * k.Cutoff * x + 0.99765 * h.B0;
        h.B1 = 0.963 * h.B1 + 0.2965164 * x;
        h.B2 = 1.0526913 * k.Cutoff * x + 0.57 * h.B2;
        return h.B1 + h.B0 + h.B2 + 0.1848 * x;
    }

protected:
    void Design() override;
};

struct TSimpleCoefficients {
    double A = 0.0, B = 0.0, K1 = 0.0, K2 = 0.0, M = 0.0, N = 0.0, Gain = 0.0;
};
struct TSimpleHistory {
    // S is the first pole's state and S2 the second's; single-pole filters use only S.
    double S = 0.0, S2 = 0.0;
};

// Passes the signal through; its members bring their own Step.
class TCustomSimpleFilter : public TCoefficientFilter<TSimpleCoefficients, TSimpleHistory> {
public:
    void UpdateDSPXState(TDSPXState* p) override;
    void Compute() override { FOutput = FInput; }

    // Both stay 0 until UpdateDSPXState sets them from the state.
    double MaxCut = 0.0, TwoPiPeriodSimple = 0.0;

protected:
    void Design() override;
    // TwoPiPeriodSimple times `cutoff` held to 10 .. MaxCut hertz.
    double OnePoleCoefficient(double cutoff) const;
};

class TDummyFilter : public TCustomSimpleFilter {
public:
    // The buffer is left untouched, and the setters below only store their value with no redesign.
    void ProcessArray(double*) override {}
    void SetFrequency(double value) override { Frequency = value; }
    void SetResonance(double value) override { Resonance = value; }
    void SetBandwidth(double value) override { Bandwidth = value; }

protected:
    void Design() override {}
};

class TSimpleLP : public TSteppedFilter<TSimpleLP, TCustomSimpleFilter> {
public:
    // Each sample moves the output a fraction A of the way to the input. For example, A 0.5, S 0
    // and x 1 give 0.5.
    static double Step(const TCoefficients& k, THistory& h, double x) {
        const double y = h.S + (x - h.S) * k.A;
        h.S = y;
        return y;
    }
};

class TSimpleHP : public TSteppedFilter<TSimpleHP, TCustomSimpleFilter> {
public:
    // Returns the input minus the tracked low-pass state, taken before that state moves toward x.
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

class TSimpleLP2Pole : public TSteppedFilter<TSimpleLP2Pole, TSimpleFilter2> {
public:
    static double Step(const TCoefficients& k, THistory& h, double x) {
        // Two one-pole stages in series, with B·S + S2 fed back from the input. A smaller B
        // (higher Resonance) damps the loop less.
        const double d = h.S + (x - (k.B * h.S + h.S2)) * k.A;
        const double y = h.S2 + k.A * d;
        h.S2 = y;
        h.S = d;
        return y;
    }
};

class TSimple1F2Pole : public TSteppedFilter<TSimple1F2Pole, TCustomSimpleFilter> {
public:
    static double Step(const TCoefficients& k, THistory& h, double x) {
        // A slow one-pole (K1) smooths x, N and M blend it with the dry x, a second one-pole (K2)
        // follows, and the result is multiplied by Gain.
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

// y = A0 x + A1 x1 - B1 y1
struct TPoleCoefficients {
    double A0 = 0.0, A1 = 0.0, B1 = 0.0;
};
struct TPoleHistory {
    // Step never reads Spare.
    double X1 = 0.0, Y1 = 0.0, Spare = 0.0;
};

class TCustomPoleFilter : public TFilterFamily<TCustomPoleFilter, TPoleCoefficients, TPoleHistory> {
public:
    static double Step(const TCoefficients& k, THistory& h, double x) {
        // B1 is subtracted, so its sign is the reverse of the usual feedback coefficient.
        const double y = x * k.A0 + h.X1 * k.A1 - h.Y1 * k.B1;
        h.X1 = x;
        h.Y1 = y;
        return y;
    }

    // Set by Design to Frequency scaled into 0 .. 1; the subclasses build their coefficients from
    // it.
    double Fc = 0.0;

protected:
    void Design() override;
};

class TPoleDCBlockFilter : public TCustomPoleFilter {
protected:
    void Design() override;
};

class TPoleAllpassFilter : public TCustomPoleFilter {
protected:
    void Design() override;
};
