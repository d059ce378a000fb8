/*
 * Turns the per-hop power spectra of a TFrameTransform into the curves that are shown. The
 * constructor and any change of size, window, channel, hop or rate rebuild the transform through
 * Restart, which also resizes and zeroes the shown powers. AddFrames feeds samples to the
 * transform, and its callback hands each finished set of powers to Take. Take copies, averages or
 * peak-holds them into FShown, according to the averaging mode. Readers then turn FShown into dB
 * per bin, interpolate it at a frequency, find the highest peak with sub-bin frequency and level,
 * or copy everything into a TSpectrumData snapshot; NoteOf and NoteText name the nearest
 * equal-tempered note.
 */
#include "analysis/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The hop in samples follows from the size and the overlap, with the overlap clamped to 0 ...
// 0.9375, so the hop never drops below a sixteenth of the size. For example, 8192 at 0.5 gives
// 4096 and 8192 at 0.9375 gives 512; the max keeps the hop at 1 or more.
int HopOf(const TSpectrumSettings& s) {
    const double overlap = std::clamp(s.Overlap, 0.0, 0.9375);
    return std::max(1, static_cast<int>(std::lround(s.Size * (1.0 - overlap))));
}

// Zero, negative, NaN and any power up to 1e-20 read as the floor instead of -inf, so printed and
// interpolated levels stay finite.
double PowerToDb(double p) { return p > 1e-20 ? 10.0 * std::log10(p) : kSpectrumFloorDb; }

// PowerToDb of a float power, some five times faster than log10 and as exact to the float
// it gives: p = m 2^e with m in [0.71, 1.41), ln m = 2 atanh s, s = (m - 1) / (m + 1) <= 0.172,
// whose series to s^11 is within 1e-10 dB.
float FloatPowerToDb(float p) {
    // Zero, tiny, negative, NaN and infinite powers take the exact path, so the bit handling below
    // only sees finite normal floats with a clear sign bit.
    if (!(static_cast<double>(p) > 1e-20) || !(p <= std::numeric_limits<float>::max()))
        return static_cast<float>(PowerToDb(static_cast<double>(p)));
    std::uint32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    // The IEEE 754 single exponent field minus its bias of 127 gives e, so that p = 1.xxx · 2^e.
    int e = static_cast<int>(bits >> 23) - 127;
    // Keeping the mantissa bits and giving them the exponent field of 1.0 yields m in [1, 2).
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float mf;
    std::memcpy(&mf, &bits, sizeof mf);
    double m = mf;
    // Halving mantissas above √2 and raising e centres m on 1, which keeps s small. For example, p
    // = 3 is 1.5 · 2^1 and becomes 0.75 · 2^2.
    if (m > 1.4142135623730951) m *= 0.5, ++e;
    const double sv = (m - 1.0) / (m + 1.0), s2 = sv * sv;
    // This is ln m = 2(s + s³/3 + ... + s¹¹/11), evaluated Horner-style in s².
    const double ln = 2.0 * sv * (1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11))))));
    constexpr double kDbPerLn = 4.3429448190325182765;  // 10 / ln 10
    constexpr double kDbPerOctave = 3.0102999566398119521;  // 10 log10 2
    // 10 log10 p = e · 10 log10 2 + ln m · 10 / ln 10. For p = 3 this is 2 · 3.0103 − 0.28768 ·
    // 4.3429 = 6.0206 − 1.2494 = 4.7712 dB.
    return static_cast<float>(kDbPerOctave * e + kDbPerLn * ln);
}

}  // namespace

const char* AveragingName(TAveraging averaging) {
    switch (averaging) {
        case TAveraging::Off: return "Off";
        case TAveraging::Exponential: return "Exponential";
        case TAveraging::PeakHold: return "Peak hold";
        case TAveraging::Mean: return "Mean";
    }
    // Only a value outside the four enumerators gets here, and it gets an empty name.
    return "";
}

// A non-positive rate falls back to 44100 Hz so that BinHz and the hop in seconds stay finite.
// Restart builds the transform before any other method can use it.
TSpectrumAnalyser::TSpectrumAnalyser(double sampleRate, const TSpectrumSettings& settings)
    : FRate(sampleRate > 0 ? sampleRate : 44100.0), FSettings(settings) {
    Restart();
}

void TSpectrumAnalyser::SetSettings(const TSpectrumSettings& settings) {
    // Only what shapes the transform starts the analysis anew, and two overlaps that round to the
    // same hop count as unchanged. Changes to averaging, time constant or decay keep the shown
    // curves and apply from the next transform.
    const bool anew = settings.Size != FSettings.Size || settings.Window != FSettings.Window ||
                      settings.Channel != FSettings.Channel || HopOf(settings) != HopOf(FSettings);
    FSettings = settings;
    if (anew) Restart();
}

void TSpectrumAnalyser::SetSampleRate(double rate) {
    if (rate <= 0 || rate == FRate) return;
    FRate = rate;
    Restart();
}

