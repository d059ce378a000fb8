// One-pole smoothing filters.
#pragma once

#include "dsp/DSPFilters1.h"

class TDSPOnePoleFilter : public TDSPCustomFilter {
public:
    // y = A x + B y1, the previous output being the state.
    struct TCoefficients {
        double A = 0.0, B = 0.0;
    };
    void Reset() override;
    void Compute() override;
    void ProcessArray(double* a) override;

    TCoefficients Coefs;
    double InState[3] = {}, OutState[3] = {};

protected:
    void Design() override;
    void PublishCoefficients() override { FShared.Publish(Coefs); }
    TCoefficientExchange<TCoefficients> FShared;
};

class TDSPOnePoleFilterLP : public TDSPOnePoleFilter {
protected:
    void Design() override;
};
