/*
 * Integrates the products L*R, L*L and R*R with a one-pole filter to get correlation and balance.
 * It tracks a slowly released peak for auto gain and keeps a ring of points that CopyPoints reads
 * by absolute index. SetSampleRate resizes the ring and recomputes the per-sample factors.
 */
#include "analysis/Goniometer.h"

#include <algorithm>
#include <cmath>

namespace {

// Auto gain: the peak falls by this much a second, and never scales a picture up by more
// than 60 dB (noise at -60 dBFS fills it, silence stays a dot).
constexpr double kReleaseDbPerSecond = 6.0;
// 0.001 is -60 dBFS, so auto gain never exceeds 1000 times.
constexpr double kLowestPeak = 0.001;

}  // namespace

TGoniometer::TGoniometer(double sampleRate, const TGonioSettings& settings)
    : FRate(sampleRate > 0 ? sampleRate : 44100.0), FSettings(settings) {
    // The ring is still empty here, so SetSampleRate takes the resize path even though the rate is
    // unchanged.
    SetSampleRate(FRate);  // sizes the points for the rate
}

void TGoniometer::SetSettings(const TGonioSettings& settings) {
    FSettings = settings;
    FSettings.Persistence = std::clamp(settings.Persistence, 0.0, kMaxPersistence);
    // At 0.3 s and 48000 Hz, FKeep is exp(-1/14400), about 0.99993. The time is held to at least 1
    // ms.
    FKeep = std::exp(-1.0 / (std::max(settings.IntegrationTime, 1e-3) * FRate));
}

void TGoniometer::SetSampleRate(double rate) {
    if (rate <= 0) return;
    const bool changed = rate != FRate || FPoints.empty();
    FRate = rate;
    // Falls by 6 dB over one second's worth of samples, whatever the rate.
    FRelease = std::pow(10.0, -kReleaseDbPerSecond / 20.0 / FRate);
    if (changed) {
        // The ring always holds kMaxPersistence seconds, for example 96000 points at 48 kHz, so
        // that changing Persistence needs no reallocation.
        FPoints.assign(static_cast<std::size_t>(std::ceil(kMaxPersistence * FRate)), TGonioPoint{0, 0});
        // Recomputes FKeep for the new rate.
        SetSettings(FSettings);
        Reset();
    }
}

void TGoniometer::Reset() {
    FWritten = 0;
    FLR = FLL = FRR = 0.0;
    FPeak = 0.0;
}

void TGoniometer::AddFrames(const float* left, const float* right, std::size_t n) {
    const std::size_t size = FPoints.size();
    // Works on local copies that are written back once at the end.
    double lr = FLR, ll = FLL, rr = FRR, peak = FPeak;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = left[i], r = right[i];
        lr = FKeep * lr + l * r;
        ll = FKeep * ll + l * l;
        rr = FKeep * rr + r * r;
        peak = std::max({peak * FRelease, std::abs(l), std::abs(r)});
        // The index counts from the reset, so CopyPoints can find any point still in the ring.
        FPoints[static_cast<std::size_t>((FWritten + i) % size)] = {static_cast<float>(0.5 * (r - l)), static_cast<float>(0.5 * (l + r))};
    }
    FWritten += n;
    FLR = lr, FLL = ll, FRR = rr, FPeak = peak;
}

double TGoniometer::Correlation() const {
    const double norm = std::sqrt(FLL * FRR);
    // Below about -140 dBFS a channel counts as silent.
    if (norm < 1e-14) return 0.0;
    return std::clamp(FLR / norm, -1.0, 1.0);
}

double TGoniometer::Balance() const {
    const double sum = FLL + FRR;
    return sum < 1e-14 ? 0.0 : (FRR - FLL) / sum;
}

double TGoniometer::BalanceDb() const {
    if (FLL + FRR < 1e-14) return 0.0;
    // The 1e-30 floors keep the ratio finite when one channel is silent, and the clamp then gives
    // ±99 dB.
    return std::clamp(10.0 * std::log10(std::max(FRR, 1e-30) / std::max(FLL, 1e-30)), -99.0, 99.0);
}

double TGoniometer::Gain() const {
    if (FSettings.AutoGain) return 1.0 / std::max(FPeak, kLowestPeak);
    return std::pow(10.0, FSettings.FixedGainDb / 20.0);
}

std::size_t TGoniometer::Persisting() const {
    // The count of points is capped at the ring size.
    return static_cast<std::size_t>(std::min<double>(std::round(FSettings.Persistence * FRate), static_cast<double>(FPoints.size())));
}

std::uint64_t TGoniometer::CopyPoints(std::uint64_t from, std::vector<TGonioPoint>& out) const {
    // Points older than the ring's length have been overwritten, so an earlier `from` is raised to
    // the oldest point still kept.
    const std::uint64_t oldest = FWritten > FPoints.size() ? FWritten - FPoints.size() : 0;
    from = std::max(from, oldest);
    for (std::uint64_t i = from; i < FWritten; ++i) out.push_back(FPoints[static_cast<std::size_t>(i % FPoints.size())]);
    return from;
}