void TSpectrumAnalyser::Reset() {
    // Unlike Restart, this keeps the transform and the sizes and only zeroes state. With FFrames
    // at 0, the next transform is copied in as it is.
    FTransform->Reset();
    for (auto& s : FShown) std::fill(s.begin(), s.end(), 0.0f);
    FFrames = 0;
}

void TSpectrumAnalyser::Restart() {
    FTransform = std::make_unique<TFrameTransform>(
        TTransformSettings{FSettings.Size, FSettings.Window, FSettings.Channel, HopOf(FSettings)});
    // The size is read back from the transform, so BinHz, Peak's window length and later
    // comparisons in SetSettings all use the size actually in use.
    FSettings.Size = FTransform->Settings().Size;
    // Both curve slots always exist. Slots beyond Curves() are emptied and the others get Bins()
    // zeros.
    for (int c = 0; c < 2; ++c) FShown[c].assign(c < Curves() ? static_cast<std::size_t>(Bins()) : 0, 0.0f);
    FFrames = 0;
}

void TSpectrumAnalyser::AddFrames(const float* left, const float* right, std::size_t n) {
    // Take reads the callback's argument as an array with one power vector per curve.
    FTransform->AddFrames(left, right, n, [this](const std::vector<float>* powers) { Take(powers); });
}

void TSpectrumAnalyser::Take(const std::vector<float>* powers) {
    // The hop in seconds ties averaging and decay to time rather than to the number of transforms.
    // For example, a hop of 4096 at 48 kHz is 85.3 ms.
    const double hopSeconds = FTransform->Settings().Hop / FRate;
    for (int c = 0; c < Curves(); ++c) {
        const float* p = powers[c].data();
        float* s = FShown[c].data();
        const std::size_t bins = FShown[c].size();
        // The first transform after a reset or restart seeds the curve whatever the mode, so
        // averages and holds don't start from zero.
        if (FFrames == 0 || FSettings.Averaging == TAveraging::Off) {
            std::copy(p, p + bins, s);
        } else if (FSettings.Averaging == TAveraging::Mean) {
            // This is a running mean. With FFrames = k earlier transforms, the weight 1/(k+1)
            // makes s the mean of all k+1; for example, the third transform gets a = 1/3.
            const float a = 1.0f / static_cast<float>(FFrames + 1);
            for (std::size_t b = 0; b < bins; ++b) s[b] += a * (p[b] - s[b]);
        } else if (FSettings.Averaging == TAveraging::Exponential) {
            // This is one-pole smoothing per hop, a = 1 − e^(−hop/τ). A hop of 85.3 ms with τ of
            // 0.5 s gives a ≈ 0.157, and a non-positive time constant gives a = 1, which means no
            // smoothing.
            const float a = FSettings.TimeConstant > 0
                                ? static_cast<float>(1.0 - std::exp(-hopSeconds / FSettings.TimeConstant))
                                : 1.0f;
            for (std::size_t b = 0; b < bins; ++b) s[b] += a * (p[b] - s[b]);
        } else {
            // The held power falls by PeakDecay dB per second, and any louder new power replaces
            // it. At 20 dB/s and an 85.3 ms hop, each hop multiplies it by 10^(−0.1707) ≈ 0.675.
            const float fall = static_cast<float>(std::pow(10.0, -FSettings.PeakDecay * hopSeconds / 10.0));
            for (std::size_t b = 0; b < bins; ++b) s[b] = std::max(p[b], s[b] * fall);
        }
    }
    ++FFrames;
}

double TSpectrumAnalyser::LevelDb(int curve, int bin) const {
    // The curve and bin must lie within Power(curve), since the index is used without a check.
    return PowerToDb(FShown[curve][static_cast<std::size_t>(bin)]);
}

double TSpectrumAnalyser::LevelAt(int curve, double hz) const {
    // Interpolates linearly in dB between neighbouring bins, and frequencies outside 0 ... Nyquist
    // clamp to the end bins. Capping i at Bins() − 2 keeps i + 1 valid. For example, 1000 Hz at
    // 5.859 Hz per bin is pos 170.67, which mixes bins 170 and 171 at 0.33 and 0.67.
    const double pos = std::clamp(hz / BinHz(), 0.0, static_cast<double>(Bins() - 1));
    const int i = std::min(static_cast<int>(pos), Bins() - 2);
    const double f = pos - i;
    return (1.0 - f) * LevelDb(curve, i) + f * LevelDb(curve, i + 1);
}

