#include "engine/DSPAudioObjects.h"

#include "engine/DSPaudiomixerclass.h"
#include "platform/SupportRoutines.h"
#include "threads/WaveRecorder.h"

#include <cstring>

#include <cmath>
#include <limits>

TCustomAudioObject::TCustomAudioObject(TDSPCustomAudioMixer*) {
    CanRecord = false;
    Recording = false;
    SetMuted(false);
    Volume = 127;
    ResetLevels();
}

TCustomAudioObject::~TCustomAudioObject() = default;

void TCustomAudioObject::AfterConstruction() {
    if (CanRecord) Recorder = std::make_unique<TWaveRecorder>();
}

void TCustomAudioObject::RecordBlock(const double* left, const double* right) {
    if (!Recording.load(std::memory_order_relaxed) || !Recorder) return;
    if (std::int16_t* block = Recorder->BeginBlock()) {
        ConvertToInt16(left, right, block);
        Recorder->CommitBlock();
    }
}

void TCustomAudioObject::RecordInt16(const std::int16_t* source) {
    if (!Recording.load(std::memory_order_relaxed) || !Recorder) return;
    if (std::int16_t* block = Recorder->BeginBlock()) {
        std::memcpy(block, source, 4 * kBlockFrames);
        Recorder->CommitBlock();
    }
}

void TCustomAudioObject::SetMuted(bool value) {
    FMuted.store(value);
    if (value && GUIobject && ObjectType != otFilter) ResetLevels();
}

void TCustomAudioObject::ResetLevels() {
    RMSLevelL = kSilenceLevel;
    RMSLevelR = kSilenceLevel;
    PeakLevelL = kSilenceLevel;
    PeakLevelR = kSilenceLevel;
    if (GUIobject) PostWindowMessage(GUIhandle, UM_LEVELSRESET, 0, 0);
}

void TCustomAudioObject::UpdateGUI() {
    if (!StripParent || GUItype != 1 || !GUIobject) return;
    GUIobject->SetLevels(RMSLevelL, RMSLevelR, PeakLevelL, PeakLevelR);
}

namespace {

// Largest amplitude we convert; keeps absurd (or infinite) samples finite.
constexpr double kMaxAmplitude = 1e12;

std::int16_t TenthDB(double amplitude) {
    return static_cast<std::int16_t>(
        AmplitudeToTenthDB(RoundLimited(amplitude, 0, static_cast<std::int64_t>(kMaxAmplitude)), 16));
}

struct ChannelLevels {
    std::int16_t peak, rms;
};

ChannelLevels Measure(const double* x) {
    double peak = 0.0;
    std::uint64_t sum = 0;
    for (int k = 0; k < kBlockFrames; ++k) {
        const double a = std::fabs(x[k]);
        if (a > peak) peak = a;  // NaN never compares greater
        const double scaled = 32767.0 * x[k];
        sum += static_cast<std::uint64_t>(RoundLimited(scaled * scaled, 0, std::int64_t{1} << 52));
    }
    return {TenthDB(32767.0 * std::fmin(peak, kMaxAmplitude)),
            TenthDB(std::sqrt(static_cast<double>(sum) / 256.0))};
}

}  // namespace

void TCustomAudioObject::ComputeLevels(const double* left, const double* right) {
    const ChannelLevels l = Measure(left), r = Measure(right);
    PeakLevelL.store(l.peak, std::memory_order_relaxed);
    PeakLevelR.store(r.peak, std::memory_order_relaxed);
    RMSLevelL.store(l.rms, std::memory_order_relaxed);
    RMSLevelR.store(r.rms, std::memory_order_relaxed);
}

void TCustomAudioObject::ComputeLevelsInt16(const std::int16_t* block) {
    for (int c = 0; c < 2; ++c) {
        int peak = 0;
        std::uint64_t sum = 0;
        for (int k = 0; k < kBlockFrames; ++k) {
            const int s = block[2 * k + c];
            peak = std::max(peak, std::min(std::abs(s), 32767));
            sum += static_cast<std::uint64_t>(s * s);
        }
        const auto p = static_cast<std::int16_t>(AmplitudeToTenthDB(peak, 16));
        const auto r = TenthDB(std::sqrt(static_cast<double>(sum) / 256.0));
        (c == 0 ? PeakLevelL : PeakLevelR).store(p, std::memory_order_relaxed);
        (c == 0 ? RMSLevelL : RMSLevelR).store(r, std::memory_order_relaxed);
    }
}

void ConvertToInt16(const double* left, const double* right, std::int16_t* dest) {
    for (int k = 0; k < kBlockFrames; ++k) {
        dest[2 * k] = static_cast<std::int16_t>(RoundLimited(left[k] * 32767.0, -32767, 32767));
        dest[2 * k + 1] = static_cast<std::int16_t>(RoundLimited(right[k] * 32767.0, -32767, 32767));
    }
}

void ConvertToFloat32(const double* left, const double* right, float* dest) {
    for (int k = 0; k < kBlockFrames; ++k) {
        dest[2 * k] = static_cast<float>(left[k]);
        dest[2 * k + 1] = static_cast<float>(right[k]);
    }
}
