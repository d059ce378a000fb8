/*
 * Keeps a ring of loudness points, one per 100 ms of audio, measured through a TLoudnessMeter.
 * AddFrames interleaves the two channel buffers in chunks that end exactly at each 100 ms mark. At
 * each mark the meter's 100 ms window enters a 30-slot energy ring, whose newest 4 slots give the
 * momentary value and all 30 the short-term value, while the meter's programme reading supplies
 * the rest. Points go to slot FCount modulo the capacity, so Point, Points and CopyPoints unwrap
 * the ring from the oldest kept point.
 */
#include "analysis/LoudnessHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::size_t kLoudnessChunk = 512;

// Frames in one 100 ms step, at least 1: 44100 Hz gives 4410, and a rate below 5 Hz rounds to 0
// and so steps every frame.
std::uint64_t StepFrames(unsigned rate) { return std::max<std::uint64_t>(1, std::llround(rate * TLoudnessHistory::kStepSeconds)); }

// Turns LUFS back into mean-square energy so values can be averaged; LufsOf removes the same
// offset again, and a non-finite value (nothing measured) counts as zero energy, that is silence.
double EnergyOf(double lufs) { return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0; }
// Zero energy gives minus infinity instead of taking the logarithm of zero.
double LufsOf(double energy) { return energy > 0.0 ? 10.0 * std::log10(energy) - 0.691 : -std::numeric_limits<double>::infinity(); }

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

// The capacity is minutes / 0.1 s, rounded and at least one: 10 minutes keep 6000 points.
TLoudnessHistory::TLoudnessHistory(unsigned sampleRate, double minutes)
    : FMeter(sampleRate),
      FPoints(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(minutes * 60.0 / kStepSeconds)))),
      FNextStep(StepFrames(sampleRate)),
      FInterleaved(2 * kLoudnessChunk),
      FReading(FMeter.ProgrammeReading()) {}

void TLoudnessHistory::SetSampleRate(unsigned rate) {
    // Rate 0 is ignored, and an unchanged rate keeps the history.
    if (rate == 0 || rate == FMeter.SampleRate()) return;
    FMeter.SetSampleRate(rate);
    Reset();
}

void TLoudnessHistory::Reset() {
    FMeter.Reset();
    FCount = FFrames = 0;
    FNextStep = StepFrames(FMeter.SampleRate());
    FRecent.fill(0.0);
    FNewest = 0;
    FReading = FMeter.ProgrammeReading();
}

void TLoudnessHistory::AddFrames(const float* left, const float* right, std::size_t n) {
    while (n > 0) {
        // Up to the next 100 ms mark, so that each point is taken exactly there.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>({n, kLoudnessChunk, FNextStep - FFrames}));
        // The meter is fed interleaved left/right pairs, at most one chunk at a time, because
        // FInterleaved holds only 2 * kLoudnessChunk floats.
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
            // The meter's windows before their first 400 ms and 3 s hold silence, as FRecent does.
            FNewest = (FNewest + 1) % FRecent.size();
            FRecent[FNewest] = EnergyOf(FMeter.WindowLoudness(100));
            double momentary = 0.0, shortTerm = 0.0;
            // Walks back from FNewest with wraparound, so the newest 4 slots of 100 ms give the
            // 400 ms mean.
            for (std::size_t k = 0; k < 4; ++k) momentary += FRecent[(FNewest + FRecent.size() - k) % FRecent.size()];
            for (const double e : FRecent) shortTerm += e;
            TLoudnessReading& r = FReading;
            // The programme reading supplies the integrated value and the rest; only momentary and
            // short-term are replaced by the ring's means.
            r = FMeter.ProgrammeReading();
            r.Momentary = LufsOf(momentary / 4.0);
            r.ShortTerm = LufsOf(shortTerm / static_cast<double>(FRecent.size()));
            FPoints[static_cast<std::size_t>(FCount % FPoints.size())] = {
                static_cast<double>(FFrames) / FMeter.SampleRate(), static_cast<float>(r.Momentary),
                static_cast<float>(r.ShortTerm), static_cast<float>(r.Integrated)};
            ++FCount;
            // The next mark comes from the point count, not from adding a rounded step, so
            // rounding never accumulates: at 44101 Hz the tenth point falls at frame 44101, where
            // adding 4410 ten times would give 44100.
            FNextStep = static_cast<std::uint64_t>(std::llround(FMeter.SampleRate() * kStepSeconds * static_cast<double>(FCount + 1)));
        }
    }
}

const TLoudnessPoint& TLoudnessHistory::Point(std::size_t i) const {
    // The oldest kept point, counted from the reset: with capacity 6000 and 6500 points it is 500,
    // so Point(0) reads slot 500.
    const std::uint64_t first = FCount - Kept();
    return FPoints[static_cast<std::size_t>((first + i) % FPoints.size())];
}

std::vector<TLoudnessPoint> TLoudnessHistory::Points() const {
    std::vector<TLoudnessPoint> points;
    CopyPoints(points);
    return points;
}

void TLoudnessHistory::CopyPoints(std::vector<TLoudnessPoint>& out) const {
    // The ring in two stretches: the oldest point up to its end, then from its start.
    const std::size_t kept = Kept(), first = static_cast<std::size_t>((FCount - kept) % FPoints.size());
    // With capacity 6000 and 6500 points, first is 500, so 5500 slots run to the end and the other
    // 500 come from the start. Before the ring fills, first is 0 and the second copy is empty.
    const std::size_t head = std::min(kept, FPoints.size() - first);
    out.assign(FPoints.begin() + static_cast<std::ptrdiff_t>(first), FPoints.begin() + static_cast<std::ptrdiff_t>(first + head));
    out.insert(out.end(), FPoints.begin(), FPoints.begin() + static_cast<std::ptrdiff_t>(kept - head));
}
