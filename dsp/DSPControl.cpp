/*
 * Numeric helpers used by the filters, plus the base processing object that every DSP unit derives
 * from. Each processing path follows one pattern: store FInput, call the virtual Compute, then
 * read FOutput. A subclass therefore overrides only Compute and every path picks it up; the base
 * Compute yields silence. The buffer paths move samples from FBufferA into FBufferB over
 * FrameCount frames, while ProcessArray works in place on the caller's array.
 */
#include "dsp/DSPControl.h"

#include "platform/SupportRoutines.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// Linear map, e.g. MapRange(0.5, 0, 1, 0.001, 0.999) gives 0.5. A point outside the input range
// extrapolates. An empty input range returns outLo instead of dividing by zero.
double MapRange(double x, double inLo, double inHi, double outLo, double outHi) {
    if (inHi == inLo) return outLo;
    return outLo + (outHi - outLo) * (x - inLo) / (inHi - inLo);
}

// Exceptions are masked again on each call. A NaN fails both comparisons and passes through
// unchanged.
void ClampValue(double& x, double lo, double hi) {
    MaskFPUExceptions();
    if (x < lo)
        x = lo;
    else if (x > hi)
        x = hi;
}

// Bits 55 to 62 are the top eight of the eleven exponent bits, with the sign excluded, so they are
// all zero only when the biased exponent is below 8. For example, 1.0 has exponent 0x3FF, whose
// top eight bits are 0x7F, so it stays; 1e-310 has exponent 0, so it becomes 0 whatever its sign.
void FlushTiny(double& x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (((bits >> 55) & 0xFF) == 0) x = 0.0;
}

double TanValue(double x) { return std::tan(x); }

// Because 0.25 / (e^x / 2) equals e^-x / 2, the result is (e^x - e^-x) / 2. At x = 0, h is 0.5 and
// the result is 0.
double SinhValue(double x) {
    const double h = std::exp(x) / 2.0;
    return h - 0.25 / h;
}

// Masking goes through three controls in turn: the C floating-point environment, the SSE control
// register and the x87 control word.
void MaskFPUExceptions() {
    fedisableexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(__i386__)
    // The denormal-operand mask is outside FE_ALL_EXCEPT; FTZ and DAZ stay as they are.
    _mm_setcsr(_mm_getcsr() | 0x1F80u);
    std::uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw |= 0x3F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

// Every port starts on ZeroTable, so a port read before SetPort still reaches a table and not an
// unset pointer.
TDSPControl::TDSPControl() {
    InitSignalTables();
    for (auto& port : FPorts) port = ZeroTable;
    FCounters.clear();
}

// The qualified call names this level's ReleaseBuffers; each derived level releases its own
// buffers in its own destructor.
TDSPControl::~TDSPControl() { TDSPControl::ReleaseBuffers(); }

// Releasing first means a second Reallocate does not leave the previous buffers allocated.
void TDSPControl::Reallocate() {
    ReleaseBuffers();
    AllocBuffers();
}

void TDSPControl::ReleaseBuffers() {
    FreeBuffers();
    ClearBufferPointers();
}

void TDSPControl::Reset() {
    TDSPBaseControl::Reset();
    FInput = 0.0;
    FOutput = 0.0;
}

void TDSPControl::SetOutput(const double& value) { FOutput = value; }

void TDSPControl::ProcessBuffer() {
    for (std::int32_t i = 0; i < FState->FrameCount; ++i) {
        FInput = FBufferA[i];
        Compute();
        FBufferB[i] = FOutput;
    }
}

// Consumes one slot of FBufferA: the result is kept only in FOutput, and the slot is zeroed for
// the next pass.
void TDSPControl::ProcessBufferAt(const std::int32_t& index) {
    FInput = FBufferA[index];
    Compute();
    FBufferA[index] = 0.0;
}

void TDSPControl::Compute() { FOutput = 0.0; }

void TDSPControl::ProcessSample(double& x) {
    FInput = x;
    Compute();
    x = FOutput;
}

void TDSPControl::Recalculate() {}

// Count wraps to 0 once it reaches Limit; for example, Limit 3 gives 1, 2, 0, 1. A Limit of 0 or
// less keeps Count at 0.
static void StepOne(TDSPControl::TCounter& c) {
    c.Count = static_cast<std::int16_t>(c.Count + 1);
    if (!(c.Count < c.Limit)) c.Count = 0;
}

void TDSPControl::StepCounterA() { StepOne(FCounterA); }

void TDSPControl::StepCounterB() { StepOne(FCounterB); }

// The pairs are (count, limit) with the same wrap rule. The index is not checked, so it must lie
// within FCounters.
void TDSPControl::StepCounter(std::int32_t index) {
    auto& c = FCounters[static_cast<std::size_t>(index)];
    ++c.first;
    if (!(c.first < c.second)) c.first = 0;
}

void TDSPControl::SetInput(double value) { FInput = value; }

// Copies BufferBytes bytes, so source must hold at least that many.
void TDSPControl::LoadBuffer(const double* const& source) {
    std::memcpy(FBufferA, source, static_cast<std::size_t>(FState->BufferBytes));
}

void TDSPControl::SetConstantInput(double value) {
    FInput = value;
    FillBuffer(FBufferA, value);
}

void TDSPControl::StoreInput(const double& value, const std::int32_t& index) {
    FInput = value;
    FBufferA[index] = FInput;
}

// Fills BufferFrames entries, not the FrameCount that the block loops use.
void TDSPControl::FillBuffer(double* buffer, double value) {
    for (std::int32_t i = 0; i < FState->BufferFrames; ++i) buffer[i] = value;
}

void TDSPControl::ProcessPort() {
    const double* in = FPorts[0];
    for (std::int32_t i = 0; i < FState->FrameCount; ++i) {
        FInput = in[i];
        Compute();
        FBufferB[i] = FOutput;
    }
}

void TDSPControl::ProcessPortAt(std::int32_t index) {
    FInput = FPorts[0][index];
    Compute();
    FBufferB[index] = FOutput;
}

// Runs BlockMask + 1 samples, overwriting each input with its output.
void TDSPControl::ProcessArray(double* a) {
    for (std::int32_t i = 0; i <= FState->BlockMask; ++i) {
        FInput = a[i];
        Compute();
        a[i] = FOutput;
    }
}

// The default reports that there is no parameter: kind -1 and value 0.
void TDSPControl::GetParameter(std::int32_t, std::int32_t& kind, double& value) {
    kind = -1;
    value = 0.0;
}
