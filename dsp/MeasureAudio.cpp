/*
 * Turns blocks of 512 samples per channel into meter levels. SummarizeBlock reduces each channel
 * to its peak and its sum of squares. AddBlock folds one summary into the tick's sums and holds,
 * by mode. Report then averages the tick's blocks, smooths the result against the previous level
 * and writes tenths of a dB. Levels travel as tenths of a dB plus kOffset, and Report clears the
 * sums, count and holds, so the AddBlock calls between two Reports make up one tick.
 */
#include "dsp/MeasureAudio.h"

#include "platform/SupportRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr float kOffset = 960.0f;
constexpr double kFullScale = 32767.0;
constexpr std::int64_t kLargestAmplitude = std::numeric_limits<std::int32_t>::max();

// The kept peak decays by 0.9 per block unless the block's own peak is higher. A kept 0.5 with a
// block peak of 0.2 becomes 0.45, scaled to about 14745 in 16-bit units before the conversion.
int PeakLevel(double blockPeak, double& peakAmp) {
    const double p = std::max(0.9 * peakAmp, blockPeak);
    peakAmp = p;
    return AmplitudeToTenthDB(RoundLimited(p * kFullScale, 0, kLargestAmplitude), 16);
}

// Energy in 16-bit units squared, as the levels are reckoned.
long double BlockEnergy(double energy) { return kFullScale * kFullScale * static_cast<long double>(energy); }

// The root is capped at the int32 maximum before it becomes a double and is rounded, so a huge sum
// cannot overflow the integer.
std::int64_t RootMean(long double sum, long double count) {
    const long double r = std::sqrt(sum / count);
    return RoundLimited(static_cast<double>(std::min<long double>(r, kLargestAmplitude)), 0, kLargestAmplitude);
}

void PushEnergy(long double (&history)[TAudioMeasurement::kHistory], long double e) {
    std::copy_backward(history, history + TAudioMeasurement::kHistory - 1, history + TAudioMeasurement::kHistory);
    history[0] = e;
}

// Averages the 86 blocks' energies and takes the RMS per sample; 86 blocks of 512 are 44032
// samples, about one second at 44100 Hz. The +96 dB puts the result on the scale of kOffset's 960
// tenths, and the +3 dB is the QPPM's, like the +30 tenths in MeasureQPPM.
float HeldQPPM(const long double (&history)[TAudioMeasurement::kHistory]) {
    long double sum = 0.0L;
    for (long double e : history) sum += e;
    const std::int64_t r = RootMean(sum / TAudioMeasurement::kHistory, TAudioMeasurement::kBlockSamples);
    return static_cast<float>(10 * (AmplitudeToDB(r, 16) + 3 + 96));
}

void Summarize(const double* a, double& peak, double& energy) {
    double p = 0.0, e = 0.0;
    for (int i = 0; i < TAudioMeasurement::kBlockSamples; ++i) {
        // NaN and infinite samples are limited before they reach a level or an integer.
        const double s = FiniteOrZero(a[i]);
        p = std::max(p, std::fabs(s));
        e += s * s;
    }
    peak = p;
    energy = e;
}

}  // namespace

TBlockSummary SummarizeBlock(const double* left, const double* right) {
    TBlockSummary b;
    Summarize(left, b.PeakL, b.EnergyL);
    Summarize(right, b.PeakR, b.EnergyR);
    return b;
}

void TAudioMeasurement::Measure(std::uint8_t mode, std::uint32_t intervalMs, TAudioLevelReport& report,
                                const double* left, const double* right) {
    // With a null channel no block is added, but Report still runs, so the levels can fall.
    if (left && right) AddBlock(mode, SummarizeBlock(left, right));
    Report(intervalMs, report);
}

void TAudioMeasurement::AddBlock(std::uint8_t mode, const TBlockSummary& block) {
    if (mode == 0)
        MeasurePeak(block);
    else
        MeasureQPPM(block);
}

void TAudioMeasurement::MeasurePeak(const TBlockSummary& block) {
    const int l = PeakLevel(block.PeakL, PeakAmpL);
    const int r = PeakLevel(block.PeakR, PeakAmpR);
    SumL += static_cast<float>(l) + kOffset;
    SumR += static_cast<float>(r) + kOffset;
    ++Count;
    // The Peak hold is the loudest block since the last Report, which resets it.
    HoldL = std::max(HoldL, static_cast<float>(l) + kOffset);
    HoldR = std::max(HoldR, static_cast<float>(r) + kOffset);
}

void TAudioMeasurement::MeasureQPPM(const TBlockSummary& block) {
    const long double el = BlockEnergy(block.EnergyL), er = BlockEnergy(block.EnergyR);
    const int l = AmplitudeToTenthDB(RootMean(el, kBlockSamples), 16) + 30;
    const int r = AmplitudeToTenthDB(RootMean(er, kBlockSamples), 16) + 30;
    PushEnergy(EnergyL, el);
    PushEnergy(EnergyR, er);
    SumL += static_cast<float>(l) + kOffset;
    SumR += static_cast<float>(r) + kOffset;
    ++Count;
    // The QPPM hold is recomputed from the whole history on every block, so it is the one-second
    // average as of the newest block.
    HoldL = HeldQPPM(EnergyL);
    HoldR = HeldQPPM(EnergyR);
}

void TAudioMeasurement::Report(std::uint32_t intervalMs, TAudioLevelReport& report) {
    if (Count == 0 && !AutoFallback) return;
    // A zero interval would make the release factor infinite and the levels NaN.
    const float g = 300.0f / static_cast<float>(std::max<std::uint32_t>(intervalMs, 1));
    const auto channel = [&](float sum, float& level, float& hold, float& prevHold, std::int32_t& outLevel,
                             std::int32_t& outHold) {
        float d;
        if (Count == 0) {
            // A tick without blocks moves the level three quarters of the way toward 0, the bottom
            // of the offset scale: 600 becomes 450.
            d = 0.75f * level;
        } else {
            d = sum / static_cast<float>(Count);
            // A rising level moves only an eighth of the way up per tick.
            if (d > level) d = (sum / static_cast<float>(Count) + 7.0f * level) / 8.0f;
        }
        if (AutoFallback) {
            // With g = 300 / intervalMs, a falling level moves only 1/(1+g) of the way down. At a
            // 50 ms tick g is 6, so 600 falling to 450 ends at (450 + 6*600) / 7, about 579.
            if (level > d) d = (d + g * level) / (1.0f + g);
            if (prevHold > hold) hold = (hold + g * prevHold) / (1.0f + g);
        }
        level = d;
        prevHold = hold;
        outLevel = static_cast<std::int32_t>(RoundLimited(d - kOffset, -100000, 100000));
        outHold = static_cast<std::int32_t>(RoundLimited(hold - kOffset, -100000, 100000));
    };
    channel(SumL, LevelL, HoldL, PrevHoldL, report.LevelL, report.HoldL);
    channel(SumR, LevelR, HoldR, PrevHoldR, report.LevelR, report.HoldR);
    SumL = SumR = 0.0f;
    Count = 0;
    HoldL = HoldR = 0.0f;
}
