#include "analysis/LoudnessHistory.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kLoudnessChunk = 512;

std::uint64_t StepFrames(unsigned rate) { return std::max<std::uint64_t>(1, std::llround(rate * TLoudnessHistory::kStepSeconds)); }

}  // namespace

double TargetLufs(TLoudnessTarget target) {
    switch (target) {
        case TLoudnessTarget::EbuR128: return -23.0;
        case TLoudnessTarget::Streaming14: return -14.0;
        case TLoudnessTarget::Streaming16: return -16.0;
    }
    return -23.0;
}

const char* TargetName(TLoudnessTarget target) {
    switch (target) {
        case TLoudnessTarget::EbuR128: return "-23 LUFS (EBU R128)";
        case TLoudnessTarget::Streaming14: return "-14 LUFS (streaming)";
        case TLoudnessTarget::Streaming16: return "-16 LUFS (streaming)";
    }
    return "";
}

TLoudnessHistory::TLoudnessHistory(unsigned sampleRate, double minutes)
    : FMeter(sampleRate),
      FPoints(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(minutes * 60.0 / kStepSeconds)))),
      FNextStep(StepFrames(sampleRate)),
      FInterleaved(2 * kLoudnessChunk) {}

void TLoudnessHistory::SetSampleRate(unsigned rate) {
    if (rate == 0 || rate == FMeter.SampleRate()) return;
    FMeter.SetSampleRate(rate);
    Reset();
}

void TLoudnessHistory::Reset() {
    FMeter.Reset();
    FCount = FFrames = 0;
    FNextStep = StepFrames(FMeter.SampleRate());
}

void TLoudnessHistory::AddFrames(const float* left, const float* right, std::size_t n) {
    while (n > 0) {
        // Up to the next 100 ms mark, so that each point is taken exactly there.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>({n, kLoudnessChunk, FNextStep - FFrames}));
        for (std::size_t i = 0; i < take; ++i) {
            FInterleaved[2 * i] = left[i];
            FInterleaved[2 * i + 1] = right[i];
        }
        FMeter.AddFrames(FInterleaved.data(), take);
        FFrames += take;
        left += take;
        right += take;
        n -= take;
        if (FFrames == FNextStep) {
            const TLoudnessReading r = FMeter.Reading();
            FPoints[static_cast<std::size_t>(FCount % FPoints.size())] = {
                static_cast<double>(FFrames) / FMeter.SampleRate(), static_cast<float>(r.Momentary),
                static_cast<float>(r.ShortTerm), static_cast<float>(r.Integrated)};
            ++FCount;
            FNextStep = static_cast<std::uint64_t>(std::llround(FMeter.SampleRate() * kStepSeconds * static_cast<double>(FCount + 1)));
        }
    }
}

const TLoudnessPoint& TLoudnessHistory::Point(std::size_t i) const {
    const std::uint64_t first = FCount - Kept();
    return FPoints[static_cast<std::size_t>((first + i) % FPoints.size())];
}

std::vector<TLoudnessPoint> TLoudnessHistory::Points() const {
    std::vector<TLoudnessPoint> points;
    points.reserve(Kept());
    for (std::size_t i = 0; i < Kept(); ++i) points.push_back(Point(i));
    return points;
}
