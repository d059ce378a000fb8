// What the level meter needs from every pass: each block's summary for the Peak
// and QPPM ballistics, and the block itself for the loudness measurement. The pass
// hands both over without waiting; the meter reads them on its own time.
#pragma once

#include "dsp/LoudnessMeter.h"
#include "dsp/MeasureAudio.h"
#include "dsp/SpscRing.h"
#include "engine/SignalWake.h"

#include <atomic>
#include <cstdint>

// A block that shows on a meter: a peak of at least half a 16-bit step in either channel.
bool HasSignal(const TBlockSummary& block);

class TMixMeterTap {
public:
    // Audio thread, once per pass with the mix as it leaves (512 frames per channel).
    void Process(const double* left, const double* right, std::uint32_t sampleRate);

    // The meter (one reader): the next block summary in order, or false when none is
    // left. Never loses a block's peak: while the reader lags a full ring behind, the
    // pass folds the blocks that find no room into one.
    bool NextBlock(TBlockSummary& block);
    // The meter: a block is waiting to be read.
    bool HasBlock() { return FBlocks.BeginRead() != nullptr; }
    // The meter: forgets the blocks not read yet (a new reader starts from now).
    void Restart() { FBlocks.Clear(); }

    // A second reader (the signal view's meter): the largest peaks (amplitudes) of the
    // blocks since its last call, which starts them anew; false (values unchanged) when
    // no block came.
    bool TakePeaks(double& left, double& right);

    TLoudnessWorker Loudness;
    // Armed by a meter whose timer has stopped: the first block above silence wakes it.
    TSignalWake Wake;

private:
    // 1024 blocks: twelve seconds of a GUI thread that reads nothing.
    TSpscRing<TBlockSummary, 1024> FBlocks;
    TBlockSummary FPending;
    bool FHasPending = false;
    // -1: no block since the last TakePeaks.
    std::atomic<double> FPeaksSinceTake[2] = {-1.0, -1.0};
};
