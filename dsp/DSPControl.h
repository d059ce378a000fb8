// The processing model of every DSP object: one mono channel of 64-bit samples,
// a per-sample Compute and the block path ProcessArray, plus the numeric routines
// the filter units share and the hand-over of coefficient sets to the audio thread.
#pragma once

#include "dsp/DSPBaseControl.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

double MapRange(double x, double inLo, double inHi, double outLo, double outHi);
void ClampValue(double& x, double lo, double hi);
// Zero for magnitudes below 2^-1015 (every denormal included).
void FlushTiny(double& x);
inline double FlushedTiny(double x) {
    FlushTiny(x);
    return x;
}
double TanValue(double x);
double SinhValue(double x);
// Masks all six floating-point exceptions of the calling thread (SSE and x87).
void MaskFPUExceptions();

// Hands a complete coefficient set from one writer thread (the GUI, which
// recalculates) to one reader thread (the audio pass) without either side waiting:
// a triple buffer whose slots change owner by one atomic exchange of an index.
template <class T>
class TCoefficientExchange {
public:
    explicit TCoefficientExchange(const T& initial = T{}) {
        for (T& slot : FSlots) slot = initial;
    }
    TCoefficientExchange(const TCoefficientExchange&) = delete;
    TCoefficientExchange& operator=(const TCoefficientExchange&) = delete;

    // Writer side: the set becomes the newest one; the reader takes it at its next Acquire.
    void Publish(const T& value) {
        FSlots[FWriteIndex] = value;
        const unsigned previous = FLatest.exchange(FWriteIndex | FreshBit, std::memory_order_acq_rel);
        FWriteIndex = previous & IndexMask;
    }

    // Reader side: the newest complete set (a reference valid until the next Acquire).
    const T& Acquire() {
        if (FLatest.load(std::memory_order_relaxed) & FreshBit) {
            const unsigned previous = FLatest.exchange(FReadIndex, std::memory_order_acq_rel);
            FReadIndex = previous & IndexMask;
        }
        return FSlots[FReadIndex];
    }

private:
    static constexpr unsigned IndexMask = 3;
    static constexpr unsigned FreshBit = 4;
    T FSlots[3];
    std::atomic<unsigned> FLatest{1};
    unsigned FWriteIndex = 0;
    unsigned FReadIndex = 2;
};

class TDSPControl : public TDSPBaseControl {
public:
    static constexpr int PortCount = 16;

    TDSPControl();
    ~TDSPControl() override;

    void Reallocate() override;
    void ReleaseBuffers() override;
    void Reset() override;

    virtual void SetOutput(const double& value);
    virtual void ProcessBuffer();
    virtual void ProcessBufferAt(const std::int32_t& index);
    virtual void Compute();
    virtual void ProcessSample(double& x);
    virtual void Recalculate();
    virtual void StepCounterA();
    virtual void StepCounterB();
    virtual void StepCounter(std::int32_t index);
    virtual void SetInput(double value);
    virtual void LoadBuffer(const double* const& source);
    virtual void SetConstantInput(double value);
    virtual void StoreInput(const double& value, const std::int32_t& index);
    virtual void FillBuffer(double* buffer, double value);
    virtual void ProcessPort();
    // One sample of port 0, at the index the host is at.
    virtual void ProcessPortAt(std::int32_t index);
    // The block path: exactly BlockLength (512) samples, processed in place.
    virtual void ProcessArray(double* a);
    virtual void GetParameter(std::int32_t index, std::int32_t& kind, double& value);

    // FInput := x; Compute; the new FOutput.
    double ProcessSampleValue(double x) {
        FInput = x;
        Compute();
        return FOutput;
    }
    double Input() const { return FInput; }
    double Output() const { return FOutput; }
    void SetPort(int index, const double* signal) { FPorts[index] = signal; }
    const double* Port(int index) const { return FPorts[index]; }

    struct TCounter {
        std::int16_t Count = 0;
        std::int16_t Limit = 0;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> FCounters;
    TCounter FCounterA, FCounterB;

protected:
    double FInput = 0.0;
    double FOutput = 0.0;
    const double* FPorts[PortCount];
};
