// Second-order sections designed by the bilinear transform with prewarping: a
// resonant low-/high-pass whose damping follows Resonance, and the fixed-damping
// Butterworth low-, high-, band-pass and band-stop.
#pragma once

#include "dsp/DSPCustomFilter.h"

// y = A1 x + A2 x1 + A3 x2 - B1 y1 - B2 y2
struct TButterworthCoefficients {
    double A1 = 0.0, A2 = 0.0, A3 = 0.0, B1 = 0.0, B2 = 0.0;
};

class TCustomButterworthFilter
    : public TFilterFamily<TCustomButterworthFilter, TButterworthCoefficients, TSectionHistory, true> {
public:
    TCustomButterworthFilter();
    // The section on the value passed, leaving FInput and FOutput alone.
    void ProcessSample(double& x) override;
    // Frequency from port 1 and Resonance from port 2 first.
    void ProcessPort() override;
    double MagnitudeAt(double frequency) const;

    static double Step(const TCoefficients& k, TSectionHistory& h, double x) {
        return SectionStep(k.A1, k.A2, k.A3, k.B1, k.B2, h, x);
    }

    double FreqOffset = 0.0, FreqScale = 1.0;

protected:
    void Design() override;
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

// y = A0 x + A1 x1 + A2 x2 - B1 y1 - B2 y2
struct TButterworth2Coefficients {
    double A0 = 0.0, A1 = 0.0, A2 = 0.0, B1 = 0.0, B2 = 0.0;
};

class TCustomButterworthFilter2
    : public TFilterFamily<TCustomButterworthFilter2, TButterworth2Coefficients, TSectionHistory> {
public:
    TCustomButterworthFilter2();
    double MagnitudeAt(double frequency) const;

    static double Step(const TCoefficients& k, TSectionHistory& h, double x) {
        return SectionStep(k.A0, k.A1, k.A2, k.B1, k.B2, h, x);
    }

    double C = 0.0, D = 0.0;

protected:
    // The prewarped frequency, kept below the Nyquist frequency.
    double CornerFrequency() const;
    void Design() override {}
    // The low-pass section for c = cot(pi F / rate), or the high-pass one for c = tan(pi F / rate).
    void SetLowHighPass(double c, bool highPass);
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
