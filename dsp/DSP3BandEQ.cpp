#include "dsp/DSP3BandEQ.h"

#include "dsp/DSPFilters1.h"

#include <cmath>

namespace {

inline double EQStep(const TDSP3BandEQ::TCoefficients& k, TDSP3BandEQ::THistory& h, double x) {
    h.X0 = x;
    double y = k.B0 * h.X0 + k.B1 * h.X1 + k.B2 * h.X2 - k.A1 * h.Y1 - k.A2 * h.Y2;
    FlushTiny(y);
    h.X2 = h.X1;
    h.X1 = h.X0;
    h.Y2 = h.Y1;
    h.Y1 = y;
    return y;
}

void ClampGain(double& g) {
    if (g < -15.0)
        g = -15.0;
    else if (g > 15.0)
        g = 15.0;
}

}  // namespace

TDSP3BandEQ::TDSP3BandEQ() = default;

void TDSP3BandEQ::SetFrequency(double value) {
    Frequency = value;
    if (Frequency < 1.0)
        Frequency = 1.0;
    else if (Frequency > 32767.0)
        Frequency = 32767.0;
    Recalculate();
}

void TDSP3BandEQ::SetHighGain(double value) {
    HighGain = value;
    ClampGain(HighGain);
    Recalculate();
}

void TDSP3BandEQ::SetLowGain(double value) {
    LowGain = value;
    ClampGain(LowGain);
    Recalculate();
}

void TDSP3BandEQ::SetMidGain(double value) {
    MidGain = value;
    ClampGain(MidGain);
    Recalculate();
}

void TDSP3BandEQ::SetQ(double value) {
    Q = value;
    // The limits are compared in extended precision.
    if (static_cast<long double>(Q) < 0.01L)
        Q = 0.01;
    else if (static_cast<long double>(Q) > 0.99L)
        Q = 0.99;
    Recalculate();
}

void TDSP3BandEQ::Recalculate() {
    constexpr double c = 0.115524530093324;  // ln 2 / 6: the gain doubles every 6 dB
    const double gL = std::exp(c * LowGain);
    const double gM = std::exp(c * MidGain);
    const double gH = std::exp(c * HighGain);
    const double rate = FState->SampleRate;
    double f = Frequency * FState->RateRatio;
    const double top = rate * 0.4975124378109453;
    if (f > top) f = top;
    const double w = SingleTwoPi * f * FState->SamplePeriod;
    const double K = 1.0 / std::tan(w / 2.0);
    const double KQ = K / Q;
    const double K2 = K * K;
    const double N = 1.0 / (KQ + 1.0 + K2);
    Coefs.A1 = (2.0 - 2.0 * K2) * N;
    Coefs.A2 = (1.0 - KQ + K2) * N;
    Coefs.B0 = (KQ * gM + gL + K2 * gH) * N;
    Coefs.B1 = (2.0 * gL - 2.0 * gH * K2) * N;
    Coefs.B2 = (gL - KQ * gM + K2 * gH) * N;
    FShared.Publish(Coefs);
}

void TDSP3BandEQ::Compute() { FOutput = EQStep(FShared.Acquire(), History, FInput); }

void TDSP3BandEQ::ProcessArray(double* a) {
    if (!Enabled.load(std::memory_order_relaxed)) return;
    const TCoefficients k = FShared.Acquire();
    THistory h = History;
    double* p = a;
    for (std::int32_t q = FState->BlockQuarter; q > 0; --q, p += 4) {
        p[0] = EQStep(k, h, p[0]);
        p[1] = EQStep(k, h, p[1]);
        p[2] = EQStep(k, h, p[2]);
        p[3] = EQStep(k, h, p[3]);
    }
    for (std::int32_t r = FState->BlockRemainder; r > 0; --r, ++p) *p = EQStep(k, h, *p);
    History = h;
}

double TDSP3BandEQ::MagnitudeAt(double frequency) const {
    return BiquadMagnitude({Coefs.B0, Coefs.B1, Coefs.B2, Coefs.A1, Coefs.A2}, frequency, FState->SampleRate);
}
