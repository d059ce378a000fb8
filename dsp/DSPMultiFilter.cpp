/*
 * Maps a catalogue index to a filter class name and a factory, and implements TDSPMultiFilter,
 * which owns one inner filter behind an atomic pointer. A type change is serialised by one mutex
 * shared by all instances. It builds and configures the new filter, copies the old filter's
 * frequency, resonance and bandwidth, and swaps the pointer. It then waits until FInBlock is false
 * and deletes the old filter. Compute and ProcessArray raise FInBlock around their use of the
 * pointer, so that wait lasts while a block still runs.
 */
#include "dsp/DSPMultiFilter.h"

#include "dsp/DSPFilters2.h"
#include "dsp/DSPOnePoleFilter1.h"

#include <cmath>
#include <mutex>
#include <thread>

namespace {

// Serialises type changes of every multi-filter; never taken by the processing side.
std::mutex& FilterTypeLock() {
    static std::mutex lock;
    return lock;
}

// One factory per class lets the table hold plain function pointers.
template <class T>
std::unique_ptr<TDSPCustomFilter> Make() {
    return std::make_unique<T>();
}

struct TCatalogueRow {
    const char* name;
    std::unique_ptr<TDSPCustomFilter> (*create)();
};

// The table is sized by FilterTypeCount, so an extra row fails to compile and a missing row would
// be zero-initialised with a null create. Rows 36 and 37 both build TPinkNoiseFilter.
const TCatalogueRow Catalogue[FilterTypeCount] = {
    {"TButterworthFilterLP", Make<TButterworthFilterLP>},
    {"TButterworthFilterHP", Make<TButterworthFilterHP>},
    {"TButterworthFilterLP2", Make<TButterworthFilterLP2>},
    {"TButterworthFilterHP2", Make<TButterworthFilterHP2>},
    {"TButterworthFilterBP2", Make<TButterworthFilterBP2>},
    {"TButterworthFilterBR2", Make<TButterworthFilterBR2>},
    {"TDSPOnePoleFilterLP", Make<TDSPOnePoleFilterLP>},
    {"T24DBResonantFilterLP", Make<T24DBResonantFilterLP>},
    {"T24DBResonantFilter3", Make<T24DBResonantFilter3>},
    {"T24DBResonantFilterLP2", Make<T24DBResonantFilterLP2>},
    {"T24DBResonantFilterHP2", Make<T24DBResonantFilterHP2>},
    {"T24DBResonantFilterBP2", Make<T24DBResonantFilterBP2>},
    {"TXResonantFilter1", Make<TXResonantFilter1>},
    {"TStateVariableFilterLP", Make<TStateVariableFilterLP>},
    {"TStateVariableFilterHP", Make<TStateVariableFilterHP>},
    {"TStateVariableFilterBP", Make<TStateVariableFilterBP>},
    {"TStateVariableFilterNOTCH", Make<TStateVariableFilterNOTCH>},
    {"TStateVariableFilterPEAKING", Make<TStateVariableFilterPEAKING>},
    {"TIIRNotchFilter", Make<TIIRNotchFilter>},
    {"TResonatorFilter2", Make<TResonatorFilter2>},
    {"TRBJFilterLP", Make<TRBJFilterLP>},
    {"TRBJFilterHP", Make<TRBJFilterHP>},
    {"TRBJFilterBPFS", Make<TRBJFilterBPFS>},
    {"TRBJFilterBPFP", Make<TRBJFilterBPFP>},
    {"TRBJFilterNotch", Make<TRBJFilterNotch>},
    {"TRBJFilterAPF", Make<TRBJFilterAPF>},
    {"TRBJFilterPeakIngEQ", Make<TRBJFilterPeakIngEQ>},
    {"TRBJFilterLowShelf", Make<TRBJFilterLowShelf>},
    {"TRBJFilterHighShelf", Make<TRBJFilterHighShelf>},
    {"TCFilterXBP", Make<TCFilterXBP>},
    {"TCFilterXPhaser", Make<TCFilterXPhaser>},
    {"TBiquadFilter14PoleEQ1", Make<TBiquadFilter14PoleEQ1>},
    {"TBiquadFilter14PoleEQ2", Make<TBiquadFilter14PoleEQ2>},
    {"TBiquadFilter14PoleLP", Make<TBiquadFilter14PoleLP>},
    {"TBiquadFilter1Vocal1", Make<TBiquadFilter1Vocal1>},
    {"TBiquadFilter1Vocal2", Make<TBiquadFilter1Vocal2>},
    {"TPinkNoiseFilter", Make<TPinkNoiseFilter>},
    {"TPinkNoiseFilter", Make<TPinkNoiseFilter>},
    {"TDummyFilter", Make<TDummyFilter>},
    {"TSimpleLP", Make<TSimpleLP>},
    {"TSimpleHP", Make<TSimpleHP>},
    {"TPoleDCBlockFilter", Make<TPoleDCBlockFilter>},
    {"TPoleAllpassFilter", Make<TPoleAllpassFilter>},
    {"TSimple1F2Pole", Make<TSimple1F2Pole>},
    {"TMoogFilter", Make<TMoogFilter>},
    {"T303Filter", Make<T303Filter>},
    {"TSimpleLP2Pole", Make<TSimpleLP2Pole>},
    {"TLowLP1", Make<TLowLP1>},
    {"TLowLP2", Make<TLowLP2>},
    {"TLowLP3", Make<TLowLP3>},
    {"TLowLP4", Make<TLowLP4>},
};

}  // namespace

