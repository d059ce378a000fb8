/*
 * Shared behaviour of every filter: port defaults, the constants derived from the rate, buffer
 * ownership, the parameter setters and the modulated paths. A setter clamps its parameter and,
 * when the value changed, calls Recalculate, which runs the family's Design and only then
 * publishes the coefficients. The ProcessMod paths read frequency from port 1 and resonance or
 * bandwidth from port 2, and run the setters. They then filter port 0 into FBufferB, flushing tiny
 * results to zero. The block variants take modulation only from the block's first sample.
 */
#include "dsp/DSPCustomFilter.h"

#include "platform/SupportRoutines.h"

#include <cmath>
#include <complex>
#include <cstdlib>

// Evaluates H at z^-1 = e^(-j 2 pi f / rate). For example, at a quarter of the rate z1 is -j and
// z2 is -1, so H = (B0 - jB1 - B2) / (1 - jA1 - A2).
double BiquadMagnitude(const TBiquadCoefficients& c, double frequency, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.B0 + c.B1 * z1 + c.B2 * z2) / (1.0 + c.A1 * z1 + c.A2 * z2));
}

// Port 1 starts on OneTable and port 2 on ZeroTable, so the modulated paths read a defined table
// before the host connects anything.
TDSPCustomFilter::TDSPCustomFilter() {
    FPorts[1] = OneTable;
    FPorts[2] = ZeroTable;
}

TDSPCustomFilter::~TDSPCustomFilter() { TDSPCustomFilter::ReleaseBuffers(); }

// The constants are single precision, so FRatePi is the rate times a float pi, not a double one.
// At 44100 Hz, FPiPeriod is about 7.124e-5, FCutoffLimit is 10584 and FTwoPeriod is 2 / 44100.
void TDSPCustomFilter::UpdateDSPXState(TDSPXState* p) {
    TDSPControl::UpdateDSPXState(p);
    const double rate = FState->SampleRate;
    // With exceptions masked, bad arithmetic below gives infinities, never a trap.
    MaskFPUExceptions();
    FRateCenti = rate * 0.01f;
    FRatePi = rate * SinglePi;
    FPiPeriod = SinglePi * FState->SamplePeriod;
    FRateTwoPi = rate * SingleTwoPi;
    FTwoPiPeriod = SingleTwoPi * FState->SamplePeriod;
    FTwoPeriod = 2.0 * FState->SamplePeriod;
    FCutoffLimit = rate * 0.24;
}

// Creates five zero-filled buffers of BufferBytes each, and only when FUseBuffers is set;
// otherwise every pointer stays null after ReleaseBuffers.
void TDSPCustomFilter::Reallocate() {
    ReleaseBuffers();
    if (!FUseBuffers) return;
    const std::int32_t bytes = FState->BufferBytes;
    for (double** buffer : {&FBufferA, &FBufferB, &FBufferC, &FBufferE, &FBufferD})
        *buffer = static_cast<double*>(std::calloc(1, static_cast<std::size_t>(bytes)));
}

// Clearing the pointers after freeing leaves none of them holding a released address.
void TDSPCustomFilter::ReleaseBuffers() {
    for (double** buffer : {&FBufferA, &FBufferB, &FBufferC, &FBufferD, &FBufferE}) FreeBuffer(*buffer);
    ClearBufferPointers();
}

void TDSPCustomFilter::ClearBufferPointers() {
    TDSPControl::ClearBufferPointers();
    FBufferC = nullptr;
    FBufferD = nullptr;
    FBufferE = nullptr;
}

// Flushing each output means a decaying tail below 2^-1015 reaches FBufferB as an exact zero.
void TDSPCustomFilter::FlushedLoop(const double* in) {
    for (std::int32_t i = 0; i < FState->FrameCount; ++i) {
        FInput = in[i];
        Compute();
        FlushTiny(FOutput);
        FBufferB[i] = FOutput;
    }
}

void TDSPCustomFilter::FlushedStep(std::int32_t index) {
    FInput = FPorts[0][index];
    Compute();
    FlushTiny(FOutput);
    FBufferB[index] = FOutput;
}

void TDSPCustomFilter::ProcessBuffer() { FlushedLoop(FBufferA); }

// Order matters: PublishCoefficients sends whatever Design left in the set, so publishing first
// would hand over the previous design.
void TDSPCustomFilter::Recalculate() {
    Design();
    PublishCoefficients();
}

void TDSPCustomFilter::Design() {
    if (FLocked) return;
    FCutoff = Limited(MapRange(Frequency, 0, FState->Nyquist, CutoffMin, CutoffMax), CutoffMin, CutoffMax);
    FRes = MappedRes();
    FBand = MappedBand();
}

// An unchanged value returns early and skips the design. The comparison uses the value before
// clamping, so a value that clamps to the current one still recalculates.
void TDSPCustomFilter::SetFrequency(double value) {
    if (value == Frequency) return;
    ClampValue(value, 0.001, 22050.0);
    Frequency = value;
    Recalculate();
}

void TDSPCustomFilter::SetResonance(double value) {
    if (value == Resonance) return;
    ClampValue(value, 0.001, 0.999);
    Resonance = value;
    Recalculate();
}

// Bandwidth is kept within 0.001 to 0.999; MappedBand then spreads it over BandMin to BandMax.
void TDSPCustomFilter::SetBandwidth(double value) {
    if (value == Bandwidth) return;
    ClampValue(value, 0.001, 0.999);
    Bandwidth = value;
    Recalculate();
}

// Modulation comes from the first sample of port 1 only, so the design changes at most once per
// block.
void TDSPCustomFilter::ProcessModFreq() {
    SetFrequency(FPorts[1][0]);
    FlushedLoop(FPorts[0]);
}

void TDSPCustomFilter::ProcessModRes() {
    SetResonance(FPorts[2][0]);
    FlushedLoop(FPorts[0]);
}

void TDSPCustomFilter::ProcessModFreqRes() {
    SetFrequency(FPorts[1][0]);
    SetResonance(FPorts[2][0]);
    FlushedLoop(FPorts[0]);
}

void TDSPCustomFilter::ProcessModBand() {
    SetBandwidth(FPorts[2][0]);
    FlushedLoop(FPorts[0]);
}

void TDSPCustomFilter::ProcessModFreqBand() {
    SetFrequency(FPorts[1][0]);
    SetBandwidth(FPorts[2][0]);
    FlushedLoop(FPorts[0]);
}

// Reads the modulation at the same index as the signal, so each sample can trigger its own design.
void TDSPCustomFilter::ProcessModFreqAt(std::int32_t index) {
    SetFrequency(FPorts[1][index]);
    FlushedStep(index);
}

void TDSPCustomFilter::ProcessModResAt(std::int32_t index) {
    SetResonance(FPorts[2][index]);
    FlushedStep(index);
}

void TDSPCustomFilter::ProcessModFreqResAt(std::int32_t index) {
    SetFrequency(FPorts[1][index]);
    SetResonance(FPorts[2][index]);
    FlushedStep(index);
}

void TDSPCustomFilter::ProcessModBandAt(std::int32_t index) {
    SetBandwidth(FPorts[2][index]);
    FlushedStep(index);
}

// Bandwidth is set before frequency. Each changed setter recalculates, so a sample where both
// values move is designed twice.
void TDSPCustomFilter::ProcessModBandFreqAt(std::int32_t index) {
    SetBandwidth(FPorts[2][index]);
    SetFrequency(FPorts[1][index]);
    FlushedStep(index);
}
