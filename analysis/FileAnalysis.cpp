#include "analysis/FileAnalysis.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

double Energy(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }
double Loudness(double energy) { return energy > 0.0 ? 10.0 * std::log10(energy) - 0.691 : kMinusInfinity; }

// The bins' lower edges (-70 LUFS + i / 10; the last is +30) and their middles.
struct TBinTable {
    std::array<double, TLoudnessBlocks::kBins + 1> Edges;
    std::array<double, TLoudnessBlocks::kBins> Middles;
    TBinTable() {
        for (std::size_t i = 0; i <= TLoudnessBlocks::kBins; ++i) Edges[i] = Energy(static_cast<double>(i) / 10.0 - 70.0);
        for (std::size_t i = 0; i < TLoudnessBlocks::kBins; ++i) Middles[i] = Energy(static_cast<double>(i) / 10.0 - 69.95);
    }
};

const TBinTable& Bins() {
    static const TBinTable table;
    return table;
}

// The bin of an energy at or above the lowest edge; the top bin takes everything louder.
std::size_t BinOf(double energy) {
    const auto& edges = Bins().Edges;
    std::size_t low = 0, high = TLoudnessBlocks::kBins;
    while (high - low > 1) {
        const std::size_t mid = (low + high) / 2;
        if (energy >= edges[mid]) low = mid;
        else high = mid;
    }
    return low;
}

// The first bin whose middle is not below a gate.
std::size_t FirstBinAbove(double gate) {
    if (gate < Bins().Edges[0]) return 0;
    const std::size_t bin = BinOf(gate);
    return gate > Bins().Middles[bin] ? bin + 1 : bin;
}

}  // namespace

void TLoudnessBlocks::AddGatingBlock(double energy) {
    if (energy < Bins().Edges[0]) return;
    const std::size_t bin = BinOf(energy);
    ++FGating[bin];
    FGatingEnergy[bin] += energy;
}

void TLoudnessBlocks::AddShortTermBlock(double energy) {
    if (energy >= Bins().Edges[0]) ++FShortTerm[BinOf(energy)];
}

void TLoudnessBlocks::Add(const TLoudnessBlocks& other) {
    for (std::size_t i = 0; i < kBins; ++i) {
        FGating[i] += other.FGating[i];
        FGatingEnergy[i] += other.FGatingEnergy[i];
        FShortTerm[i] += other.FShortTerm[i];
    }
}

double TLoudnessBlocks::Integrated() const {
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
        sum += FGatingEnergy[i];
        count += FGating[i];
    }
    if (count == 0) return kMinusInfinity;
    // The relative gate: 10 LU below the loudness of the blocks above the absolute gate;
    // the bin it falls in counts whole, as the library counts it.
    const std::size_t first = FirstBinAbove(sum / static_cast<double>(count) * 0.1);
    sum = 0.0;
    count = 0;
    for (std::size_t i = first; i < kBins; ++i) {
        sum += FGatingEnergy[i];
        count += FGating[i];
    }
    return count == 0 ? kMinusInfinity : Loudness(sum / static_cast<double>(count));
}

double TLoudnessBlocks::Range() const {
    const auto& middles = Bins().Middles;
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
        sum += static_cast<double>(FShortTerm[i]) * middles[i];
        count += FShortTerm[i];
    }
    if (count == 0) return 0.0;
    // The relative gate 20 LU below, then the spread between the 10th and the 95th percentile.
    const std::size_t first = FirstBinAbove(sum / static_cast<double>(count) * 0.01);
    count = 0;
    for (std::size_t i = first; i < kBins; ++i) count += FShortTerm[i];
    if (count == 0) return 0.0;
    const auto low = static_cast<std::uint64_t>(static_cast<double>(count - 1) * 0.1 + 0.5);
    const auto high = static_cast<std::uint64_t>(static_cast<double>(count - 1) * 0.95 + 0.5);
    std::uint64_t seen = 0;
    std::size_t i = first;
    while (seen <= low) seen += FShortTerm[i++];
    const double lowEnergy = middles[i - 1];
    while (seen <= high) seen += FShortTerm[i++];
    const double highEnergy = middles[i - 1];
    return Loudness(highEnergy) - Loudness(lowEnergy);
}

double ReplayGain(double integrated) {
    return std::isfinite(integrated) ? kReplayGainReference - integrated : std::nan("");
}

