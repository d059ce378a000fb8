/*
 * Shared machinery of every mixer audio object: construction defaults, the recorder hook, mute and
 * level metering. On the audio thread, ComputeLevels or ComputeLevelsInt16 measure each block and
 * raise per-channel atomic maxima of peak and block energy. On the GUI thread, UpdateGUI calls
 * TakeLevels, which swaps those maxima back to the no-block mark and turns them into tenth-dB
 * levels for the strip. ResetLevels clears both sides and, when a strip is attached, posts
 * UM_LEVELSRESET. The free converters turn the double mix into interleaved 16-bit or float frames.
 */
#include "engine/DSPAudioObjects.h"

#include "platform/SupportRoutines.h"
#include "threads/WaveRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// GUIobject is still null here, so SetMuted touches no levels and ResetLevels posts no message.
TCustomAudioObject::TCustomAudioObject(TDSPCustomAudioMixer*) {
    CanRecord = false;
    Recording = false;
    SetMuted(false);
    Volume = 127;
    ResetLevels();
}

TCustomAudioObject::~TCustomAudioObject() = default;

void TCustomAudioObject::AfterConstruction() {
    // Derived constructors set CanRecord after this base constructor has run, so the recorder can
    // only be made in this later step.
    if (CanRecord) Recorder = std::make_unique<TWaveRecorder>();
}

void TCustomAudioObject::RecordBlock(const double* left, const double* right) {
    // Without a recorder the Recording flag is ignored, so objects that cannot record never write.
    if (!Recording.load(std::memory_order_relaxed) || !Recorder) return;
    // The take's format is made on the recording thread; the ring carries the float signal.
    if (float* block = Recorder->BeginBlock()) {
        for (int k = 0; k < kBlockFrames; ++k) {
            // Frame k fills floats 2k and 2k+1, the left sample first.
            block[2 * k] = static_cast<float>(left[k]);
            block[2 * k + 1] = static_cast<float>(right[k]);
        }
        Recorder->CommitBlock();
    }
}

void TCustomAudioObject::SetMuted(bool value) {
    FMuted.store(value);
    // Muting a metered object that has a strip clears its meters, so they do not stay at the last
    // level.
    if (value && GUIobject && ShowsLevels()) ResetLevels();
}

void TCustomAudioObject::ResetLevels() {
    for (int c = 0; c < 2; ++c) {
        // kNoBlock (-1) marks that no block has come, so TakeLevels leaves the level fields alone
        // until a new block is measured.
        FPeakMax[c].store(kNoBlock, std::memory_order_relaxed);
        FEnergyMax[c].store(kNoBlock, std::memory_order_relaxed);
    }
    RMSLevelL = kSilenceLevel;
    RMSLevelR = kSilenceLevel;
    PeakLevelL = kSilenceLevel;
    PeakLevelR = kSilenceLevel;
    if (GUIobject) PostWindowMessage(GUIhandle, UM_LEVELSRESET, 0, 0);
}

void TCustomAudioObject::UpdateGUI() {
    TakeLevels();
    if (!GUIobject || !ShowsLevels()) return;
    GUIobject->SetLevels(RMSLevelL, RMSLevelR, PeakLevelL, PeakLevelR);
}

