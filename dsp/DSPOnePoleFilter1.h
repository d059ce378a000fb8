// One-pole smoothing filters.
#pragma once

#include "dsp/DSPCustomFilter.h"

// y = A x + B y1, the previous output being the state.
struct TOnePoleCoefficients {
    double A = 0.0, B = 0.0;
};
// State kept for hosts of the filter; the smoother itself lives in FOutput.
struct TOnePoleHistory {
    double InState[3] = {}, OutState[3] = {};
};

class TDSPOnePoleFilter : public TCoefficientFilter<TOnePoleCoefficients, TOnePoleHistory> {
public:
    void Compute() override;
    void ProcessArray(double* a) override;

protected:
    void Design() override;
};

class TDSPOnePoleFilterLP : public TDSPOnePoleFilter {
protected:
    void Design() override;
};
