// The tone control of the filter stage: bass, middle and treble gains around one
// crossover frequency, as a single biquad made from the analogue prototype
// (gL + gM s/Q + gH s^2) / (1 + s/Q + s^2) by the prewarped bilinear transform.
#pragma once

#include "dsp/DSPControl.h"

#include <atomic>

class TDSP3BandEQ : public TDSPControl {
public:
    struct TCoefficients {
        double A1 = 0.0, A2 = 0.0, B0 = 0.0, B1 = 0.0, B2 = 0.0;
    };
    struct THistory {
        double X0 = 0.0, X1 = 0.0, X2 = 0.0, Y1 = 0.0, Y2 = 0.0;
    };

    TDSP3BandEQ();

    void SetFrequency(double value);
    void SetHighGain(double value);
    void SetLowGain(double value);
    void SetMidGain(double value);
    void SetQ(double value);

    void Recalculate() override;
    void Compute() override;
    // Processes only while Enabled.
    void ProcessArray(double* a) override;

    // Magnitude of the designed section at `frequency` hertz.
    double MagnitudeAt(double frequency) const;

    // Read by the audio pass at every block, written whole by the GUI thread.
    std::atomic<bool> Enabled{false};
    TCoefficients Coefs;
    THistory History;
    double LowGain = 3.0;
    double MidGain = 2.0;
    double HighGain = 1.0;
    double Frequency = 1000.0;
    double Q = 0.01;

private:
    // Stores the gain held to -15..15 dB and recalculates.
    void SetGain(double& gain, double value);
    TCoefficientExchange<TCoefficients> FShared;
};
