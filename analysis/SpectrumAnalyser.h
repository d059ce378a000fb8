// The spectrum: sine-calibrated levels (dBFS) per bin of overlapping windowed
// transforms, averaged or held, with the peaks read between the bins.
#pragma once

#include "analysis/FrameTransform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Mean: every transform since the reset counts alike (a long-term average spectrum).
enum class TAveraging { Off, Exponential, PeakHold, Mean };
const char* AveragingName(TAveraging averaging);

struct TSpectrumSettings {
    int Size = 8192;
    double Overlap = 0.5;  // share of a transform that the next one repeats, 0 ... 0.9375
    TWindowKind Window = TWindowKind::Hann;
    TAveraging Averaging = TAveraging::Off;
    double TimeConstant = 0.5;   // seconds, exponential averaging
    double PeakDecay = 20.0;     // dB per second, peak hold
    TChannelChoice Channel = TChannelChoice::Both;
    bool operator==(const TSpectrumSettings&) const = default;
};

// Levels below this read as this (the floor of the float transform's noise).
constexpr double kSpectrumFloorDb = -200.0;

struct TSpectrumPeak {
    bool Found = false;
    int Curve = 0;
    double Frequency = 0.0;  // Hz, between the bins
    double Level = kSpectrumFloorDb;  // dBFS, corrected for where the sine fell between the bins
};

// What a spectrum shows: levels per bin of one curve or two (left, right), and its peak.
struct TSpectrumData {
    double Rate = 44100.0;
    double BinHz = 0.0;
    int Curves = 0;
    std::vector<float> Db[2];
    TSpectrumPeak Peak;
    std::uint64_t Frames = 0;
    // The level at a frequency, interpolated between the bins.
    double LevelAt(int curve, double hz) const;
};

class TSpectrumAnalyser {
public:
    explicit TSpectrumAnalyser(double sampleRate = 44100.0, const TSpectrumSettings& settings = {});

    const TSpectrumSettings& Settings() const { return FSettings; }
    // A new size, window, overlap or channel starts the analysis anew; the rest keeps it.
    void SetSettings(const TSpectrumSettings& settings);
    double SampleRate() const { return FRate; }
    // Another rate starts the analysis anew.
    void SetSampleRate(double rate);
    void Reset();

    void AddFrames(const float* left, const float* right, std::size_t n);

    // Transforms taken since the last reset.
    std::uint64_t Frames() const { return FFrames; }
    int Curves() const { return FTransform->Curves(); }
    int Bins() const { return FTransform->Bins(); }
    double BinHz() const { return FRate / FTransform->Settings().Size; }

    // The averaged (or held) sine-calibrated power of each bin of a curve.
    const std::vector<float>& Power(int curve) const { return FShown[curve]; }
    double LevelDb(int curve, int bin) const;
    // The level at a frequency, interpolated between the bins (the cursor's readout).
    double LevelAt(int curve, double hz) const;

    // The highest peak of a curve between two frequencies (curve -1: of every curve).
    TSpectrumPeak Peak(int curve, double fromHz, double toHz) const;
    TSpectrumPeak HighestPeak() const { return Peak(-1, 20.0, FRate / 2.0); }

    // A copy of what is shown, in dB, with the highest peak.
    void CopyData(TSpectrumData& data) const;

private:
    void Restart();
    void Take(const std::vector<float>* powers);

    double FRate;
    TSpectrumSettings FSettings;
    std::unique_ptr<TFrameTransform> FTransform;
    std::vector<float> FShown[2];
    std::uint64_t FFrames = 0;
};

// "A4 +0 cents": the nearest note of equal temperament (A4 = 440 Hz) and the distance to it.
struct TNote {
    std::string Name;  // "A4", "C#5"
    int Cents = 0;     // -50 ... +50
    bool Valid = false;
};
TNote NoteOf(double hz);
std::string NoteText(double hz);
