/*
 * Feeds the meter from the audio thread without blocking. Process summarises each block and pushes
 * it into the ring; while the ring is full, it folds the blocks into one pending summary. It also
 * raises the running peaks for TakePeaks and hands the samples to the loudness worker and the
 * wake. NextBlock and TakePeaks are the two reader sides.
 */
#include "engine/MixMeterTap.h"

#include "platform/BlockSize.h"

#include <algorithm>

// The measurement works in the path's blocks.
static_assert(TAudioMeasurement::kBlockSamples == kBlockFrames && TLoudnessWorker::kBlockFrames == std::size_t{kBlockFrames});

namespace {

// Raises a to v unless it already holds more; a failed compare_exchange_weak reloads cur, so the
// loop ends once the store succeeds or cur is no longer below v.
void RaisePeak(std::atomic<double>& a, double v) {
    double cur = a.load(std::memory_order_relaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

}  // namespace

bool HasSignal(const TBlockSummary& block) {
    // Half a 16-bit step: what rounds to a sample that is not zero.
    constexpr double kHalfStep = 0.5 / 32767.0;
    return block.PeakL >= kHalfStep || block.PeakR >= kHalfStep;
}

void TMixMeterTap::Process(const double* left, const double* right, std::uint32_t sampleRate) {
    const TBlockSummary block = SummarizeBlock(left, right);
    // The folded summary goes in first so the ring keeps block order; if there is still no room,
    // this block joins the fold below.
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
        // The fold keeps the largest value of each field, so no peak or energy of a dropped block
        // is lost.
        FPending.PeakL = std::max(FPending.PeakL, block.PeakL);
        FPending.PeakR = std::max(FPending.PeakR, block.PeakR);
        FPending.EnergyL = std::max(FPending.EnergyL, block.EnergyL);
        FPending.EnergyR = std::max(FPending.EnergyR, block.EnergyR);
    }
    RaisePeak(FPeaksSinceTake[0], block.PeakL);
    RaisePeak(FPeaksSinceTake[1], block.PeakR);
    Loudness.Push(left, right, sampleRate);
    Wake.Notice(HasSignal(block));
}

bool TMixMeterTap::NextBlock(TBlockSummary& block) {
    const TBlockSummary* b = FBlocks.BeginRead();
    if (!b) return false;
    block = *b;
    FBlocks.EndRead();
    return true;
}

bool TMixMeterTap::TakePeaks(double& left, double& right) {
    // Exchanging with -1 starts the next window; -1 in both channels means no block came since the
    // last call.
    const double l = FPeaksSinceTake[0].exchange(-1.0, std::memory_order_acquire);
    const double r = FPeaksSinceTake[1].exchange(-1.0, std::memory_order_acquire);
    if (l < 0.0 && r < 0.0) return false;
    left = std::max(l, 0.0);
    right = std::max(r, 0.0);
    return true;
}
