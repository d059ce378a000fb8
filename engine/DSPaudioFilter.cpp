#include "engine/DSPaudioFilter.h"

#include "dsp/DSPBaseControl.h"
#include "platform/SupportRoutines.h"

#include <cstdlib>

// The filters process the pass's blocks whole.
static_assert(DSPBlockLength == kBlockFrames);

namespace {
constexpr std::int16_t kLowCutType = 21;    // TRBJFilterHP
constexpr std::int16_t kLowBoostType = 27;  // TRBJFilterLowShelf

// The filters take their frequencies as hertz at 44100 Hz and scale them with the
// rate they are designed for; this undoes that, so that a corner stays in place.
double AtRate(double hertz, std::uint32_t rate) { return hertz * 44100.0 / rate; }
}  // namespace

TAudioFilterST::TAudioFilterST(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otFilter;
    CanRecord = false;
    Volume = 128;
    InitSignalTables();
    DefaultDSPXState();

    for (int i = 0; i < 2; ++i) {
        TFilterSet& set = FSets[i];
        const std::uint32_t rate = kRates[i];
        InitDSPXState(set.State, static_cast<std::int32_t>(rate), DSPBlockLength);

        set.LowCutL = std::make_unique<TDSPMultiFilter>(kLowCutType);
        set.LowCutR = std::make_unique<TDSPMultiFilter>(kLowCutType);
        set.LowBoostL = std::make_unique<TDSPMultiFilter>(kLowBoostType);
        set.LowBoostR = std::make_unique<TDSPMultiFilter>(kLowBoostType);
        for (auto* f : {set.LowCutL.get(), set.LowCutR.get(), set.LowBoostL.get(), set.LowBoostR.get()}) {
            // Linked, the filters read this set's own record; unlinked they would write
            // the rate into the record every DSP object shares.
            f->LinkDSPXState();
            f->Filter()->LinkDSPXState();
            f->UpdateDSPXState(&set.State);
            // The cookbook filters scale their corner with the rate: scaled back, it stays in place.
            if (auto* rbj = dynamic_cast<TCustomRBJFilter*>(f->Filter())) {
                rbj->FreqScale = AtRate(1.0, rate);
                rbj->Recalculate();
            }
        }
        for (auto* f : {set.LowBoostL.get(), set.LowBoostR.get()}) f->Filter()->SetResonance(0.3);
        for (auto* f : {set.LowBoostL.get(), set.LowBoostR.get()}) f->SetFrequency(1000);

        set.EQL = std::make_unique<TDSP3BandEQ>();
        set.EQR = std::make_unique<TDSP3BandEQ>();
        for (auto* eq : {set.EQL.get(), set.EQR.get()}) {
            eq->LinkDSPXState();
            eq->UpdateDSPXState(&set.State);
            eq->SetQ(0.5);
            eq->SetHighGain(3);
            eq->SetMidGain(-3);
            eq->SetLowGain(3);
            eq->SetFrequency(AtRate(200, rate));
        }
    }
    LowCutL = FSets[0].LowCutL.get();
    LowCutR = FSets[0].LowCutR.get();
    LowBoostL = FSets[0].LowBoostL.get();
    LowBoostR = FSets[0].LowBoostR.get();
    EQL = FSets[0].EQL.get();
    EQR = FSets[0].EQR.get();
}

TAudioFilterST::TFilterSet& TAudioFilterST::Set(std::uint32_t rate) {
    const auto distance = [rate](std::uint32_t r) { return std::abs(static_cast<std::int64_t>(r) - rate); };
    return distance(kRates[1]) < distance(kRates[0]) ? FSets[1] : FSets[0];
}

void TAudioFilterST::FilterMix(double* mixL, double* mixR, std::uint32_t rate) {
    TFilterSet& set = Set(rate);
    if (FLastSet && FLastSet != &set) {
        // The stream changed its rate: nothing of the last time this set ran may ring on.
        for (auto* f : {set.LowCutL.get(), set.LowCutR.get(), set.LowBoostL.get(), set.LowBoostR.get()}) f->Reset();
        for (auto* eq : {set.EQL.get(), set.EQR.get()}) eq->History = {};
    }
    FLastSet = &set;
    set.LowCutL->ProcessArray(mixL);
    set.LowCutR->ProcessArray(mixR);
    set.LowBoostL->ProcessArray(mixL);
    set.LowBoostR->ProcessArray(mixR);
    set.EQL->ProcessArray(mixL);
    set.EQR->ProcessArray(mixR);
}

void TAudioFilterST::SetLowCutEnabled(bool flag) {
    for (TFilterSet& set : FSets) set.LowCutL->Enabled = set.LowCutR->Enabled = flag;
}

void TAudioFilterST::SetLowBoostEnabled(bool flag) {
    for (TFilterSet& set : FSets) set.LowBoostL->Enabled = set.LowBoostR->Enabled = flag;
}

void TAudioFilterST::SetEQEnabled(bool flag) {
    for (TFilterSet& set : FSets) set.EQL->Enabled = set.EQR->Enabled = flag;
}

void TAudioFilterST::SetEQHigh(double value) {
    for (TFilterSet& set : FSets)
        for (auto* eq : {set.EQL.get(), set.EQR.get()}) eq->SetHighGain(value);
}

void TAudioFilterST::SetEQMid(double value) {
    for (TFilterSet& set : FSets)
        for (auto* eq : {set.EQL.get(), set.EQR.get()}) eq->SetMidGain(value);
}

void TAudioFilterST::SetEQLow(double value) {
    for (TFilterSet& set : FSets)
        for (auto* eq : {set.EQL.get(), set.EQR.get()}) eq->SetLowGain(value);
}
