#include "engine/DSPaudioFilter.h"

#include "dsp/DSPBaseControl.h"
#include "platform/SupportRoutines.h"

namespace {
constexpr std::int16_t kLowCutType = 21;    // TRBJFilterHP
constexpr std::int16_t kLowBoostType = 27;  // TRBJFilterLowShelf
}  // namespace

TAudioFilterST::TAudioFilterST(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otFilter;
    CanRecord = false;
    Volume = 128;
    InitSignalTables();
    DefaultDSPXState();

    LowCutL = std::make_unique<TDSPMultiFilter>(kLowCutType);
    LowCutR = std::make_unique<TDSPMultiFilter>(kLowCutType);
    LowBoostL = std::make_unique<TDSPMultiFilter>(kLowBoostType);
    LowBoostR = std::make_unique<TDSPMultiFilter>(kLowBoostType);
    for (auto* f : {LowBoostL.get(), LowBoostR.get()}) f->Filter()->SetResonance(0.3);
    for (auto* f : {LowBoostL.get(), LowBoostR.get()}) f->SetFrequency(1000);

    EQL = std::make_unique<TDSP3BandEQ>();
    EQR = std::make_unique<TDSP3BandEQ>();
    for (auto* eq : {EQL.get(), EQR.get()}) {
        eq->SetQ(0.5);
        eq->SetHighGain(3);
        eq->SetMidGain(-3);
        eq->SetLowGain(3);
        eq->SetFrequency(200);
    }
}

void TAudioFilterST::FilterMix(double* mixL, double* mixR) {
    LowCutL->ProcessArray(mixL);
    LowCutR->ProcessArray(mixR);
    LowBoostL->ProcessArray(mixL);
    LowBoostR->ProcessArray(mixR);
    EQL->ProcessArray(mixL);
    EQR->ProcessArray(mixR);
}

void TAudioFilterST::SetLowCutEnabled(bool flag) {
    LowCutL->Enabled = flag;
    LowCutR->Enabled = flag;
}

void TAudioFilterST::SetLowBoostEnabled(bool flag) {
    LowBoostL->Enabled = flag;
    LowBoostR->Enabled = flag;
}

void TAudioFilterST::SetEQEnabled(bool flag) {
    EQL->Enabled = flag;
    EQR->Enabled = flag;
}

void TAudioFilterST::SetEQHigh(double value) {
    EQL->SetHighGain(value);
    EQR->SetHighGain(value);
}

void TAudioFilterST::SetEQMid(double value) {
    EQL->SetMidGain(value);
    EQR->SetMidGain(value);
}

void TAudioFilterST::SetEQLow(double value) {
    EQL->SetLowGain(value);
    EQR->SetLowGain(value);
}