TFileLoudness::TFileLoudness(unsigned sampleRate, unsigned channels)
    : FMeter(sampleRate, channels, TLoudnessMeter::TScope::ShortWindows), FSubBlockFrames((sampleRate + 5) / 10), FUntilSubBlockEnd(FSubBlockFrames) {}

void TFileLoudness::AddFrames(const float* interleaved, std::size_t frames) {
    const std::size_t channels = FMeter.Channels();
    while (frames > 0) {
        const std::size_t n = std::min(frames, FUntilSubBlockEnd);
        FMeter.AddFrames(interleaved, n);
        interleaved += n * channels;
        frames -= n;
        FFrames += n;
        FUntilSubBlockEnd -= n;
        if (FUntilSubBlockEnd == 0) {
            EndOfSubBlock();
            FUntilSubBlockEnd = FSubBlockFrames;
        }
    }
}

// The library makes a gating block of the last 400 ms every 100 ms from 400 ms on, and
// a short-term block of the last 3 s every second from 3 s on; the same blocks are
// counted here from the energies of the 100 ms sub-blocks. Before the first 400 ms
// and 3 s the windows hold silence, as the meter's do.
void TFileLoudness::EndOfSubBlock() {
    FNewest = (FNewest + 1) % FRecent.size();
    FRecent[FNewest] = std::max(0.0, Energy(FMeter.WindowLoudness(100)));
    ++FSubBlocks;
    double momentary = 0.0;
    for (std::size_t k = 0; k < 4; ++k) momentary += FRecent[(FNewest + FRecent.size() - k) % FRecent.size()];
    momentary /= 4.0;
    double shortTerm = 0.0;
    for (const double e : FRecent) shortTerm += e;
    shortTerm /= static_cast<double>(FRecent.size());
    FMaxMomentaryEnergy = std::max(FMaxMomentaryEnergy, momentary);
    FMaxShortTermEnergy = std::max(FMaxShortTermEnergy, shortTerm);
    if (FSubBlocks >= 4) FBlocks.AddGatingBlock(momentary);
    if (FSubBlocks >= 30 && (FSubBlocks - 30) % 10 == 0) FBlocks.AddShortTermBlock(shortTerm);
}

TProgrammeLoudness TFileLoudness::Result() const {
    TProgrammeLoudness r;
    r.Integrated = FBlocks.Integrated();
    r.Range = FBlocks.Range();
    r.MaxMomentary = Loudness(FMaxMomentaryEnergy);
    r.MaxShortTerm = Loudness(FMaxShortTermEnergy);
    for (unsigned c = 0; c < FMeter.Channels(); ++c) {
        r.TruePeakAmplitude = std::max(r.TruePeakAmplitude, FMeter.TruePeak(static_cast<int>(c)));
        r.SamplePeakAmplitude = std::max(r.SamplePeakAmplitude, FMeter.SamplePeak(static_cast<int>(c)));
    }
    r.TruePeak = AmplitudeToDecibel(r.TruePeakAmplitude);
    r.SamplePeak = AmplitudeToDecibel(r.SamplePeakAmplitude);
    r.Seconds = FMeter.SampleRate() ? static_cast<double>(FFrames) / FMeter.SampleRate() : 0.0;
    return r;
}

void TAlbumLoudness::Add(const TProgrammeLoudness& file, const TLoudnessBlocks& blocks) {
    FBlocks.Add(blocks);
    FTotal.MaxMomentary = std::max(FTotal.MaxMomentary, file.MaxMomentary);
    FTotal.MaxShortTerm = std::max(FTotal.MaxShortTerm, file.MaxShortTerm);
    FTotal.TruePeakAmplitude = std::max(FTotal.TruePeakAmplitude, file.TruePeakAmplitude);
    FTotal.SamplePeakAmplitude = std::max(FTotal.SamplePeakAmplitude, file.SamplePeakAmplitude);
    FTotal.Seconds += file.Seconds;
    ++FFiles;
}

TProgrammeLoudness TAlbumLoudness::Result() const {
    TProgrammeLoudness r = FTotal;
    r.Integrated = FBlocks.Integrated();
    r.Range = FBlocks.Range();
    r.TruePeak = AmplitudeToDecibel(r.TruePeakAmplitude);
    r.SamplePeak = AmplitudeToDecibel(r.SamplePeakAmplitude);
    return r;
}
