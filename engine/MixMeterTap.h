// What the level meter needs from every pass: each block's summary for the Peak
// and QPPM ballistics, and the block itself for the loudness measurement. The pass
// hands both over without waiting; the meter reads them on its own time.
#pragma once

#include "dsp/LoudnessMeter.h"
#include "dsp/MeasureAudio.h"
#include "dsp/SpscRing.h"

#include <cstdint>

class TMixMeterTap {
public:
    // Audio thread, once per pass with the mix as it leaves (512 frames per channel).
    void Process(const double* left, const double* right, std::uint32_t sampleRate);

    // The meter (one reader): the next block summary in order, or false when none is
    // left. Never loses a block's peak: while the reader lags a full ring behind, the
    // pass folds the blocks that find no room into one.
    bool NextBlock(TBlockSummary& block);
    // The meter: forgets the blocks not read yet (a new reader starts from now).
    void Restart() { FBlocks.Clear(); }

    TLoudnessWorker Loudness;

private:
    // 1024 blocks: twelve seconds of a GUI thread that reads nothing.
    TSpscRing<TBlockSummary, 1024> FBlocks;
    TBlockSummary FPending;
    bool FHasPending = false;
};
