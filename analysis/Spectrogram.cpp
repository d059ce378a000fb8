/*
 * Turns stereo audio into spectrogram columns and maps them onto pixel rows. TSpectrogram feeds
 * frames to a TFrameTransform, which hands power spectra to Take through a callback. Take codes
 * each bin as a byte of half decibels into a ring of Capacity columns, which Column reads back by
 * index since the reset. TRowMap precomputes, from the bin count, bin width and a scale, which
 * bins each row covers, plus a 256-entry colour table, so Levels and Paint only look codes up.
 * ColourOf interpolates between a map's stops, and TFrequencyScale converts between frequencies
 * and positions.
 */
#include "analysis/Spectrogram.h"

#include <algorithm>
#include <cmath>

TSpectrogram::TSpectrogram(double sampleRate, const TSpectrogramSettings& settings)
    : FRate(sampleRate > 0 ? sampleRate : 44100.0), FSettings(settings) {
    Restart();
}

void TSpectrogram::SetSettings(const TSpectrogramSettings& settings) {
    // An unchanged setting keeps the history; any other change rebuilds the transform and clears
    // it.
    if (settings == FSettings) return;
    FSettings = settings;
    Restart();
}

void TSpectrogram::SetSampleRate(double rate) {
    if (rate <= 0 || rate == FRate) return;
    FRate = rate;
    Restart();
}

void TSpectrogram::Reset() {
    FTransform->Reset();
    // The ring's bytes stay, but FColumns 0 makes Column return null for all of them until new
    // columns overwrite the slots.
    FColumns = 0;
}

void TSpectrogram::Restart() {
    // Step and Capacity are kept at least 1, so the ring index FColumns % Capacity never divides
    // by zero.
    FSettings.Step = std::max(1, FSettings.Step);
    FSettings.Capacity = std::max(1, FSettings.Capacity);
    FTransform = std::make_unique<TFrameTransform>(
        TTransformSettings{FSettings.Size, FSettings.Window, FSettings.Channel, FSettings.Step});
    // Reads back the size the transform settled on, so that Bins() and BinHz() match the spectra
    // it delivers.
    FSettings.Size = FTransform->Settings().Size;
    FHistory.assign(static_cast<std::size_t>(FSettings.Capacity) * static_cast<std::size_t>(Bins()), 0);
    FColumns = 0;
}

void TSpectrogram::AddFrames(const float* left, const float* right, std::size_t n) {
    FTransform->AddFrames(left, right, n, [this](const std::vector<float>* powers) { Take(powers); });
}

void TSpectrogram::Take(const std::vector<float>* powers) {
    const std::size_t bins = static_cast<std::size_t>(Bins());
    // The ring slot is FColumns modulo Capacity, the same slot Column computes for that index.
    std::uint8_t* column = FHistory.data() + static_cast<std::size_t>(FColumns % FSettings.Capacity) * bins;
    const bool both = FTransform->Curves() == 2;
    // The code in half decibels: 20 log10(p) + 255 = (20 log10 2) log2(p) + 255, in float.
    constexpr float kHalfDbPerOctave = 6.0205999f;
    const float* a = powers[0].data();
    const float* b = both ? powers[1].data() : powers[0].data();
    for (std::size_t k = 0; k < bins; ++k) {
        // With one curve a and b are the same array, so p is its power; with two, p is the mean of
        // left and right. Example: p = 0.01 (-20 dB) codes to 255 - 40 = 215, which Decibels reads
        // back as -20. Powers at or below 1e-20 code to 0.
        const float p = 0.5f * (a[k] + b[k]);
        const float code = p > 1e-20f ? kHalfDbPerOctave * std::log2(p) + 255.0f : 0.0f;
        // Adding 0.5 before truncation rounds to the nearest code, and the clamp holds powers
        // above 0 dB at 255.
        column[k] = static_cast<std::uint8_t>(std::clamp(code + 0.5f, 0.0f, 255.0f));
    }
    ++FColumns;
}

const std::uint8_t* TSpectrogram::Column(std::int64_t index) const {
    // Indices before FirstKept have been overwritten in the ring, and those at or after FColumns
    // have not been made yet.
    if (index < FirstKept() || index >= FColumns) return nullptr;
    return FHistory.data() + static_cast<std::size_t>(index % FSettings.Capacity) * static_cast<std::size_t>(Bins());
}

std::uint8_t TSpectrogram::Code(double db) {
    // The inverse of Decibels: -20 dB gives 107.5 * 2 = 215, and levels outside -127.5 ... 0 dB
    // clamp to 0 or 255.
    const double q = std::round((db + 127.5) * 2.0);
    return static_cast<std::uint8_t>(std::clamp(q, 0.0, 255.0));
}

const char* ColourMapName(TColourMap map) {
    switch (map) {
        case TColourMap::Heat: return "Heat";
        case TColourMap::Grey: return "Grey";
        case TColourMap::Rainbow: return "Rainbow";
        case TColourMap::Ice: return "Ice";
    }
    return "";
}

