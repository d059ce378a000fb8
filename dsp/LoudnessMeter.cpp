/*
 * Measures EBU R 128 loudness with libebur128 and true peak with TTruePeak, and moves that work
 * off the audio thread. TLoudnessMeter owns an ebur128 state that Reset rebuilds whenever the rate
 * changes. It reads momentary, short-term, integrated, range and peaks from that state, reporting
 * −infinity where a value is unavailable. TLoudnessWorker copies fixed blocks from Push into a
 * ring and wakes its own thread through a semaphore. That thread feeds the meter and publishes
 * readings into atomics that Reading and TakeRecentTruePeaks read from any thread.
 */
#include "dsp/LoudnessMeter.h"

#include <ebur128.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

// The "no value" marker: readers get it when a state is missing, a call fails or the result is
// NaN.
constexpr double kNothing = -std::numeric_limits<double>::infinity();
// The histogram keeps the integrated value and the range in constant memory over any run.
// The true peak is TTruePeak's: the same interpolator, several times faster.
constexpr int kMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                      EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM;

double Value(int (*get)(ebur128_state*, double*), ebur128_state* st) {
    double v = kNothing;
    if (!st || get(st, &v) != EBUR128_SUCCESS || std::isnan(v)) return kNothing;
    return v;
}

// A failure gives amplitude 0, which AmplitudeToDecibel turns into kNothing.
double Peak(int (*get)(ebur128_state*, unsigned, double*), ebur128_state* st, unsigned channel) {
    double v = 0.0;
    if (!st || get(st, channel, &v) != EBUR128_SUCCESS) return 0.0;
    return v;
}

ebur128_state* State(void* p) { return static_cast<ebur128_state*>(p); }

