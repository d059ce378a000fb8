// Base of every DSP object: the shared state record (rate, block length and the
// sizes derived from them) and two optional work buffers.
#pragma once

#include <cstdint>

struct TDSPXState {
    std::int32_t SampleRate = 0;
    double SamplePeriod = 0.0;
    double RateRatio = 0.0;
    std::int32_t Nyquist = 0;
    std::int32_t BlockLength = 0;
    std::int32_t BlockMask = 0;
    std::int32_t BlockQuarter = 0;
    std::int32_t BlockRemainder = 0;
    std::int32_t FrameCount = 0;
    std::int32_t BufferFrames = 0;
    std::int32_t BufferBytes = 0;
};

// The fixed block of the audio path: ProcessArray always handles this many samples.
constexpr std::int32_t DSPBlockLength = 512;

void InitDSPXState(TDSPXState& state, std::int32_t rate, std::int32_t frames);

// The process-wide record (44100 Hz, 512 frames), built on first use. Every DSP
// object starts out on it.
TDSPXState* DefaultDSPXState();

class TDSPBaseControl {
public:
    TDSPBaseControl();
    virtual ~TDSPBaseControl();
    TDSPBaseControl(const TDSPBaseControl&) = delete;
    TDSPBaseControl& operator=(const TDSPBaseControl&) = delete;

    virtual void SetUseBuffers(bool flag);
    virtual void AllocBuffers();
    virtual void FreeBuffers();
    virtual void UpdateDSPXState(TDSPXState* p);
    virtual void Reallocate();
    virtual void ReleaseBuffers();
    virtual void ClearBufferPointers();
    // frames -1 means one millisecond (rate div 1000).
    virtual void SetSampleRate(std::int32_t rate, std::int32_t frames);
    virtual void Reset();

    void LinkDSPXState() { FLinkState = true; }

    TDSPXState* State() const { return FState; }
    bool UseBuffers() const { return FUseBuffers; }
    bool LinkState() const { return FLinkState; }
    double* BufferA() const { return FBufferA; }
    double* BufferB() const { return FBufferB; }

protected:
    static double* AllocBuffer(std::int32_t bytes);
    static void FreeBuffer(double*& buffer);

    TDSPXState* FState = nullptr;
    bool FUseBuffers = false;
    bool FLinkState = false;
    double* FBufferA = nullptr;
    double* FBufferB = nullptr;
};
