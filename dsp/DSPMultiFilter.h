// One object that reaches any of the 51 catalogue filters by type index and can
// swap its inner filter for another type at run time.
//
// Threading: SetFilterType and the parameter setters run on the GUI thread.
// ProcessArray (audio thread) never waits: a type change builds and configures the
// new filter completely, publishes it with one atomic pointer exchange that the
// next block picks up, and frees the old filter only once no block is using it.
#pragma once

#include "dsp/DSPFilters1.h"

#include <atomic>
#include <cstdint>
#include <memory>

constexpr int FilterTypeCount = 51;

// A new, unconfigured filter of catalogue row `typeIndex` (above 50: TButterworthFilterLP).
std::unique_ptr<TDSPCustomFilter> CreateCatalogueFilter(int typeIndex);
// The class name of catalogue row `typeIndex`.
const char* CatalogueClassName(int typeIndex);

class TDSPMultiFilter : public TDSPControl {
public:
    explicit TDSPMultiFilter(std::int16_t typeIndex);
    ~TDSPMultiFilter() override;

    void SetFilterType(double value);
    void SetFrequency(double value);

    void SetUseBuffers(bool flag) override;
    void UpdateDSPXState(TDSPXState* p) override;
    void Reset() override;
    void Compute() override;
    void ProcessBuffer() override;
    void Recalculate() override;
    // Runs the inner filter on the block only while Enabled.
    void ProcessArray(double* a) override;

    // The inner filter, for parameter setters on the GUI thread.
    TDSPCustomFilter* Filter() const { return FFilter.load(std::memory_order_relaxed); }
    std::uint16_t TypeIndex() const { return FTypeIndex; }
    bool Ready() const { return FReady.load(); }

    // Read by the audio pass at every block, written whole by the GUI thread.
    std::atomic<bool> Enabled{false};
    double FilterType = 123.0;

private:
    void CreateFilter();
    void ConfigureFilter(TDSPCustomFilter* filter);
    // Waits (GUI side) until no block runs with the filter that was just replaced.
    void WaitForBlockEnd();

    std::uint16_t FTypeIndex = 0;
    std::atomic<bool> FReady{false};
    std::atomic<TDSPCustomFilter*> FFilter{nullptr};
    std::atomic<bool> FInBlock{false};
};
