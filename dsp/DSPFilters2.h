// A general biquad with a set of analogue-prototype designs, and the peaking,
// resonant low-pass and vocal formant filters of the catalogue built on it.
#pragma once

#include "dsp/DSPCustomFilter.h"

// y = B0 x + B1 x1 + B2 x2 - A1 y1 - A2 y2, then a -100 dB dead band and a +-900000 limit.
struct TBiquad1Coefficients {
    double A1 = 0.0, A2 = 0.0, B0 = 0.0, B1 = 0.0, B2 = 0.0;
};

class TBiquadFilter1Base : public TFilterFamily<TBiquadFilter1Base, TBiquad1Coefficients, TSectionHistory> {
public:
    TBiquadFilter1Base();
    void UpdateDSPXState(TDSPXState* p) override;
    double MagnitudeAt(double frequency) const;

    static double Step(const TCoefficients& k, TSectionHistory& h, double x) {
        double y = x * k.B0 + h.X1 * k.B1 + h.X2 * k.B2 - h.Y1 * k.A1 - h.Y2 * k.A2;
        if (static_cast<long double>(y) >= -0.00001L && static_cast<long double>(y) <= 0.00001L)
            y = 0.0;
        else if (y > 900000.0)
            y = 900000.0;
        else if (y < -900000.0)
            y = -900000.0;
        h.X2 = h.X1;
        h.X1 = x;
        h.Y2 = h.Y1;
        h.Y1 = y;
        return y;
    }

    // Each design writes a complete coefficient set and publishes it. The shelves
    // reach the linear gain g towards the Nyquist frequency (high) or 0 Hz (low).
    virtual double PrewarpTan(double f);
    virtual double PrewarpCot(double f);
    virtual void SetAnalog(double n0, double n1, double n2, double d0, double d1, double d2);
    virtual void DesignHighShelf(double f, double q, double g, double rate);
    virtual void DesignLowShelf(double f, double q, double g, double rate);
    virtual void DesignPeak(double f, double q, double g, double rate, double level);
    virtual void DesignLowPass1(double f);
    virtual void DesignHighPass1(double f);
    virtual void DesignFirstOrderS(double f);
    virtual void DesignAllpass1(double f);
    virtual void DesignAllpass2(double f, double w);
    virtual void DesignBandPass(double f, double b, double rate);
    virtual void DesignNotch(double f);
    virtual void DesignIntegrator();
    virtual void DesignResonantLowPass(double f, double r);
    virtual void DesignResonantHighPass(double p, double r);

    double FormantScale = 0.0, MaxFreq = 0.0;

protected:
    // min(Frequency, 16384) / 22050.
    double NormalisedFrequency() const;
};

class TBiquadFilter1 : public TBiquadFilter1Base {};

class TBiquadFilter14PoleEQ1 : public TBiquadFilter1 {
protected:
    void Design() override;
};

class TBiquadFilter14PoleEQ2 : public TBiquadFilter1 {
protected:
    void Design() override;
};

class TBiquadFilter14PoleLP : public TBiquadFilter1 {
protected:
    void Design() override;
};

class TBiquadFilter1Vocal1 : public TBiquadFilter1 {
public:
    TBiquadFilter1Vocal1();

protected:
    void Design() override;
};

class TBiquadFilter1Vocal2 : public TBiquadFilter1 {
public:
    TBiquadFilter1Vocal2();

protected:
    void Design() override;
};