std::uint32_t ColourOf(TColourMap map, double position) {
    struct TStop {
        double At;
        int R, G, B;
    };
    static const TStop heat[] = {{0.0, 0, 0, 4},       {0.15, 31, 12, 72},   {0.3, 85, 15, 109},
                                 {0.45, 136, 34, 106}, {0.6, 186, 54, 85},   {0.72, 227, 89, 51},
                                 {0.85, 249, 140, 10}, {0.95, 249, 201, 50}, {1.0, 252, 255, 164}};
    static const TStop grey[] = {{0.0, 0, 0, 0}, {1.0, 255, 255, 255}};
    static const TStop rainbow[] = {{0.0, 0, 0, 64},   {0.2, 0, 0, 255},   {0.4, 0, 255, 255},
                                    {0.6, 0, 255, 0}, {0.8, 255, 255, 0}, {1.0, 255, 0, 0}};
    static const TStop ice[] = {{0.0, 0, 0, 0}, {0.35, 8, 32, 128}, {0.7, 40, 190, 230}, {1.0, 255, 255, 255}};
    const TStop* stops = heat;
    std::size_t count = std::size(heat);
    switch (map) {
        case TColourMap::Grey: stops = grey, count = std::size(grey); break;
        case TColourMap::Rainbow: stops = rainbow, count = std::size(rainbow); break;
        case TColourMap::Ice: stops = ice, count = std::size(ice); break;
        case TColourMap::Heat: break;
    }
    // Non-finite positions read as the floor, and positions are clamped to 0 ... 1.
    const double t = std::clamp(std::isfinite(position) ? position : 0.0, 0.0, 1.0);
    std::size_t i = 1;
    while (i + 1 < count && stops[i].At < t) ++i;
    const TStop &a = stops[i - 1], &b = stops[i];
    const double f = (t - a.At) / (b.At - a.At);
    auto mix = [f](int x, int y) { return static_cast<std::uint32_t>(std::lround(x + (y - x) * f)); };
    // Each channel is rounded and packed as 0xRRGGBB.
    return (mix(a.R, b.R) << 16) | (mix(a.G, b.G) << 8) | mix(a.B, b.B);
}

double TFrequencyScale::Position(double hz) const {
    // The frequency is clamped to a tiny positive value so that 0 Hz or below still has a
    // logarithm.
    if (Logarithmic) return std::log(std::max(hz, 1e-9) / Low) / std::log(High / Low);
    return (hz - Low) / (High - Low);
}

double TFrequencyScale::Frequency(double position) const {
    // On the log scale, position 0.5 of 20 ... 20000 Hz is sqrt(20 * 20000), about 632 Hz.
    if (Logarithmic) return Low * std::pow(High / Low, position);
    return Low + position * (High - Low);
}

TRowMap::TRowMap(int bins, double binHz, const TSpectrogramScale& scale, int rows) {
    FRows.resize(static_cast<std::size_t>(std::max(rows, 0)));
    for (int r = 0; r < rows; ++r) {
        const double top = scale.Frequency.Frequency(1.0 - static_cast<double>(r) / rows);
        const double bottom = scale.Frequency.Frequency(1.0 - static_cast<double>(r + 1) / rows);
        TRow& row = FRows[static_cast<std::size_t>(r)];
        // A row takes the bins whose frequencies k * binHz fall in [bottom, top): with binHz 10,
        // bottom 25 and top 47 it spans bins 3 and 4.
        row.First = std::clamp(static_cast<int>(std::ceil(bottom / binHz)), 0, bins - 1);
        row.Last = std::clamp(static_cast<int>(std::ceil(top / binHz)) - 1, -1, bins - 1);
        row.Fraction = 0.0f;
        // No bin falls in the row, so it interpolates at its centre. First is clamped to bins - 2
        // so that First + 1 exists, and Last = First - 1 marks this case for Code.
        if (row.Last < row.First) {
            const double centre = scale.Frequency.Frequency(1.0 - (r + 0.5) / rows) / binHz;
            row.First = std::clamp(static_cast<int>(std::floor(centre)), 0, bins - 2);
            row.Fraction = static_cast<float>(std::clamp(centre - row.First, 0.0, 1.0));
            row.Last = row.First - 1;
        }
    }
    const double span = scale.CeilDb - scale.FloorDb;
    // Each of the 256 codes gets its colour once, from its decibels placed between floor and
    // ceiling, with the top byte set to 0xff; a zero or negative span gives every code the floor
    // colour.
    for (int code = 0; code < 256; ++code)
        FColours[code] = 0xff000000u | ColourOf(scale.Colours, span > 0 ? (TSpectrogram::Decibels(static_cast<std::uint8_t>(code)) - scale.FloorDb) / span : 0.0);
}

std::uint8_t TRowMap::Code(const std::uint8_t* column, const TRow& row) const {
    if (row.Last < row.First) {
        // An interpolated row rounds between its two neighbouring codes, and a spanning row shows
        // its largest code.
        const float a = column[row.First], b = column[row.First + 1];
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * row.Fraction));
    }
    return *std::max_element(column + row.First, column + row.Last + 1);
}

void TRowMap::Levels(const std::uint8_t* column, float* rowsDb) const {
    for (std::size_t r = 0; r < FRows.size(); ++r) rowsDb[r] = static_cast<float>(TSpectrogram::Decibels(Code(column, FRows[r])));
}

void TRowMap::Paint(const std::uint8_t* column, std::uint32_t* pixels, std::ptrdiff_t stride) const {
    // Pixels step down by stride, starting with row 0, the highest frequency.
    for (std::size_t r = 0; r < FRows.size(); ++r) pixels[static_cast<std::ptrdiff_t>(r) * stride] = FColours[Code(column, FRows[r])];
}