// A lock-free maximum: a failed compare_exchange_weak reloads cur, and the loop ends once the
// stored value is at least v. For example, stored 0.3 with v 0.5 stores 0.5, but v 0.2 changes
// nothing.
void RaiseTo(std::atomic<double>& a, double v) {
    double cur = a.load(std::memory_order_relaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

}  // namespace

// Example: amplitude 0.5 gives about −6.02 dB, and 0 or a negative amplitude gives kNothing.
double AmplitudeToDecibel(double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : kNothing; }

TLoudnessMeter::TLoudnessMeter(unsigned sampleRate, unsigned channels, TScope scope)
    : FRate(sampleRate), FChannels(channels < 1 ? 1 : channels), FScope(scope) {
    Reset();
}

TLoudnessMeter::~TLoudnessMeter() {
    ebur128_state* st = State(FState);
    if (st) ebur128_destroy(&st);
}

void TLoudnessMeter::SetSampleRate(unsigned rate) {
    // The same rate keeps the accumulated measurement; a new rate discards it.
    if (rate == FRate) return;
    FRate = rate;
    Reset();
}

void TLoudnessMeter::Reset() {
    ebur128_state* st = State(FState);
    if (st) ebur128_destroy(&st);
    // Without Everything only momentary loudness and sample peak are enabled, so the integrated,
    // range and short-term values read kNothing.
    FState = ebur128_init(FChannels, FRate,
                          FScope == TScope::Everything ? kMode : EBUR128_MODE_M | EBUR128_MODE_SAMPLE_PEAK);
    // The true-peak meter is recreated so its peaks restart together with the ebur128 state.
    FTruePeak = std::make_unique<TTruePeak>(FRate, FChannels);
    // 7.1 in the WAV order (L R C LFE, back L R, side L R): the library's map stops at 5.1.
    if (FState && FChannels == 8) {
        const int map[] = {EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090, EBUR128_Mm090};
        // Channels 4 to 7 get the four positions listed in map, in order.
        for (unsigned c = 0; c < 4; ++c) ebur128_set_channel(State(FState), 4 + c, map[c]);
    }
}

void TLoudnessMeter::AddFrames(const float* interleaved, std::size_t frames) {
    // If ebur128_init failed the state is null, and only the true peak keeps accumulating.
    if (FState) ebur128_add_frames_float(State(FState), interleaved, frames);
    FTruePeak->AddFrames(interleaved, frames);
}

TLoudnessReading TLoudnessMeter::Reading() const {
    ebur128_state* const st = State(FState);
    // Takes the programme values, then fills in the two windowed values that ProgrammeReading
    // leaves at kNothing.
    TLoudnessReading r = ProgrammeReading();
    r.Momentary = Value(ebur128_loudness_momentary, st);
    r.ShortTerm = Value(ebur128_loudness_shortterm, st);
    return r;
}

TLoudnessReading TLoudnessMeter::ProgrammeReading() const {
    ebur128_state* const st = State(FState);
    TLoudnessReading r;
    r.Momentary = r.ShortTerm = kNothing;
    r.Integrated = Value(ebur128_loudness_global, st);
    r.Range = Value(ebur128_loudness_range, st);
    // Channels 0 and 1 are reported as left and right.
    r.TruePeakL = AmplitudeToDecibel(FTruePeak->Peak(0));
    r.TruePeakR = AmplitudeToDecibel(FTruePeak->Peak(1));
    r.SamplePeakL = AmplitudeToDecibel(Peak(ebur128_sample_peak, st, 0));
    r.SamplePeakR = AmplitudeToDecibel(Peak(ebur128_sample_peak, st, 1));
    return r;
}

double TLoudnessMeter::LastTruePeak(int channel) const {
    // A negative channel reads as 0.
    return channel < 0 ? 0.0 : FTruePeak->LastPeak(static_cast<unsigned>(channel));
}

double TLoudnessMeter::TruePeak(int channel) const {
    return channel < 0 ? 0.0 : FTruePeak->Peak(static_cast<unsigned>(channel));
}

double TLoudnessMeter::SamplePeak(int channel) const {
    return Peak(ebur128_sample_peak, State(FState), static_cast<unsigned>(channel));
}

double TLoudnessMeter::WindowLoudness(unsigned ms) const {
    ebur128_state* const st = State(FState);
    double v = kNothing;
    if (!st || ebur128_loudness_window(st, ms, &v) != EBUR128_SUCCESS || std::isnan(v)) return kNothing;
    return v;
}

TLoudnessWorker::TLoudnessWorker()
    : FMomentary(kNothing),
      FShortTerm(kNothing),
      FIntegrated(kNothing),
      FRange(kNothing),
      FTruePeakL(kNothing),
      FTruePeakR(kNothing),
      FSamplePeakL(kNothing),
      FSamplePeakR(kNothing) {
    // The semaphore starts at 0, so Run sleeps until the first Push. It is created before the
    // thread because Run waits on it at once.
    sem_init(&FWake, 0, 0);
    FThread = std::thread([this] { Run(); });
}

TLoudnessWorker::~TLoudnessWorker() {
    // FStop is set before the post so the woken thread sees it after draining the ring.
    FStop.store(true, std::memory_order_release);
    sem_post(&FWake);
    // The join comes before sem_destroy, since the thread may still be waiting on the semaphore.
    FThread.join();
    sem_destroy(&FWake);
}

void TLoudnessWorker::Push(const double* left, const double* right, std::uint32_t sampleRate) {
    // A disabled worker drops the block without counting it in FDropped.
    if (!Enabled.load(std::memory_order_relaxed)) return;
    TBlock* b = FRing.BeginWrite();
    // A full ring drops the block and counts it, so the audio thread never waits.
    if (!b) {
        FDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // left and right must each hold kBlockFrames samples; they are interleaved as float pairs.
    for (std::size_t k = 0; k < kBlockFrames; ++k) {
        b->Frames[2 * k] = static_cast<float>(left[k]);
        b->Frames[2 * k + 1] = static_cast<float>(right[k]);
    }
    b->Rate = sampleRate;
    FRing.CommitWrite();
    // FHanded, FMeasured and FDropped together let a reader see how many blocks were handed over,
    // measured and lost.
    FHanded.fetch_add(1, std::memory_order_release);
    sem_post(&FWake);  // a futex wake: never blocks
}

void TLoudnessWorker::Run() {
    // The meter is touched only by this thread, so none of its calls need locking.
    TLoudnessMeter meter;
    // The first publish gives readers the empty meter's values before any audio arrives.
    Publish(meter);
    std::uint32_t sincePublish = 0;
    while (!FStop.load(std::memory_order_acquire)) {
        // Retries only on EINTR; any other error falls through to draining the ring.
        while (sem_wait(&FWake) != 0 && errno == EINTR) {
        }
        bool reset = FResetRequested.exchange(false, std::memory_order_acq_rel);
        if (reset) meter.Reset();
        while (const TBlock* b = FRing.BeginRead()) {
            // Checked again per block, so a reset requested during a long drain applies before the
            // next block.
            if (FResetRequested.exchange(false, std::memory_order_acq_rel)) meter.Reset(), reset = true;
            // A rate of 0 is treated as 44100, and a changed rate resets the meter through
            // SetSampleRate.
            meter.SetSampleRate(b->Rate ? b->Rate : 44100);
            meter.AddFrames(b->Frames, kBlockFrames);
            FRing.EndRead();
            RaiseTo(FRecentPeakL, meter.LastTruePeak(0));
            RaiseTo(FRecentPeakR, meter.LastTruePeak(1));
            // The windowed values cost far more than a block's filtering: published every
            // 100 ms of audio, the rate at which the EBU has meters refresh them.
            if (reset || ++sincePublish * kBlockFrames >= meter.SampleRate() / 10) {
                Publish(meter);
                sincePublish = 0;
                reset = false;
            }
            FMeasured.fetch_add(1, std::memory_order_release);
        }
        // A reset with an empty ring still publishes, so readers see the cleared values.
        if (reset) Publish(meter);
    }
}

void TLoudnessWorker::Publish(const TLoudnessMeter& meter) {
    const TLoudnessReading r = meter.Reading();
    // Each store is atomic on its own, but a reader may see fields from two different publishes.
    FMomentary.store(r.Momentary, std::memory_order_relaxed);
    FShortTerm.store(r.ShortTerm, std::memory_order_relaxed);
    FIntegrated.store(r.Integrated, std::memory_order_relaxed);
    FRange.store(r.Range, std::memory_order_relaxed);
    FTruePeakL.store(r.TruePeakL, std::memory_order_relaxed);
    FTruePeakR.store(r.TruePeakR, std::memory_order_relaxed);
    FSamplePeakL.store(r.SamplePeakL, std::memory_order_relaxed);
    FSamplePeakR.store(r.SamplePeakR, std::memory_order_relaxed);
}

TLoudnessReading TLoudnessWorker::Reading() const {
    return {FMomentary.load(std::memory_order_relaxed),  FShortTerm.load(std::memory_order_relaxed),
            FIntegrated.load(std::memory_order_relaxed), FRange.load(std::memory_order_relaxed),
            FTruePeakL.load(std::memory_order_relaxed),  FTruePeakR.load(std::memory_order_relaxed),
            FSamplePeakL.load(std::memory_order_relaxed), FSamplePeakR.load(std::memory_order_relaxed)};
}

void TLoudnessWorker::TakeRecentTruePeaks(double& left, double& right) {
    // Exchanging with 0 hands the caller the highest peak since the last call, and RaiseTo then
    // builds up from 0 again.
    left = FRecentPeakL.exchange(0.0, std::memory_order_acq_rel);
    right = FRecentPeakR.exchange(0.0, std::memory_order_acq_rel);
}
