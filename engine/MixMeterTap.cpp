#include "engine/MixMeterTap.h"

#include <algorithm>

void TMixMeterTap::Process(const double* left, const double* right, std::uint32_t sampleRate) {
    const TBlockSummary block = SummarizeBlock(left, right);
    if (FHasPending) {
        if (TBlockSummary* slot = FBlocks.BeginWrite()) {
            *slot = FPending;
            FBlocks.CommitWrite();
            FHasPending = false;
        }
    }
    if (!FHasPending) {
        if (TBlockSummary* slot = FBlocks.BeginWrite()) {
            *slot = block;
            FBlocks.CommitWrite();
        } else {
            FPending = block;
            FHasPending = true;
        }
    } else {
        FPending.PeakL = std::max(FPending.PeakL, block.PeakL);
        FPending.PeakR = std::max(FPending.PeakR, block.PeakR);
        FPending.EnergyL = std::max(FPending.EnergyL, block.EnergyL);
        FPending.EnergyR = std::max(FPending.EnergyR, block.EnergyR);
    }
    Loudness.Push(left, right, sampleRate);
}

bool TMixMeterTap::NextBlock(TBlockSummary& block) {
    const TBlockSummary* b = FBlocks.BeginRead();
    if (!b) return false;
    block = *b;
    FBlocks.EndRead();
    return true;
}
