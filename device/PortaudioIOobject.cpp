/*
 * The PortAudio callback keeps statistics in the TBasicPortAudioIO it is handed as userData
 * (callback count, underflows, overflows, CPU load, stream time, and timing through
 * TCallbackTimer), then fills the output with the installed processor or a pass-through.
 * CallbackBusy covers only the processing step, so a caller that clears Processor and then calls
 * WaitForCallbackIdle knows that no callback still uses the old processor.
 */
#include "device/PortaudioIOobject.h"

#include "platform/SupportRoutines.h"

#include <algorithm>
#include <chrono>
#include <thread>

// One flag for the whole process, shared by every stream whose callback is PortaudioCallback.
std::atomic<bool> CallbackBusy{false};

TPortaudioIO::TPortaudioIO(PaStreamCallback* ACallback, bool inputWanted)
    : TBasicPortAudioIO(1, ACallback, inputWanted) {}

namespace {

// Without a processor the input goes straight out; channels the input lacks are
// silent, and a mono input feeds every output channel.
void PassThrough(const float* in, int inChannels, float* out, int outChannels) {
    // Writes kBlockFrames interleaved frames: a 2-channel input into 4 outputs fills channels 0
    // and 1 and leaves 2 and 3 at zero, while a mono input is copied to all four.
    for (int f = 0; f < kBlockFrames; ++f) {
        for (int c = 0; c < outChannels; ++c) {
            float v = 0.0f;
            if (in && inChannels == 1)
                v = in[f];
            else if (in && c < inChannels)
                v = in[f * inChannels + c];
            out[f * outChannels + c] = v;
        }
    }
}

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RaiseTo(std::atomic<std::int64_t>& value, std::int64_t candidate) {
    if (candidate > value.load(std::memory_order_relaxed)) value.store(candidate, std::memory_order_relaxed);
}

// Times one callback: how late it began after the one before, and how long it took.
class TCallbackTimer {
public:
    TCallbackTimer(TBasicPortAudioIO& io, unsigned long frames) : FIO(io), FStart(SteadyNs()) {
        const std::uint32_t rate = io.PA_SampleRate.load(std::memory_order_relaxed);
        // The block's length in time: 256 frames at 48000 Hz give 5333333 ns. A rate of 0 gives 0,
        // which turns the late and overrun checks off.
        FBlockNs = rate ? static_cast<std::int64_t>(frames) * 1000000000 / rate : 0;
        const std::int64_t previous = io.LastCallbackStartNs.exchange(FStart, std::memory_order_relaxed);
        if (previous > 0 && FBlockNs > 0) {
            const std::int64_t gap = FStart - previous;
            RaiseTo(io.LongestCallbackGapNs, gap);
            // Late means more than one and a half blocks after the previous start, kept in
            // integers: with 5333333 ns blocks, any gap above 8 ms counts.
            if (2 * gap > 3 * FBlockNs) io.LateCallbackCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~TCallbackTimer() {
        const std::int64_t took = SteadyNs() - FStart;
        RaiseTo(FIO.LongestCallbackNs, took);
        if (FBlockNs > 0 && took > FBlockNs) FIO.CallbackOverrunCount.fetch_add(1, std::memory_order_relaxed);
    }

private:
    TBasicPortAudioIO& FIO;
    std::int64_t FStart;
    std::int64_t FBlockNs = 0;
};

}  // namespace

int PortaudioCallback(const void* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags, void* userData) {
    // The stream starts while the base class is being constructed: only its members are used here.
    auto* io = static_cast<TBasicPortAudioIO*>(userData);
    // Its destructor measures the callback's length at every return, including the early one
    // below.
    const TCallbackTimer timer(*io, frameCount);
    io->CallbackCount.fetch_add(1, std::memory_order_relaxed);
    if (statusFlags & paOutputUnderflow) io->UnderflowCount.fetch_add(1, std::memory_order_relaxed);
    if (statusFlags & paInputOverflow) io->OverflowCount.fetch_add(1, std::memory_order_relaxed);
    if (io->Stream()) io->CpuLoad.store(Pa_GetStreamCpuLoad(io->Stream()), std::memory_order_relaxed);
    if (timeInfo) {
        double base = io->StreamTimeBase.load(std::memory_order_relaxed);
        // A negative base means none is set yet. The first callback with timing info takes its
        // time as zero, and later callbacks store the seconds since then, limited to 0 ..
        // INT32_MAX.
        if (base < 0) {
            base = timeInfo->currentTime;
            io->StreamTimeBase.store(base, std::memory_order_relaxed);
        }
        io->StreamTime.store(static_cast<std::int32_t>(RoundLimited(timeInfo->currentTime - base, 0, INT32_MAX)),
                             std::memory_order_relaxed);
    }

    // While another callback is in its processing step, this one leaves the output untouched.
    if (CallbackBusy.load()) return paContinue;
    CallbackBusy.store(true);

    // Without input the processor reads a silent buffer, while the pass-through is given no input
    // and writes silence.
    const int inChannels = input ? io->PA_NumInputChannels.load(std::memory_order_relaxed) : 2;
    const auto* in = input ? static_cast<const float*>(input) : io->SilenceBuffer();
    auto* out = static_cast<float*>(output);
    if (out) {
        if (TAudioStreamProcessor* processor = io->Processor.load())
            processor->ProcessAudio(in, out);
        else
            PassThrough(input ? in : nullptr, inChannels, out, io->PA_NumOutputChannels.load(std::memory_order_relaxed));
    }

    CallbackBusy.store(false);
    return paContinue;
}

void WaitForCallbackIdle() {
    while (CallbackBusy.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}
