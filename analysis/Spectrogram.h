// The spectrogram: a column of levels per step of time, kept for a history, and
// the mapping of a column onto rows of a picture (logarithmic or linear frequency,
// a decibel range, a colour map).
#pragma once

#include "analysis/FrameTransform.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TSpectrogramSettings {
    int Size = 8192;
    TWindowKind Window = TWindowKind::Hann;
    // Both: the mean power of left and right.
    TChannelChoice Channel = TChannelChoice::Both;
    int Step = 512;        // frames from one column to the next
    int Capacity = 1024;   // columns kept
    bool operator==(const TSpectrogramSettings&) const = default;
};

class TSpectrogram {
public:
    explicit TSpectrogram(double sampleRate = 44100.0, const TSpectrogramSettings& settings = {});

    const TSpectrogramSettings& Settings() const { return FSettings; }
    // Any change starts the history anew.
    void SetSettings(const TSpectrogramSettings& settings);
    double SampleRate() const { return FRate; }
    void SetSampleRate(double rate);
    void Reset();

    void AddFrames(const float* left, const float* right, std::size_t n);

    int Bins() const { return FSettings.Size / 2 + 1; }
    double BinHz() const { return FRate / FSettings.Size; }
    double SecondsPerColumn() const { return FSettings.Step / FRate; }
    // Columns made since the last reset; the last min(Columns(), Capacity) are kept.
    std::int64_t Columns() const { return FColumns; }
    std::int64_t FirstKept() const { return FColumns > FSettings.Capacity ? FColumns - FSettings.Capacity : 0; }
    // Column `index` (counted from the reset), Bins() coded levels, or null when not kept.
    const std::uint8_t* Column(std::int64_t index) const;

    // Levels are kept in half-decibel steps from -127.5 dBFS (code 0) to 0 dBFS (255).
    static std::uint8_t Code(double db);
    static double Decibels(std::uint8_t code) { return code * 0.5 - 127.5; }

private:
    void Restart();
    void Take(const std::vector<float>* powers);

    double FRate;
    TSpectrogramSettings FSettings;
    std::unique_ptr<TFrameTransform> FTransform;
    std::vector<std::uint8_t> FHistory;  // Capacity columns of Bins() codes, a ring
    std::int64_t FColumns = 0;
};

enum class TColourMap { Heat, Grey, Rainbow, Ice };
const char* ColourMapName(TColourMap map);
// 0xRRGGBB for a position 0 (the floor) ... 1 (the ceiling).
std::uint32_t ColourOf(TColourMap map, double position);

struct TFrequencyScale {
    bool Logarithmic = true;
    double Low = 20.0, High = 22050.0;
    // The position 0 (Low) ... 1 (High) of a frequency on the scale, and back.
    double Position(double hz) const;
    double Frequency(double position) const;
    bool operator==(const TFrequencyScale&) const = default;
};

struct TSpectrogramScale {
    TFrequencyScale Frequency;
    double FloorDb = -120.0, CeilDb = 0.0;
    TColourMap Colours = TColourMap::Heat;
    bool operator==(const TSpectrogramScale&) const = default;
};

// How the bins of a column fall on `rows` rows (row 0 at the top, the highest frequency):
// a row that spans bins shows their largest level, a row narrower than a bin the level
// interpolated at its centre.
class TRowMap {
public:
    TRowMap() = default;
    TRowMap(int bins, double binHz, const TSpectrogramScale& scale, int rows);

    int Rows() const { return static_cast<int>(FRows.size()); }
    // The level of each row in dBFS.
    void Levels(const std::uint8_t* column, float* rowsDb) const;
    // One pixel per row, `stride` pixels apart, coloured.
    void Paint(const std::uint8_t* column, std::uint32_t* pixels, std::ptrdiff_t stride) const;

private:
    struct TRow {
        int First, Last;   // bins spanned; Last < First: interpolate between First and First + 1
        float Fraction;
    };
    std::uint8_t Code(const std::uint8_t* column, const TRow& row) const;

    std::vector<TRow> FRows;
    std::uint32_t FColours[256] = {};
};
