// Four-pole ladder low-passes in the manner of an analogue synthesiser's filter,
// and two simpler resonant low-passes: each a fixed algorithm with its own cutoff
// mapping, resonance scaling and, for some, a soft clipper or saturation.
#pragma once

#include "dsp/DSPCustomFilter.h"

// A is the stages' coefficient, and each stage damps its previous output by 1 - A. G scales the
// input after the feedback is subtracted.
struct T24DBResonantLPCoefficients {
    double A = 0.0, G = 0.0, Feedback = 0.0;
};
struct T24DBResonantLPHistory {
    double Out1 = 0.0, Out2 = 0.0, Out3 = 0.0, Out4 = 0.0, In1 = 0.0, In2 = 0.0, In3 = 0.0, In4 = 0.0;
};

class T24DBResonantFilterLP
    : public TFilterFamily<T24DBResonantFilterLP, T24DBResonantLPCoefficients, T24DBResonantLPHistory> {
public:
    T24DBResonantFilterLP();
    static double Step(const TCoefficients& k, THistory& h, double x);

protected:
    void Design() override;
};

// Each stage computes y = P·(in + old in) - K·y, and Feedback times the last stage is subtracted
// from the input.
struct TLadderCoefficients {
    double K = 0.0, P = 0.0, Feedback = 0.0;
};
// Four stages, the old input and the stages' previous values.
struct TLadderHistory {
    double Y1 = 0.0, Y2 = 0.0, Y3 = 0.0, Y4 = 0.0, X0 = 0.0, OldY1 = 0.0, OldY2 = 0.0, OldY3 = 0.0;
};

class T24DBResonantFilter3 : public TFilterFamily<T24DBResonantFilter3, TLadderCoefficients, TLadderHistory> {
public:
    T24DBResonantFilter3();
    static double Step(const TCoefficients& k, THistory& h, double x);

protected:
    void Design() override;
};

struct TClippedLadderCoefficients {
    // InScale·OutScale is about 1 in these defaults and in each subclass below, so the scales
    // change only how hard the cubic clip on the last stage is driven.
    double P = 0.0, K = 0.0, Feedback = 0.0, InScale = 0.001, OutScale = 1000.0, Clip = 0.166667;
    std::int16_t Mode = 0;
};
struct TClippedLadderHistory {
    double B0 = 0.0, B1 = 0.0, B2 = 0.0, B3 = 0.0, B4 = 0.0;
};

class TCustom24dBResonantFilter
    : public TFilterFamily<TCustom24dBResonantFilter, TClippedLadderCoefficients, TClippedLadderHistory> {
public:
    TCustom24dBResonantFilter();
    static double Step(const TCoefficients& k, THistory& h, double x);

protected:
    // The output of FMode with its input and output scales and clip constant.
    TCustom24dBResonantFilter(std::int16_t mode, float inScale, double outScale);
    void Design() override;
    double FInScale = 0.001, FOutScale = 1000.0;
    double FClip = static_cast<double>(0.166667L);
};

class T24DBResonantFilterLP2 : public TCustom24dBResonantFilter {
public:
    // The input is scaled by 0.01 rather than 0.001, so the clipper sees a signal ten times larger
    // than in the HP2 and BP2 variants.
    T24DBResonantFilterLP2() : TCustom24dBResonantFilter(0, 0.01f, 100.0) {}
};

class T24DBResonantFilterHP2 : public TCustom24dBResonantFilter {
public:
    T24DBResonantFilterHP2() : TCustom24dBResonantFilter(1, 0.001f, 1000.0) {}
};

class T24DBResonantFilterBP2 : public TCustom24dBResonantFilter {
public:
    T24DBResonantFilterBP2() : TCustom24dBResonantFilter(2, 0.001f, 1000.0) {}
};

struct TXResonantCoefficients {
    double F = 0.0, Feedback = 0.0;
};
struct TXResonantHistory {
    double Buf0 = 0.0, Buf1 = 0.0;
};

class TXResonantFilter1 : public TFilterFamily<TXResonantFilter1, TXResonantCoefficients, TXResonantHistory> {
public:
    TXResonantFilter1();
    // Runs two one-pole stages; the first adds Feedback times the difference between the stages,
    // which produces the resonance.
    static double Step(const TCoefficients& k, THistory& h, double x) {
        h.Buf0 = h.Buf0 + ((h.Buf0 - h.Buf1) * k.Feedback + (x - h.Buf0)) * k.F;
        h.Buf1 = h.Buf1 + k.F * (h.Buf0 - h.Buf1);
        return h.Buf1;
    }

protected:
    void Design() override;
};

struct TMoogCoefficients {
    double F = 0.0, Res = 0.0;
};
// S, Y and T are per-stage states of Step's two passes. PrevA, PrevB and Feedback carry the
// previous sample's coefficient terms and feedback.
struct TMoogHistory {
    double PrevInput = 0.0;
    double S[4] = {}, Y[4] = {}, T[4] = {};
    double PrevA = 0.0, PrevB = 0.0, Feedback = 0.0;
};

class TMoogFilter : public TFilterFamily<TMoogFilter, TMoogCoefficients, TMoogHistory> {
public:
    void UpdateDSPXState(TDSPXState* p) override;
    // Resets the filter after any block that met denormal operands.
    void ProcessArray(double* a) override;
    static double Step(const TCoefficients& k, THistory& h, double x);

    // Both are 0 until UpdateDSPXState sets them from the sample rate.
    double RateQuarter = 0.0, PiPerRate = 0.0;

protected:
    void Design() override;
};

struct T303Coefficients {
    double K = 0.0, P = 0.0, Res = 0.0, Drive = 0.0;
};
// F and PrevF delay the saturated feedback by two samples.
struct T303History : TLadderHistory {
    double F = 0.0, PrevF = 0.0;
};

class T303Filter : public TFilterFamily<T303Filter, T303Coefficients, T303History> {
public:
    void UpdateDSPXState(TDSPXState* p) override;
    static double Saturate(double z);
    static double Step(const TCoefficients& k, THistory& h, double x);

    // Design uses FreqScale·min(Frequency, 16384) + FreqOffset before scaling to MaxCutoff.
    // MaxCutoff is 0 until UpdateDSPXState runs.
    double FreqScale = 1.0, FreqOffset = 0.0, MaxCutoff = 0.0;

protected:
    void Design() override;
};

class TLowLP3 : public T303Filter {
public:
    // At 44100 Hz, Frequency 16384 gives (2340.6 + 900)/16384 · 8820 ≈ 1744.5 Hz, and Frequency 0
    // gives about 484.5 Hz.
    TLowLP3() {
        FreqScale = 1.0 / 7.0;
        FreqOffset = 900.0;
    }
};
