/*
 * Sets up the state records and the two optional work buffers of every DSP object. Objects start
 * on the shared default record. SetSampleRate rewrites whichever record FState points to;
 * UpdateDSPXState then runs Reallocate and Reset in that order.
 */
#include "dsp/DSPBaseControl.h"

#include <cstdlib>
#include <cstring>

// E.g. rate 48000, frames 512: RateRatio about 1.088, Nyquist 24000, BlockMask 511, BufferFrames
// 560, BufferBytes 4480 (eight bytes per double).
void InitDSPXState(TDSPXState& state, std::int32_t rate, std::int32_t frames) {
    if (rate < 1) rate = 44100;
    if (frames < 1) frames = 1;
    state.SampleRate = rate;
    state.SamplePeriod = 1.0 / rate;
    state.RateRatio = rate / 44100.0;
    state.Nyquist = rate / 2;
    state.BlockLength = DSPBlockLength;
    state.BlockMask = DSPBlockLength - 1;
    state.BlockQuarter = DSPBlockLength / 4;
    state.BlockRemainder = DSPBlockLength % 4;
    state.FrameCount = frames;
    state.BufferFrames = frames + 48;
    state.BufferBytes = (frames + 48) * 8;
}

TDSPXState* DefaultDSPXState() {
    // Built once on the first call; later calls return the same record.
    static TDSPXState* state = [] {
        static TDSPXState record;
        InitDSPXState(record, 44100, 512);
        return &record;
    }();
    return state;
}

TDSPBaseControl::TDSPBaseControl() : FState(DefaultDSPXState()) { ClearBufferPointers(); }

TDSPBaseControl::~TDSPBaseControl() { FreeBuffers(); }

double* TDSPBaseControl::AllocBuffer(std::int32_t bytes) {
    // 96 bytes of slack beyond the used size.
    return static_cast<double*>(std::calloc(1, static_cast<std::size_t>(bytes) + 96));
}

void TDSPBaseControl::FreeBuffer(double*& buffer) {
    std::free(buffer);
    buffer = nullptr;
}

void TDSPBaseControl::SetUseBuffers(bool flag) { FUseBuffers = flag; }

void TDSPBaseControl::AllocBuffers() {
    // Skipped unless SetUseBuffers(true) came first; the old buffers are released before new ones
    // are sized from BufferBytes.
    if (!FUseBuffers) return;
    FreeBuffer(FBufferA);
    FreeBuffer(FBufferB);
    FBufferA = AllocBuffer(FState->BufferBytes);
    FBufferB = AllocBuffer(FState->BufferBytes);
}

void TDSPBaseControl::FreeBuffers() {
    FreeBuffer(FBufferA);
    FreeBuffer(FBufferB);
}

void TDSPBaseControl::UpdateDSPXState(TDSPXState* p) {
    // A linked object adopts p; an unlinked one copies only SampleRate into its own record,
    // leaving the derived fields as they were.
    if (FLinkState) {
        if (p) FState = p;
    } else if (p && p != FState) {
        FState->SampleRate = p->SampleRate;
    }
    Reallocate();
    Reset();
}

void TDSPBaseControl::Reallocate() {}

void TDSPBaseControl::ReleaseBuffers() {}

void TDSPBaseControl::ClearBufferPointers() {
    FBufferA = nullptr;
    FBufferB = nullptr;
}

void TDSPBaseControl::SetSampleRate(std::int32_t rate, std::int32_t frames) {
    // E.g. 44100 gives 44 frames; while FState is the default record, this changes it for every
    // object still on it.
    if (frames == -1) frames = rate / 1000;
    InitDSPXState(*FState, rate, frames);
    UpdateDSPXState(FState);
}

void TDSPBaseControl::Reset() {
    const std::size_t bytes = static_cast<std::size_t>(FState->BufferBytes);
    if (FBufferA) std::memset(FBufferA, 0, bytes);
    if (FBufferB) std::memset(FBufferB, 0, bytes);
}
