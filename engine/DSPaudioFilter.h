// The mixer's tone stage: low cut, low boost and the three-band equaliser, in
// series, on the summed player and input signal.
#pragma once

#include "dsp/DSP3BandEQ.h"
#include "dsp/DSPMultiFilter.h"
#include "engine/DSPAudioObjects.h"

#include <memory>

class TAudioFilterST : public TCustomAudioObject {
public:
    explicit TAudioFilterST(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TAudioFilterST"; }

    void FilterMix(double* mixL, double* mixR);

    void SetLowCutEnabled(bool flag);
    void SetLowBoostEnabled(bool flag);
    void SetEQEnabled(bool flag);
    void SetEQHigh(double value);
    void SetEQMid(double value);
    void SetEQLow(double value);

    std::unique_ptr<TDSPMultiFilter> LowCutL, LowCutR;
    std::unique_ptr<TDSPMultiFilter> LowBoostL, LowBoostR;
    std::unique_ptr<TDSP3BandEQ> EQL, EQR;
};