// Negative or too-large indices fall back to row 0.
std::unique_ptr<TDSPCustomFilter> CreateCatalogueFilter(int typeIndex) {
    if (typeIndex < 0 || typeIndex >= FilterTypeCount) typeIndex = 0;
    return Catalogue[typeIndex].create();
}

const char* CatalogueClassName(int typeIndex) {
    if (typeIndex < 0 || typeIndex >= FilterTypeCount) typeIndex = 0;
    return Catalogue[typeIndex].name;
}

TDSPMultiFilter::TDSPMultiFilter(std::int16_t typeIndex) {
    TDSPControl::SetUseBuffers(false);
    // 123 lies outside the 0–50 range that SetFilterType stores, so the next call builds the first
    // filter unless it is itself passed 123. The filter then stays disabled until Enabled is set.
    FilterType = 123.0;
    SetFilterType(typeIndex);
    Enabled = false;
}

TDSPMultiFilter::~TDSPMultiFilter() { delete FFilter.exchange(nullptr); }

void TDSPMultiFilter::SetFilterType(double value) {
    MaskFPUExceptions();
    // The comparison uses the raw value before clamping. After 60 is stored as 50, passing 60
    // again rebuilds, and 2.6 followed by 3.0 rebuilds the same type 3.
    if (value == FilterType) return;
    std::lock_guard<std::mutex> guard(FilterTypeLock());
    // FReady is cleared during the rebuild so ProcessBuffer skips its loop.
    FReady = false;
    FilterType = value;
    ClampValue(FilterType, 0.0, 50.0);
    // Rounds to nearest in the default rounding mode, so 2.6 gives index 3.
    FTypeIndex = static_cast<std::uint16_t>(std::nearbyint(FilterType));
    CreateFilter();
    FReady = true;
}

void TDSPMultiFilter::CreateFilter() {
    TDSPCustomFilter* old = FFilter.load(std::memory_order_relaxed);
    std::unique_ptr<TDSPCustomFilter> filter = CreateCatalogueFilter(FTypeIndex);
    // The new filter is configured and then given the old filter's parameters. The first build has
    // no old filter and keeps the class defaults.
    ConfigureFilter(filter.get());
    if (old) {
        filter->SetUseBuffers(FUseBuffers);
        filter->SetFrequency(old->Frequency);
        filter->SetResonance(old->Resonance);
        filter->SetBandwidth(old->Bandwidth);
    }
    // From here any new block picks up the new filter. A block that loaded the old filter still
    // holds FInBlock, so the wait below lasts until that block ends, before the old filter is
    // deleted.
    FFilter.exchange(filter.release(), std::memory_order_seq_cst);
    if (old) {
        WaitForBlockEnd();
        delete old;
    }
}

void TDSPMultiFilter::WaitForBlockEnd() {
    while (FInBlock.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void TDSPMultiFilter::ConfigureFilter(TDSPCustomFilter* filter) {
    if (!filter) return;
    if (FLinkState) filter->LinkDSPXState();
    filter->SetUseBuffers(FUseBuffers);
    // UpdateDSPXState comes before Recalculate because designs read sample-rate values it sets,
    // such as MaxFreq or RateQuarter.
    filter->UpdateDSPXState(FState);
    filter->Reset();
    filter->Recalculate();
}

void TDSPMultiFilter::SetFrequency(double value) {
    if (TDSPCustomFilter* f = Filter()) f->SetFrequency(value);
}

void TDSPMultiFilter::SetUseBuffers(bool flag) {
    TDSPControl::SetUseBuffers(flag);
    if (TDSPCustomFilter* f = Filter()) f->SetUseBuffers(flag);
}

void TDSPMultiFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPControl::UpdateDSPXState(p);
    if (TDSPCustomFilter* f = Filter()) {
        f->SetUseBuffers(FUseBuffers);
        f->UpdateDSPXState(FState);
    }
}

void TDSPMultiFilter::Reset() {
    TDSPControl::Reset();
    if (TDSPCustomFilter* f = Filter()) f->Reset();
}

// Through ConfigureFilter, this also resets the inner filter's history.
void TDSPMultiFilter::Recalculate() { ConfigureFilter(Filter()); }

void TDSPMultiFilter::Compute() {
    // The flag is raised before the pointer is loaded. A type change that has already exchanged
    // the pointer then either sees this flag, or this call sees the new filter.
    FInBlock.store(true, std::memory_order_seq_cst);
    if (TDSPCustomFilter* f = FFilter.load(std::memory_order_seq_cst)) {
        FOutput = f->ProcessSampleValue(FInput);
    } else {
        FOutput = FInput;
    }
    FInBlock.store(false, std::memory_order_release);
}

void TDSPMultiFilter::ProcessBuffer() {
    TDSPCustomFilter* f = Filter();
    // While FReady is false during a type change, the block does nothing. Otherwise FrameCount
    // samples are read from FBufferA into FBufferB.
    if (!FReady || !f) return;
    for (std::int32_t i = 0; i < FState->FrameCount; ++i) FBufferB[i] = f->ProcessSampleValue(FBufferA[i]);
}

void TDSPMultiFilter::ProcessArray(double* a) {
    if (!Enabled.load(std::memory_order_relaxed)) return;
    FInBlock.store(true, std::memory_order_seq_cst);
    if (TDSPCustomFilter* f = FFilter.load(std::memory_order_seq_cst)) f->ProcessArray(a);
    FInBlock.store(false, std::memory_order_release);
}