TSpectrumPeak TSpectrumAnalyser::Peak(int curve, double fromHz, double toHz) const {
    TSpectrumPeak peak;
    // The first and last bins are left out so that the best bin always has both neighbours for the
    // interpolation below. An empty range leaves the peak not found.
    const int lo = std::max(1, static_cast<int>(std::ceil(fromHz / BinHz())));
    const int hi = std::min(Bins() - 2, static_cast<int>(std::floor(toHz / BinHz())));
    int best = -1, bestCurve = 0;
    float bestPower = 0.0f;
    for (int c = 0; c < Curves(); ++c) {
        // Curve −1 searches every curve. The strict comparison keeps the first of equal maxima:
        // the lowest curve, then the lowest bin.
        if (curve >= 0 && c != curve) continue;
        for (int b = lo; b <= hi; ++b)
            if (FShown[c][static_cast<std::size_t>(b)] > bestPower) {
                bestPower = FShown[c][static_cast<std::size_t>(b)];
                best = b;
                bestCurve = c;
            }
    }
    // When nothing in range is above −200 dB, the default peak is returned with Found false.
    if (best < 0 || bestPower <= 1e-20f) return peak;
    // Where between the bins the sine lies follows from its two neighbours: their ratio is
    // the window's response one bin either side of that offset. Solved by bisection.
    const std::vector<float>& p = FShown[bestCurve];
    const TWindowKind window = FSettings.Window;
    const int n = FSettings.Size;
    // Amplitudes come from the powers, floored at 1e-30 so that the log below stays finite.
    const double below = std::sqrt(std::max(p[static_cast<std::size_t>(best - 1)], 1e-30f));
    const double above = std::sqrt(std::max(p[static_cast<std::size_t>(best + 1)], 1e-30f));
    const double target = std::log(above / below);
    // ratio(d) is the log of the window's response at the upper neighbour over that at the lower
    // one, for a sine d bins above the best bin. The bisection moves a up while ratio is below the
    // target, so it looks for the d at which they are equal.
    auto ratio = [&](double d) { return std::log(WindowResponse(window, n, 1.0 - d) / WindowResponse(window, n, 1.0 + d)); };
    double a = -0.5, b = 0.5;
    // A target beyond the ratio at ±half a bin pins the offset to that edge, because a and b then
    // coincide.
    if (target <= ratio(a)) b = a;
    else if (target >= ratio(b)) a = b;
    // The loop makes at most 50 halvings and stops once the bracket is under 1e-9 bins. From a
    // width of 1 this takes about 30 halvings.
    for (int i = 0; i < 50 && b - a > 1e-9; ++i) {
        const double m = 0.5 * (a + b);
        (ratio(m) < target ? a : b) = m;
    }
    const double offset = 0.5 * (a + b);
    peak.Found = true;
    peak.Curve = bestCurve;
    peak.Frequency = (best + offset) * BinHz();
    // Adds back 20 log10 of the window's response at the offset found, so a sine between bins
    // reads its full level.
    peak.Level = PowerToDb(bestPower) - 20.0 * std::log10(WindowResponse(window, n, offset));
    return peak;
}

void TSpectrumAnalyser::CopyData(TSpectrumData& data) const {
    data.Rate = FRate;
    data.BinHz = BinHz();
    data.Curves = Curves();
    data.Frames = FFrames;
    // The highest peak is found on the power curves before any conversion to dB.
    data.Peak = HighestPeak();
    for (int c = 0; c < 2; ++c) {
        // The Db vectors are resized to the shown curves and emptied for absent ones, so the same
        // TSpectrumData can be refilled on each call.
        data.Db[c].resize(c < Curves() ? FShown[c].size() : 0);
        for (std::size_t b = 0; b < data.Db[c].size(); ++b) data.Db[c][b] = FloatPowerToDb(FShown[c][b]);
    }
}

double TSpectrumData::LevelAt(int curve, double hz) const {
    const std::vector<float>& db = Db[curve];
    // Fewer than two bins, or no bin spacing as in a default TSpectrumData, reads as the floor.
    if (db.size() < 2 || BinHz <= 0) return kSpectrumFloorDb;
    const double pos = std::clamp(hz / BinHz, 0.0, static_cast<double>(db.size() - 1));
    const std::size_t i = std::min(static_cast<std::size_t>(pos), db.size() - 2);
    const double f = pos - static_cast<double>(i);
    return (1.0 - f) * db[i] + f * db[i + 1];
}

TNote NoteOf(double hz) {
    TNote note;
    // Zero, negative, NaN and infinite frequencies return the default note: not valid, with an
    // empty name.
    if (!(hz > 0.0) || !std::isfinite(hz)) return note;
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // This is the MIDI note number with A4 = 440 Hz = 69. For example, 450 Hz gives 69.389, which
    // rounds to 69.
    const double midi = 69.0 + 12.0 * std::log2(hz / 440.0);
    const long n = std::lround(midi);
    // The double modulo keeps the pitch class in 0 ... 11 even for negative note numbers. The
    // octave counts from MIDI 0 as C−1, so 69 is A4 and −1 is B−2.
    const long pitch = ((n % 12) + 12) % 12;
    const long octave = (n - pitch) / 12 - 1;
    note.Name = std::string(names[pitch]) + std::to_string(octave);
    // Cents are measured from the rounded note, so they lie in −50 ... +50; 69.389 gives +39.
    note.Cents = static_cast<int>(std::lround((midi - static_cast<double>(n)) * 100.0));
    note.Valid = true;
    return note;
}

std::string NoteText(double hz) {
    const TNote note = NoteOf(hz);
    if (!note.Valid) return {};
    // Negative cents carry their own minus sign and the others get a plus, so 450 Hz reads "A4 +39
    // cents".
    return note.Name + (note.Cents < 0 ? " " : " +") + std::to_string(note.Cents) + " cents";
}
