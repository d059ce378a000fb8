/*
 * Every setter clamps its value and calls Recalculate. Recalculate rebuilds the biquad and
 * publishes it through FShared. Compute and ProcessArray run samples through EQStep with the
 * acquired coefficients and History.
 */
#include "dsp/DSP3BandEQ.h"

#include "dsp/DSPCustomFilter.h"

#include <cmath>

namespace {

// Direct form I: the output passes through FlushTiny before it enters the feedback history.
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

void TDSP3BandEQ::SetGain(double& gain, double value) {
    gain = value;
    if (gain < -15.0)
        gain = -15.0;
    else if (gain > 15.0)
        gain = 15.0;
    Recalculate();
}

void TDSP3BandEQ::SetHighGain(double value) { SetGain(HighGain, value); }

void TDSP3BandEQ::SetLowGain(double value) { SetGain(LowGain, value); }

void TDSP3BandEQ::SetMidGain(double value) { SetGain(MidGain, value); }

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
    // Gains map to exp(c dB): 6 dB gives 2, and the range -15..15 gives about 0.18..5.66.
    constexpr double c = 0.115524530093324;  // ln 2 / 6: the gain doubles every 6 dB
    const double gL = std::exp(c * LowGain);
    const double gM = std::exp(c * MidGain);
    const double gH = std::exp(c * HighGain);
    const double rate = FState->SampleRate;
    // Frequency is scaled to the actual rate, e.g. 1000 at 48000 Hz becomes about 1088 Hz, and is
    // capped just under half the rate (21940 Hz at 44100).
    double f = Frequency * FState->RateRatio;
    const double top = rate * 0.4975124378109453;
    if (f > top) f = top;
    const double w = SingleTwoPi * f * FState->SamplePeriod;
    // K is the prewarped bilinear constant. At z = 1 the numerator and denominator sums reduce to
    // 4 gL N and 4 N, so the DC gain is gL. At z = -1 the same reduction gives a Nyquist gain of
    // gH.
    const double K = 1.0 / std::tan(w / 2.0);
    const double KQ = K / Q;
    const double K2 = K * K;
    const double N = 1.0 / (KQ + 1.0 + K2);
    Coefs.A1 = (2.0 - 2.0 * K2) * N;
    Coefs.A2 = (1.0 - KQ + K2) * N;
    Coefs.B0 = (KQ * gM + gL + K2 * gH) * N;
    Coefs.B1 = (2.0 * gL - 2.0 * gH * K2) * N;
    Coefs.B2 = (gL - KQ * gM + K2 * gH) * N;
    // Published only after all five coefficients are set.
    FShared.Publish(Coefs);
}

void TDSP3BandEQ::Compute() { FOutput = EQStep(FShared.Acquire(), History, FInput); }

void TDSP3BandEQ::ProcessArray(double* a) {
    // A disabled block leaves both the buffer and History untouched.
    if (!Enabled.load(std::memory_order_relaxed)) return;
    RunUnrolled(a, *FState, FShared.Acquire(), History,
                [](const TCoefficients& k, THistory& h, double x) { return EQStep(k, h, x); });
}

double TDSP3BandEQ::MagnitudeAt(double frequency) const {
    return BiquadMagnitude({Coefs.B0, Coefs.B1, Coefs.B2, Coefs.A1, Coefs.A2}, frequency, FState->SampleRate);
}