namespace {

// Largest amplitude we convert; keeps absurd (or infinite) samples finite.
constexpr double kMaxAmplitude = 1e12;

std::int16_t TenthDB(double amplitude) {
    return static_cast<std::int16_t>(
        AmplitudeToTenthDB(RoundLimited(amplitude, 0, static_cast<std::int64_t>(kMaxAmplitude)), 16));
}

// Lock-free maximum: a failed exchange reloads cur, and the loop ends once cur is at least v. A
// TakeLevels reset to -1 racing with it therefore still lets the new value in. Release pairs with
// TakeLevels' acquire exchange.
void RaiseTo(std::atomic<std::int64_t>& a, std::int64_t v) {
    std::int64_t cur = a.load(std::memory_order_relaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// Peak (rounded 16-bit units) and sum of rounded squares of one channel.
void Measure(const double* x, std::int64_t& peakOut, std::int64_t& energyOut) {
    // A full-scale sample of 1.0 scales to 32767 and adds about 1.07e9. Each square is capped at
    // 2^52, so a 512-frame sum stays below 2^61 and fits in int64.
    double peak = 0.0;
    std::int64_t sum = 0;
    for (int k = 0; k < kBlockFrames; ++k) {
        const double a = std::fabs(x[k]);
        if (a > peak) peak = a;  // NaN never compares greater
        const double scaled = 32767.0 * x[k];
        sum += RoundLimited(scaled * scaled, 0, std::int64_t{1} << 52);
    }
    // Example: a peak of 0.25 scales to 8191.75 and rounds to 8192.
    peakOut = RoundLimited(32767.0 * std::fmin(peak, kMaxAmplitude), 0, static_cast<std::int64_t>(kMaxAmplitude));
    energyOut = sum;
}

}  // namespace

void TCustomAudioObject::Accumulate(int channel, std::int64_t peak, std::int64_t energy) {
    // Both values are maxima over blocks, not sums, so the meters show the loudest block since the
    // last take.
    RaiseTo(FPeakMax[channel], peak);
    RaiseTo(FEnergyMax[channel], energy);
}

void TCustomAudioObject::ComputeLevels(const double* left, const double* right) {
    std::int64_t peak, energy;
    Measure(left, peak, energy);
    Accumulate(0, peak, energy);
    Measure(right, peak, energy);
    Accumulate(1, peak, energy);
}

void TCustomAudioObject::ComputeLevelsInt16(const std::int16_t* block) {
    for (int c = 0; c < 2; ++c) {
        std::int64_t peak = 0, sum = 0;
        for (int k = 0; k < kBlockFrames; ++k) {
            // Channel c sits at every second entry. A sample of -32768 counts as a peak of 32767
            // but is squared in full.
            const std::int64_t s = block[2 * k + c];
            peak = std::max<std::int64_t>(peak, std::min<std::int64_t>(s < 0 ? -s : s, 32767));
            sum += s * s;
        }
        Accumulate(c, peak, sum);
    }
}

bool TCustomAudioObject::TakeLevels() {
    bool any = false;
    for (int c = 0; c < 2; ++c) {
        // exchange reads each maximum and restarts it in one step, so a block measured between the
        // read and the reset is not lost.
        const std::int64_t peak = FPeakMax[c].exchange(kNoBlock, std::memory_order_acquire);
        const std::int64_t energy = FEnergyMax[c].exchange(kNoBlock, std::memory_order_acquire);
        if (peak != kNoBlock) {
            (c == 0 ? PeakLevelL : PeakLevelR).store(TenthDB(static_cast<double>(peak)), std::memory_order_relaxed);
            any = true;
        }
        if (energy != kNoBlock) {
            // energy/256 is twice the mean square over 512 frames. A full-scale sine has a mean
            // square of 0.5·32767², so it gives an rms of 32767, the same as its peak.
            const double rms = std::sqrt(static_cast<double>(energy) / 256.0);
            (c == 0 ? RMSLevelL : RMSLevelR).store(TenthDB(rms), std::memory_order_relaxed);
            any = true;
        }
    }
    return any;
}

void ConvertToInt16(const double* left, const double* right, std::int16_t* dest) {
    for (int k = 0; k < kBlockFrames; ++k) {
        // Example: 0.25 gives 8191.75, which rounds to 8192; 1.5 is limited to 32767, so -32768
        // never appears.
        dest[2 * k] = static_cast<std::int16_t>(RoundLimited(left[k] * 32767.0, -32767, 32767));
        dest[2 * k + 1] = static_cast<std::int16_t>(RoundLimited(right[k] * 32767.0, -32767, 32767));
    }
}

void ConvertToFloat32(const double* left, const double* right, float* dest) {
    // What the device gets: never beyond full scale, never a sample that is not a number.
    const auto limited = [](double x) { return std::isnan(x) ? 0.0f : static_cast<float>(std::clamp(x, -1.0, 1.0)); };
    for (int k = 0; k < kBlockFrames; ++k) {
        dest[2 * k] = limited(left[k]);
        dest[2 * k + 1] = limited(right[k]);
    }
}
