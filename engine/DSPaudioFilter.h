// The mixer's tone stage: low cut, low boost and the three-band equaliser, in
// series, on the summed player and input signal. The stage keeps one set of
// filters for each rate the stream can run at, each designed for its rate, so
// that every corner stays where it is in hertz whichever rate the stream has;
// the pass takes the set of the stream's rate at every block.
#pragma once

#include "dsp/DSP3BandEQ.h"
#include "dsp/DSPMultiFilter.h"
#include "engine/DSPAudioObjects.h"

#include <cstdint>
#include <memory>

class TAudioFilterST : public TCustomAudioObject {
public:
    struct TFilterSet {
        TDSPXState State;
        std::unique_ptr<TDSPMultiFilter> LowCutL, LowCutR;
        std::unique_ptr<TDSPMultiFilter> LowBoostL, LowBoostR;
        std::unique_ptr<TDSP3BandEQ> EQL, EQR;
    };
    // The rates the stream opens at.
    static constexpr std::uint32_t kRates[2] = {44100, 48000};

    explicit TAudioFilterST(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TAudioFilterST"; }

    // The stage's step of the pass, with the filters of the stream's rate.
    void FilterMix(double* mixL, double* mixR, std::uint32_t rate = 44100);
    void Process(double* mixL, double* mixR, std::uint32_t rate) override {
        if (!Muted()) FilterMix(mixL, mixR, rate);
    }
    bool ShowsLevels() const override { return false; }

    void SetLowCutEnabled(bool flag);
    void SetLowBoostEnabled(bool flag);
    void SetEQEnabled(bool flag);
    void SetEQHigh(double value);
    void SetEQMid(double value);
    void SetEQLow(double value);

    // The set designed for `rate` (the nearest rate the stage has a set for).
    TFilterSet& Set(std::uint32_t rate);

    // The 44100 Hz set under the stage's names for its six filters.
    TDSPMultiFilter* LowCutL;
    TDSPMultiFilter* LowCutR;
    TDSPMultiFilter* LowBoostL;
    TDSPMultiFilter* LowBoostR;
    TDSP3BandEQ* EQL;
    TDSP3BandEQ* EQR;

private:
    TFilterSet FSets[2];
    // The set the last block used (pass only): a change starts the new set afresh.
    const TFilterSet* FLastSet = nullptr;
};
